#pragma once
// The welcome route's first step: phone, e-mail, or scan a QR code with a signed-in phone.
// Every step opened from here stays on this page's own stack inside the welcome route.

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QWidget>

class AppRouter;
class AuthPageStack;
class QPushButton;

class CredentialPickerStep : public QWidget {
    Q_OBJECT
public:
    CredentialPickerStep(ProviderContainer& scope, AppRouter& router, QWidget* parent = nullptr);

    AuthPageStack* stack() const { return stack_; }
    QPushButton* phoneRow() const { return phone_; }
    QPushButton* emailRow() const { return email_; }
    void pickPhone();
    void pickEmail();
    void scanLogin();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    void back();

    ProviderContainer& scope_;
    AppRouter& router_;
    AuthPageStack* stack_;
    QPushButton* phone_;
    QPushButton* email_;
    bool shownOnce_ = false;
};
