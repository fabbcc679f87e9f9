#include "app/features/auth/presentation/auth_pages.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/router/router_view.h"
#include "app/core/theme/app_theme.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QLabel* productTitle(QWidget* parent)
{
    auto* name = new QLabel(QStringLiteral("Halvorn"), parent);
    name->setObjectName(QStringLiteral("productName"));
    name->setAlignment(Qt::AlignCenter);
    name->setFont(AppTextStyles::displayLarge().font());
    return name;
}

QLabel* errorLabel(QWidget* parent)
{
    auto* error = new QLabel(parent);
    error->setObjectName(QStringLiteral("authError"));
    error->setWordWrap(true);
    error->setAlignment(Qt::AlignCenter);
    error->setFont(AppTextStyles::bodySmall().font());
    QPalette p = error->palette();
    p.setColor(QPalette::WindowText, QColor(0xD9, 0x43, 0x3E));
    error->setPalette(p);
    error->hide();
    return error;
}

void showError(QLabel* label, const std::optional<QString>& error)
{
    label->setText(error.value_or(QString()));
    label->setVisible(error.has_value());
}

} // namespace

std::optional<AuthCredential> credentialFromExtra(const QVariant& extra)
{
    if (!extra.canConvert<AuthCredential>() || extra.metaType() != QMetaType::fromType<AuthCredential>()) return std::nullopt;
    return extra.value<AuthCredential>();
}

AuthCredential credentialFromInput(const QString& input)
{
    const QString trimmed = input.trimmed();
    return trimmed.contains(QLatin1Char('@')) ? AuthCredential::email(trimmed) : AuthCredential::phone(trimmed);
}

SplashPage::SplashPage(ProviderContainer& scope, AppRouter& router, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("splashPage"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(productTitle(this));
    layout->addStretch();
    // After the first frame: the stored session, then on to the conversations (or the welcome
    // page, where the redirect sends a signed-out user).
    QPointer<SplashPage> self(this);
    ProviderContainer* scopePtr = &scope;
    AppRouter* routerPtr = &router;
    QTimer::singleShot(0, this, [self, scopePtr, routerPtr] {
        fireAndForget("auth.splash", [](QPointer<SplashPage> self, ProviderContainer* scope, AppRouter* router) -> Task<void> {
            co_await scope->read(authProvider.notifier)->restoreAuth();
            if (self) router->go(app_paths::chat);
        }(self, scopePtr, routerPtr));
    });
}

WelcomePage::WelcomePage(ProviderContainer& scope, AppRouter& router, QWidget* parent)
    : QWidget(parent), scope_(scope), router_(router), tagline_(new QLabel(this)), target_(new QLineEdit(this)),
      send_(new QPushButton(this)), error_(errorLabel(this))
{
    setObjectName(QStringLiteral("welcomePage"));
    tagline_->setObjectName(QStringLiteral("welcomeTagline"));
    tagline_->setAlignment(Qt::AlignCenter);
    tagline_->setWordWrap(true);
    tagline_->setFont(AppTextStyles::bodyMedium().font());
    target_->setObjectName(QStringLiteral("signInTarget"));
    target_->setFont(AppTextStyles::bodyLarge().font());
    send_->setObjectName(QStringLiteral("sendCode"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(12);
    layout->addStretch();
    layout->addWidget(productTitle(this));
    layout->addWidget(tagline_);
    layout->addSpacing(24);
    layout->addWidget(target_);
    layout->addWidget(send_);
    layout->addWidget(error_);
    layout->addStretch();
    connect(send_, &QPushButton::clicked, this, &WelcomePage::requestCode);
    connect(target_, &QLineEdit::returnPressed, this, &WelcomePage::requestCode);
    retranslate();
}

void WelcomePage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

void WelcomePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    target_->setFocus();
}

void WelcomePage::retranslate()
{
    const AppLocalizations& l10n = appL10n();
    tagline_->setText(l10n.welcomeTagline());
    target_->setPlaceholderText(l10n.authCredentialPhone() + QStringLiteral(" / ") + l10n.authCredentialEmail());
    send_->setText(l10n.authSendCode());
}

void WelcomePage::requestCode()
{
    const AuthCredential credential = credentialFromInput(target_->text());
    if (credential.value.isEmpty() || !send_->isEnabled()) return;
    send_->setEnabled(false);
    fireAndForget("auth.send_code", [](QPointer<WelcomePage> self, ProviderContainer* scope, AppRouter* router,
                                       AuthCredential credential) -> Task<void> {
        std::shared_ptr<AuthNotifier> auth = scope->read(authProvider.notifier);
        co_await auth->sendCode(credential);
        if (!self) co_return;
        const AuthState state = scope->read(authProvider);
        self->send_->setEnabled(true);
        showError(self->error_, state.error);
        if (!state.error) router->go(app_paths::authVerify, QVariant::fromValue(credential));
    }(QPointer<WelcomePage>(this), &scope_, &router_, credential));
}

VerifyCodePage::VerifyCodePage(ProviderContainer& scope, AuthCredential credential, QWidget* parent)
    : QWidget(parent), scope_(scope), credential_(std::move(credential)), title_(new QLabel(this)),
      sentTo_(new QLabel(this)), code_(new QLineEdit(this)), signIn_(new QPushButton(this)), error_(errorLabel(this))
{
    setObjectName(QStringLiteral("verifyCodePage"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(AppTextStyles::titleLarge().font());
    sentTo_->setAlignment(Qt::AlignCenter);
    sentTo_->setFont(AppTextStyles::bodyMedium().font());
    code_->setObjectName(QStringLiteral("signInCode"));
    code_->setFont(AppTextStyles::bodyLarge().font());
    signIn_->setObjectName(QStringLiteral("verifyCode"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(12);
    layout->addStretch();
    layout->addWidget(title_);
    layout->addWidget(sentTo_);
    layout->addSpacing(24);
    layout->addWidget(code_);
    layout->addWidget(signIn_);
    layout->addWidget(error_);
    layout->addStretch();
    connect(signIn_, &QPushButton::clicked, this, &VerifyCodePage::verify);
    connect(code_, &QLineEdit::returnPressed, this, &VerifyCodePage::verify);
    retranslate();
}

void VerifyCodePage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

void VerifyCodePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    code_->setFocus();
}

void VerifyCodePage::retranslate()
{
    const AppLocalizations& l10n = appL10n();
    title_->setText(l10n.authVerifyTitle());
    sentTo_->setText(l10n.authCodeSentTo(credential_.display));
    code_->setPlaceholderText(l10n.authVerifyTitle());
    signIn_->setText(l10n.authVerifyTitle());
}

void VerifyCodePage::verify()
{
    const QString code = code_->text().trimmed();
    if (code.isEmpty() || !signIn_->isEnabled()) return;
    signIn_->setEnabled(false);
    fireAndForget("auth.verify", [](QPointer<VerifyCodePage> self, ProviderContainer* scope, AuthCredential credential,
                                    QString code) -> Task<void> {
        co_await scope->read(authProvider.notifier)->verifyAndSignIn(credential, code);
        // Signed in, the router has already moved on and this page is going away.
        if (!self) co_return;
        const AuthState state = scope->read(authProvider);
        self->signIn_->setEnabled(true);
        showError(self->error_, state.error);
    }(QPointer<VerifyCodePage>(this), &scope_, credential_, code));
}

void addAuthPages(RoutePages& pages, ProviderContainer& scope)
{
    ProviderContainer* s = &scope;
    pages.page(app_paths::splash, [s](const RouteState&, AppRouter& router) { return new SplashPage(*s, router); });
    pages.page(app_paths::welcome, [s](const RouteState&, AppRouter& router) { return new WelcomePage(*s, router); });
    pages.page(app_paths::authVerify, [s](const RouteState& state, AppRouter& router) -> QWidget* {
        if (std::optional<AuthCredential> credential = credentialFromExtra(state.extra))
            return new VerifyCodePage(*s, *credential);
        return new WelcomePage(*s, router);
    });
}
