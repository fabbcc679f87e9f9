#pragma once
// The code step: six cells that verify as soon as the sixth digit is in (typed or pasted), a
// resend that follows the service's wait, and the way back to change the number or address.

#include "app/core/providers/auth_credential.h"
#include "app/features/auth/data/auth_input.h"
#include "app/features/auth/presentation/auth_field_controls.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif
#include "platform/time/clock.h"

#include <QMetaType>
#include <QWidget>

class AppRouter;
class QLabel;
class QProgressBar;
class QPushButton;

Q_DECLARE_METATYPE(AuthCredential)

class VerifyCodePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t kDefaultCooldownSeconds = 60;

    VerifyCodePage(ProviderContainer& scope, AppRouter& router, AuthCredential credential, QWidget* parent = nullptr);

    const AuthCredential& credential() const { return credential_; }
    AuthOtpCellRow* cells() const { return cells_; }
    QLabel* errorLine() const { return error_; }
    AuthResendButton* resendButton() const { return resend_; }
    QPushButton* changeButton() const { return change_; }
    int64_t resendIn() const { return cooldown_.remaining(); }

    void resend();
    // The application came back to the foreground: the countdown shows the time left at once.
    void resumed();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    void onChanged(const QString& text);
    void startResendCooldown(int64_t seconds = kDefaultCooldownSeconds);
    void syncResend();
    void setError(const std::optional<QString>& error);
    void back();

    ProviderContainer& scope_;
    AppRouter& router_;
    AuthCredential credential_;
    AuthResendCountdown cooldown_;
    QLabel* title_;
    QLabel* sentTo_;
    AuthOtpCellRow* cells_;
    QProgressBar* progress_;
    QLabel* error_;
    AuthResendButton* resend_;
    QWidget* resendSpinner_;
    QPushButton* change_;
    ProviderSubscription authSub_;
    bool verifying_ = false;
    bool resending_ = false;
    bool shownOnce_ = false;
};
