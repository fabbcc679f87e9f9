/*
 * Collects an e-mail address and asks for a login code through sendCodeThenVerify, which the phone
 * page shares. Text changes clear the field's error and switch the button's tap handler on or off;
 * the button and Enter both lead to send(), which validates the address and starts the request.
 * sending_ spans one request and also tells the auth listener whether a loading state belongs to
 * this page.
 */
#include "app/features/auth/presentation/email_auth_page.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/router/app_router.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/auth/presentation/auth_field_controls.h"
#include "app/features/auth/presentation/auth_page_stack.h"
#include "app/features/auth/presentation/login_window_shell.h"
#include "app/features/auth/presentation/phone_auth_page.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/prefs/preference_store.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

EmailAuthPage::EmailAuthPage(ProviderContainer& scope, AppRouter& router, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), scope_(scope), router_(router), onBack_(std::move(onBack))
{
    setObjectName(QStringLiteral("emailAuthPage"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    title_ = new QLabel(content);
    title_->setObjectName(QStringLiteral("authPageTitle"));
    title_->setFont(AppTextStyles::titleLarge().font());
    column->addWidget(title_);
    column->addSpacing(16);
    const AppPalette& p = AppPaletteContext::palette(this);
    email_ = authInputLine(QStringLiteral("auth.email"), Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase, p);
    field_ = new AuthUnderlineField(email_, content);
    column->addWidget(field_);
    column->addSpacing(24);
    send_ = AppButton::primary(QString(), {}, {.size = AppButtonSize::medium, .fullWidth = true});
    send_->setObjectName(QStringLiteral("auth.sendCode"));
    column->addWidget(send_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new LoginWindowShell(content, {.showBack = true, .onBack = [this] { authStepBack(onBack_, router_); }}));

    connect(email_, &QLineEdit::textChanged, this, [this](const QString& text) {
        field_->setError(std::nullopt);
        // Trimmed, so a field holding only spaces leaves the button without a handler.
        allowSend(!text.trimmed().isEmpty());
    });
    connect(email_, &QLineEdit::returnPressed, this, &EmailAuthPage::send);
    // The auth state is shared, so the button shows loading only when the state's flag and this
    // page's own request coincide.
    authSub_ = scope_.listen(authProvider, [this](const AuthState& s) { send_->setLoading(s.isLoading && sending_); });

    const std::optional<AuthCredential> last = AuthNotifier::lastLoginCredential(*scope_.read(preferenceStoreProvider));
    if (last && last->kind == AuthCredentialKind::email) email_->setText(last->value);
    retranslate();
    // With nothing restored, textChanged hasn't fired, so the button's first state is set here.
    allowSend(!email_->text().trimmed().isEmpty());
}

void EmailAuthPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show moves the focus; a page shown again leaves it where it is.
    if (shownOnce_) return;
    shownOnce_ = true;
    QPointer<EmailAuthPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->email_->setFocus();
    });
}

void EmailAuthPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

void EmailAuthPage::retranslate()
{
    const AppLocalizations& l = appL10n();
    title_->setText(l.authEmailPageTitle());
    email_->setPlaceholderText(l.authEmailHint());
    send_->setText(l.authSendCode());
}

void EmailAuthPage::allowSend(bool on)
{
    send_->setOnTap(on ? AppButton::OnTap([this] { send(); }) : AppButton::OnTap());
}

// Enter comes here without passing the button, so a running request and an empty or malformed
// address have to be caught here.
void EmailAuthPage::send()
{
    if (sending_) return;
    const AuthCredential credential = AuthCredential::email(email_->text());
    if (!credential.isValid()) {
        field_->setError(appL10n().authEmailInvalid());
        return;
    }
    // Set before the call, because the auth listener reads it when the loading state arrives. The
    // callback may hold a plain this, as the task runs it only after finding the page alive.
    sending_ = true;
    sendCodeThenVerify(this, scope_, router_, credential, field_, send_, [this] { sending_ = false; });
}
