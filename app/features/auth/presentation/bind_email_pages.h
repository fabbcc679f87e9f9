#pragma once
// Adding an e-mail address to the signed-in account, in a compact sheet titled "Add email":
// the address page sends a code, the code page binds the address and refreshes the user. The
// sheet closes with true after a bind, with false when closed.
//
//   bool added = co_await openBindEmailSheet(accountPane, scope);   // then "Email added"

#include "app/features/auth/data/auth_input.h"
#include "app/features/auth/presentation/auth_field_controls.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif
#include "platform/time/clock.h"

#include <QWidget>

#include <functional>
#include <optional>

class AppButton;
class AuthPageStack;
class QLabel;
class QLineEdit;
class QPushButton;

// The sheet over a window: title, back control, its own page stack.
class BindEmailSheet : public QWidget {
    Q_OBJECT
public:
    BindEmailSheet(QWidget* window, ProviderContainer& scope);

    AuthPageStack* stack() const { return stack_; }
    void pushPage(QWidget* page, const QString& title);
    void back();
    void close(bool result);

signals:
    void finished(bool added);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncTitle();

    QWidget* card_;
    QLabel* title_;
    QPushButton* backButton_;
    AuthPageStack* stack_;
    QStringList titles_;
    bool done_ = false;
};

Task<bool> openBindEmailSheet(QWidget* host, ProviderContainer& scope);

class BindEmailPage : public QWidget {
    Q_OBJECT
public:
    BindEmailPage(ProviderContainer& scope, BindEmailSheet& sheet, QWidget* parent = nullptr);

    QLineEdit* emailField() const { return email_; }
    AuthUnderlineField* field() const { return field_; }
    AppButton* sendButton() const { return send_; }
    void send();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The button takes taps only while there is something to send.
    void allowSend(bool on);

    ProviderContainer& scope_;
    BindEmailSheet& sheet_;
    QLineEdit* email_;
    AuthUnderlineField* field_;
    AppButton* send_;
    bool sending_ = false;
};

class BindEmailVerifyPage : public QWidget {
    Q_OBJECT
public:
    BindEmailVerifyPage(ProviderContainer& scope, QString email, std::function<void(bool)> onResult,
                        QWidget* parent = nullptr);

    AuthOtpCellRow* cells() const { return cells_; }
    QLabel* errorLine() const { return error_; }
    AuthResendButton* resendButton() const { return resend_; }
    int64_t resendIn() const { return cooldown_.remaining(); }
    void resend();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onChanged(const QString& code);
    void startResendCooldown(int64_t seconds = 60);
    void syncResend();
    void setError(const std::optional<QString>& error);

    ProviderContainer& scope_;
    QString email_;
    std::function<void(bool)> onResult_;
    AuthResendCountdown cooldown_;
    AuthOtpCellRow* cells_;
    QLabel* error_;
    AuthResendButton* resend_;
    bool busy_ = false;
};
