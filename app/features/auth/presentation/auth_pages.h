#pragma once
// The sign-in road: the splash restores a stored session and moves on; the welcome page asks
// for a phone number or an e-mail address and requests a one-time code; the verify page takes
// the code. Signing in needs no navigation here: the router's refresh moves on to "/chat".

#include "app/core/providers/auth_credential.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QMetaType>
#include <QWidget>

class AppRouter;
class QLabel;
class QLineEdit;
class QPushButton;

Q_DECLARE_METATYPE(AuthCredential)

class SplashPage : public QWidget {
    Q_OBJECT
public:
    SplashPage(ProviderContainer& scope, AppRouter& router, QWidget* parent = nullptr);
};

class WelcomePage : public QWidget {
    Q_OBJECT
public:
    WelcomePage(ProviderContainer& scope, AppRouter& router, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    void requestCode();

    ProviderContainer& scope_;
    AppRouter& router_;
    QLabel* tagline_;
    QLineEdit* target_;
    QPushButton* send_;
    QLabel* error_;
};

class VerifyCodePage : public QWidget {
    Q_OBJECT
public:
    VerifyCodePage(ProviderContainer& scope, AuthCredential credential, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    void verify();

    ProviderContainer& scope_;
    AuthCredential credential_;
    QLabel* title_;
    QLabel* sentTo_;
    QLineEdit* code_;
    QPushButton* signIn_;
    QLabel* error_;
};

// The credential a welcome page passed on, or none for any other extra.
std::optional<AuthCredential> credentialFromExtra(const QVariant& extra);
// A value with "@" is an e-mail address, anything else a phone number.
AuthCredential credentialFromInput(const QString& input);

class RoutePages;
// Registers the splash, welcome and verify pages.
void addAuthPages(RoutePages& pages, ProviderContainer& scope);
