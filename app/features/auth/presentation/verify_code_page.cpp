/*
 * Runs the code-entry step of sign-in: six entered characters start a check through the auth
 * notifier, success routes to the chat path, and a reported error empties the cells for another
 * try. verifying_ and resending_ keep at most one check and one resend in flight, and both feed
 * the look of the resend button. The two requests are detached coroutines that hold the page
 * through a QPointer, so the page may close while one is pending. The cooldown's callback, the
 * auth subscription and the request handlers all refresh the button through syncResend().
 */
#include "app/features/auth/presentation/verify_code_page.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/features/auth/presentation/auth_field_controls.h"
#include "app/features/auth/presentation/auth_page_stack.h"
#include "app/features/auth/presentation/login_window_shell.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QGuiApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// The cooldown callback reaches resend_ and resendSpinner_, which hold no valid pointer until the
// body assigns them. Anything that can lead to syncResend() therefore has to stay below the
// creation of both widgets, as the subscription, retranslate() and the first cooldown do.
VerifyCodePage::VerifyCodePage(ProviderContainer& scope, AppRouter& router, AuthCredential credential, QWidget* parent)
    : QWidget(parent), scope_(scope), router_(router), credential_(std::move(credential)), cooldown_([this] { syncResend(); })
{
    setObjectName(QStringLiteral("verifyCodePage"));
    const AppPalette& p = AppPaletteContext::palette(this);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    title_ = new QLabel(content);
    title_->setObjectName(QStringLiteral("authPageTitle"));
    title_->setFont(AppTextStyles::titleLarge().font());
    column->addWidget(title_);
    column->addSpacing(12);
    // Created without its text: retranslate() fills this line, the title and the change button, so
    // first display and a language change share one path.
    sentTo_ = authCodeSentToLine(QString(), p, content);
    column->addWidget(sentTo_);
    column->addSpacing(12);
    cells_ = new AuthOtpCellRow(44, 6, appL10n().authVerifyTitle(), content);
    column->addWidget(cells_);
    progress_ = new QProgressBar(content);
    // An equal minimum and maximum give the bar its busy animation, as a check has no measurable
    // progress.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(2);
    progress_->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; } QProgressBar::chunk { background: %2; }")
                                 .arg(p.border().name(), p.accent().name()));
    progress_->hide();
    column->addSpacing(8);
    column->addWidget(progress_);
    error_ = authCodeErrorLine(p, 0, content);
    column->addWidget(error_);
    column->addSpacing(16);
    auto* resendRow = new QHBoxLayout;
    resendRow->addStretch();
    resend_ = new AuthResendButton(content);
    resendRow->addWidget(resend_);
    // While a resend runs: 12 px further, a 16 px spinner.
    resendSpinner_ = new QWidget(content);
    resendSpinner_->setObjectName(QStringLiteral("auth.resendSpinner"));
    auto* spinnerRow = new QHBoxLayout(resendSpinner_);
    spinnerRow->setContentsMargins(12, 0, 0, 0);
    spinnerRow->addWidget(new AppLoadingView(16, resendSpinner_));
    resendSpinner_->hide();
    resendRow->addWidget(resendSpinner_);
    resendRow->addStretch();
    column->addLayout(resendRow);
    column->addSpacing(4);
    change_ = new QPushButton(content);
    change_->setObjectName(QStringLiteral("auth.changeCredential"));
    change_->setCursor(Qt::PointingHandCursor);
    change_->setFont(AppTextStyles::bodyMedium().font());
    change_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; padding: 4px 10px; }")
                               .arg(p.textSecondary().name()));
    auto* changeRow = new QHBoxLayout;
    changeRow->addStretch();
    changeRow->addWidget(change_);
    changeRow->addStretch();
    column->addLayout(changeRow);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new LoginWindowShell(content, {.showBack = true, .onBack = [this] { back(); }}));

    // An edit removes the old error first, then may start a new check.
    connect(cells_, &AuthOtpCellRow::changed, this, [this](const QString& text) {
        setError(std::nullopt);
        onChanged(text);
    });
    connect(resend_, &QPushButton::clicked, this, &VerifyCodePage::resend);
    connect(change_, &QPushButton::clicked, this, &VerifyCodePage::back);
    // The application object outlives the page; passing this as context ends the connection when
    // the page is destroyed.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) resumed();
    });
    // isLoading does not tell which auth operation is running, so the bar also asks for verifying_
    // and stays hidden when this page has no check in flight.
    authSub_ = scope_.listen(authProvider, [this](const AuthState& s) {
        progress_->setVisible(s.isLoading && verifying_);
        syncResend();
    });
    retranslate();
    // The page before has just sent a code.
    startResendCooldown();
}

void VerifyCodePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A page can be shown again after being hidden; the cells take the focus on the first showing
    // only.
    if (shownOnce_) return;
    shownOnce_ = true;
    QPointer<VerifyCodePage> self(this);
    // The zero timer moves the focus change to the next event loop pass, after the current show
    // handling has finished.
    QTimer::singleShot(0, this, [self] {
        if (self) self->cells_->field()->setFocus();
    });
}

void VerifyCodePage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

void VerifyCodePage::retranslate()
{
    const AppLocalizations& l = appL10n();
    title_->setText(l.authVerifyTitle());
    sentTo_->setText(l.authCodeSentTo(credential_.display));
    change_->setText(credential_.kind == AuthCredentialKind::email ? l.authChangeEmail() : l.authChangePhone());
    syncResend();
}

// Presence decides visibility, not content: nullopt hides the line, while an empty string would
// still show it.
void VerifyCodePage::setError(const std::optional<QString>& error)
{
    error_->setText(error.value_or(QString()));
    error_->setVisible(error.has_value());
}

void VerifyCodePage::onChanged(const QString& text)
{
    // A second code while one is checked starts nothing.
    if (text.size() != 6 || verifying_) return;
    // Raised before the coroutine starts, so a change signal arriving during the check is turned
    // away by the test above.
    verifying_ = true;
    progress_->show();
    // The lambda captures nothing on purpose: parameters are copied into the coroutine frame,
    // whereas captures would die with the temporary lambda while the coroutine is still suspended.
    // The scope travels as a plain pointer and must outlive the request.
    fireAndForget("auth.verify", [](QPointer<VerifyCodePage> self, ProviderContainer* scope, AuthCredential credential,
                                    QString code) -> Task<void> {
        co_await scope->read(authProvider.notifier)->verifyAndSignIn(credential, code);
        // The page may have been destroyed during the wait; no member may be touched before this
        // test.
        if (!self) co_return;
        self->verifying_ = false;
        self->progress_->hide();
        // The outcome is read from the provider's state, since the awaited call hands nothing back
        // here.
        const AuthState state = scope->read(authProvider);
        if (state.isAuthenticated) {
            self->router_.go(app_paths::chat);
            co_return;
        }
        if (!state.error) co_return;
        // Emptying comes before setError() because the changed handler hides the error line: a
        // signal raised by clear() afterwards would wipe the new message.
        self->cells_->clear();
        self->cells_->field()->setFocus();
        if (isInlineAuthError(state.errorCode)) self->setError(state.error);
        else showAuthErrorSnack(self, *state.error);
    }(QPointer<VerifyCodePage>(this), &scope_, credential_, text));
}

void VerifyCodePage::resend()
{
    // This method is public, so the wait and the running request are tested here too and not left
    // to the button. With 1 second left it still refuses; at 0 it goes ahead.
    if (resendIn() >= 1 || resending_) return;
    resending_ = true;
    syncResend();
    fireAndForget("auth.resend", [](QPointer<VerifyCodePage> self, ProviderContainer* scope, AuthCredential credential) -> Task<void> {
        co_await scope->read(authProvider.notifier)->sendCode(credential);
        if (!self) co_return;
        // Lowered before any refresh below, or syncResend() would keep the spinner showing.
        self->resending_ = false;
        const AuthState state = scope->read(authProvider);
        if (!state.error) {
            // Digits typed so far belong to the earlier code, so entry starts over.
            self->cells_->clear();
            self->startResendCooldown();
            self->cells_->field()->setFocus();
            co_return;
        }
        showAuthErrorSnack(self, *state.error);
        // A wait named by the service replaces the default: 30 starts a 30 second countdown.
        // Without one, or with 0, no new wait begins and the button can be used again at once.
        if (state.retryAfterSeconds && *state.retryAfterSeconds > 0) self->startResendCooldown(*state.retryAfterSeconds);
        else self->syncResend();
    }(QPointer<VerifyCodePage>(this), &scope_, credential_));
}

void VerifyCodePage::startResendCooldown(int64_t seconds)
{
    cooldown_.start(seconds);
}

void VerifyCodePage::syncResend()
{
    // Either request puts the button in its loading state, but the spinner belongs to a resend
    // alone.
    const bool loading = resending_ || verifying_;
    resend_->setCountdown(resendIn(), cooldown_.seconds(), loading);
    resendSpinner_->setVisible(resending_);
}

void VerifyCodePage::resumed()
{
    syncResend();
}

// Tries the nearest page stack, then the router's history. With neither to go back to, it opens
// the entry page matching the credential, so the user can still correct it.
void VerifyCodePage::back()
{
    if (AuthPageStack* stack = AuthPageStack::nearest(this); stack && stack->canPop()) {
        stack->pop();
        return;
    }
    if (router_.pop()) return;
    router_.go(credential_.kind == AuthCredentialKind::email ? app_paths::authEmail : app_paths::authPhone);
}
