#pragma once
// The e-mail step: one address field and "Get code", which opens the code page for the
// address (sent lower-cased, shown as typed) once the service has sent one.

#include "app/core/providers/auth_credential.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <functional>

class AppRouter;
class AppButton;
class AuthUnderlineField;
class QLabel;
class QLineEdit;

class EmailAuthPage : public QWidget {
    Q_OBJECT
public:
    EmailAuthPage(ProviderContainer& scope, AppRouter& router, std::function<void()> onBack = {}, QWidget* parent = nullptr);

    QLineEdit* emailField() const { return email_; }
    AuthUnderlineField* field() const { return field_; }
    AppButton* sendButton() const { return send_; }
    void send();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    // The button takes taps only while there is something to send.
    void allowSend(bool on);

    ProviderContainer& scope_;
    AppRouter& router_;
    std::function<void()> onBack_;
    QLabel* title_;
    QLineEdit* email_;
    AuthUnderlineField* field_;
    AppButton* send_;
    ProviderSubscription authSub_;
    bool sending_ = false;
    bool shownOnce_ = false;
};
