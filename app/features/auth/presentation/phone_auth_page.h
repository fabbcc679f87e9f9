#pragma once
// The phone number step: a dialling prefix from the dial picker, the national number grouped as
// it is typed, and "Get code", which opens the code page for the number once the service has
// sent one. Reopens with the prefix and digits of the last phone sign-in.

#include "app/core/providers/auth_credential.h"
#include "app/features/auth/data/dial_codes.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <functional>
#include <optional>

class AppRouter;
class AppButton;
class AuthUnderlineField;
class QLabel;
class QLineEdit;
class QPushButton;

class PhoneAuthPage : public QWidget {
    Q_OBJECT
public:
    // onBack: set when opened from the credential picker.
    PhoneAuthPage(ProviderContainer& scope, AppRouter& router, std::function<void()> onBack = {},
                  QWidget* parent = nullptr);

    DialCode dial() const;
    QString digits() const;
    QString e164() const { return dial().dial + digits(); }
    bool valid() const;
    QLineEdit* numberField() const { return number_; }
    QPushButton* dialButton() const { return dialButton_; }
    AuthUnderlineField* field() const { return field_; }
    AppButton* sendButton() const { return send_; }

    void send();
    void pickDial();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    void restoreLastCredential();
    void refreshDial();
    void reformat(const QString& text);
    void back();
    // The button takes taps only while there is something to send.
    void allowSend(bool on);

    ProviderContainer& scope_;
    AppRouter& router_;
    std::function<void()> onBack_;
    std::optional<DialCode> dialOverride_;
    QLabel* title_;
    QPushButton* dialButton_;
    QLineEdit* number_;
    AuthUnderlineField* field_;
    AppButton* send_;
    ProviderSubscription codesSub_;
    ProviderSubscription authSub_;
    bool sending_ = false;
    bool shownOnce_ = false;
};

// The shared back of the phone and e-mail steps: the picker's back, else the router's pop,
// else "/welcome".
void authStepBack(const std::function<void()>& onBack, AppRouter& router);
// Opens the code page for a credential on the nearest page stack, else through the router.
void openVerifyCodePage(QWidget* from, ProviderContainer& scope, AppRouter& router, const AuthCredential& credential);
// The send of the phone and e-mail steps: clears field's error, shows the button's spinner while
// it sends the code, then opens the code page; a failure shows under field when it belongs there,
// else as a snack. `settled` runs once the send ended, only while page still exists, and the
// spinner goes after it.
void sendCodeThenVerify(QWidget* page, ProviderContainer& scope, AppRouter& router, const AuthCredential& credential,
                        AuthUnderlineField* field, AppButton* button, std::function<void()> settled);
