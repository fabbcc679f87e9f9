/*
 * Collects a dialling prefix and a national number, and holds the request and navigation steps
 * that the e-mail page uses too. dial() gives the prefix, either the one picked or restored or a
 * default for the system's locales. send() checks the number and hands over to sendCodeThenVerify,
 * whose coroutine requests the code and then opens the code page or shows the error. A page can be
 * destroyed while a coroutine waits, so the coroutines hold it through QPointer and test it after
 * the wait.
 */
#include "app/features/auth/presentation/phone_auth_page.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/locale_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/router/app_router.h"
#include "app/core/shell/app_palette_context.h"
#include "app/features/auth/data/auth_input.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/auth/presentation/auth_field_controls.h"
#include "app/features/auth/presentation/auth_page_stack.h"
#include "app/features/auth/presentation/dial_picker.h"
#include "app/features/auth/presentation/login_window_shell.h"
#include "app/features/auth/presentation/verify_code_page.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/prefs/preference_store.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

// A page given its own callback leaves the router alone. Without one the router pops, and if that
// reports failure it goes to the welcome route, so back still leads somewhere when there is
// nothing to pop.
void authStepBack(const std::function<void()>& onBack, AppRouter& router)
{
    if (onBack) {
        onBack();
        return;
    }
    if (router.pop()) return;
    router.go(app_paths::welcome);
}

void openVerifyCodePage(QWidget* from, ProviderContainer& scope, AppRouter& router, const AuthCredential& credential)
{
    if (AuthPageStack* stack = AuthPageStack::nearest(from)) {
        stack->push(new VerifyCodePage(scope, router, credential));
        return;
    }
    router.push(app_paths::authVerify, QVariant::fromValue(credential));
}

namespace {

// Takes the credential by value, as a reference could dangle once the caller has returned. scope
// and router are plain pointers and must outlive the request.
Task<void> sendCodeThenVerifyTask(QPointer<QWidget> page, ProviderContainer* scope, AppRouter* router,
                                  AuthCredential credential, QPointer<AuthUnderlineField> field,
                                  std::function<void()> settled)
{
    co_await scope->read(authProvider.notifier)->sendCode(credential);
    // The page may have gone during the wait; settled points into it and must not run then.
    if (!page) co_return;
    // Runs before the outcome is handled, so the page is ready for another send when the user
    // comes back from the code page.
    settled();
    const AuthState state = scope->read(authProvider);
    if (!state.error) {
        openVerifyCodePage(page, *scope, *router, credential);
        co_return;
    }
    // Codes that isInlineAuthError accepts show at the field while it exists; other errors go to a
    // snack.
    if (field && isInlineAuthError(state.errorCode)) field->setError(state.error);
    else showAuthErrorSnack(page, *state.error);
}

} // namespace

void sendCodeThenVerify(QWidget* page, ProviderContainer& scope, AppRouter& router, const AuthCredential& credential,
                        AuthUnderlineField* field, AppButton* button, std::function<void()> settled)
{
    field->setError(std::nullopt);
    button->setLoading(true);
    std::function<void()> settle = [settled = std::move(settled), button = QPointer<AppButton>(button)] {
        settled();
        if (button) button->setLoading(false);
    };
    fireAndForget("auth.send_code", sendCodeThenVerifyTask(QPointer<QWidget>(page), &scope, &router, credential,
                                                           QPointer<AuthUnderlineField>(field), std::move(settle)));
}

PhoneAuthPage::PhoneAuthPage(ProviderContainer& scope, AppRouter& router, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), scope_(scope), router_(router), onBack_(std::move(onBack))
{
    setObjectName(QStringLiteral("phoneAuthPage"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    title_ = new QLabel(content);
    title_->setObjectName(QStringLiteral("authPageTitle"));
    title_->setFont(AppTextStyles::titleLarge().font());
    column->addWidget(title_);
    column->addSpacing(16);

    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    const AppPalette& p = AppPaletteContext::palette(this);
    dialButton_ = new QPushButton(row);
    dialButton_->setObjectName(QStringLiteral("auth.dialButton"));
    dialButton_->setCursor(Qt::PointingHandCursor);
    dialButton_->setFont(AppTextStyles::bodyLarge().font());
    dialButton_->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 10px; padding: 4px 6px; color: %1; "
                                              "background: transparent; } QPushButton:hover { background: %2; }")
                                   .arg(p.textPrimary().name(), p.tintSubtle().name(QColor::HexArgb)));
    auto* divider = new QFrame(row);
    divider->setFixedSize(1, 22);
    divider->setStyleSheet(QStringLiteral("background: %1").arg(p.divider().name()));
    number_ = authInputLine(QStringLiteral("auth.phoneNumber"), Qt::ImhDialableCharactersOnly, p, row);
    rowLayout->addWidget(dialButton_);
    rowLayout->addSpacing(12);
    rowLayout->addWidget(divider);
    rowLayout->addSpacing(12);
    rowLayout->addWidget(number_, 1);
    field_ = new AuthUnderlineField(row, content);
    column->addWidget(field_);
    column->addSpacing(24);
    send_ = AppButton::primary(QString(), {}, {.size = AppButtonSize::medium, .fullWidth = true});
    send_->setObjectName(QStringLiteral("auth.sendCode"));
    column->addWidget(send_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new LoginWindowShell(content, {.showBack = true, .onBack = [this] { back(); }}));

    connect(dialButton_, &QPushButton::clicked, this, &PhoneAuthPage::pickDial);
    // textEdited fires for user input only, so the setText inside reformat doesn't call reformat
    // again. textChanged fires for both and keeps the error and the button current.
    connect(number_, &QLineEdit::textEdited, this, &PhoneAuthPage::reformat);
    connect(number_, &QLineEdit::textChanged, this, [this] {
        field_->setError(std::nullopt);
        allowSend(!digits().isEmpty());
    });
    connect(number_, &QLineEdit::returnPressed, this, &PhoneAuthPage::send);

    codesSub_ = scope_.listen(dialCodesProvider, [this](const QList<DialCode>&) { refreshDial(); });
    authSub_ = scope_.listen(authProvider, [this](const AuthState& s) { send_->setLoading(s.isLoading && sending_); });
    restoreLastCredential();
    retranslate();
    refreshDial();
    allowSend(false);
}

// Worked out anew on each call, so until a prefix is picked or restored it follows the current
// code list and locales.
DialCode PhoneAuthPage::dial() const
{
    if (dialOverride_) return *dialOverride_;
    return resolveDefaultDialCode(scope_.read(dialCodesProvider), systemLocales());
}

// Keeps ASCII digits only, so spaces, signs and digits of other scripts drop out: "151 234" gives
// "151234".
QString PhoneAuthPage::digits() const
{
    QString d;
    for (QChar c : number_->text())
        if (c >= u'0' && c <= u'9') d += c;
    return d;
}

// Accepts 4 to 14 digits without a leading zero: 151234 passes, 0151234 and 151 do not.
bool PhoneAuthPage::valid() const
{
    static const QRegularExpression national(QStringLiteral("^[1-9]\\d{3,13}$"));
    return national.match(digits()).hasMatch();
}

// Splits the stored number at the first code in list order whose prefix it starts with. With a
// prefix of +49, a stored +4915112345 selects that code and leaves 15112345 in the field. If no
// code fits, both the override and the field are cleared.
void PhoneAuthPage::restoreLastCredential()
{
    const std::optional<AuthCredential> last = AuthNotifier::lastLoginCredential(*scope_.read(preferenceStoreProvider));
    if (!last || last->kind != AuthCredentialKind::phone) return;
    for (const DialCode& d : scope_.read(dialCodesProvider)) {
        if (!last->value.startsWith(d.dial)) continue;
        dialOverride_ = d;
        number_->setText(last->value.mid(d.dial.size()));
        return;
    }
    dialOverride_.reset();
    number_->clear();
}

void PhoneAuthPage::refreshDial()
{
    dialButton_->setText(dial().dial + QStringLiteral("  ▾"));
    dialButton_->setAccessibleName(dial().dial);
}

// setText moves the caret to the end, so the position computed for the new text is put back after
// it. Unchanged text returns early, as setText would also drop the undo history.
void PhoneAuthPage::reformat(const QString& text)
{
    const PhoneEdit edit = formatPhoneInput(text, number_->cursorPosition(), dial().dial);
    if (edit.text == text) return;
    number_->setText(edit.text);
    number_->setCursorPosition(edit.caret);
}

void PhoneAuthPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    QPointer<PhoneAuthPage> self(this);
    // Waits for the event loop, so the focus is set after the show has been handled. The code list
    // is refreshed on this first show too, and a changed list comes back through codesSub_.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->number_->setFocus();
        fireAndForget("auth.dial_codes", self->scope_.read(dialCodesProvider.notifier)->refresh());
    });
}

void PhoneAuthPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

void PhoneAuthPage::retranslate()
{
    const AppLocalizations& l = appL10n();
    title_->setText(l.authPhonePageTitle());
    number_->setPlaceholderText(l.authCredentialPhone());
    number_->setAccessibleName(l.authCredentialPhone());
    send_->setText(l.authSendCode());
}

void PhoneAuthPage::allowSend(bool on)
{
    send_->setOnTap(on ? AppButton::OnTap([this] { send(); }) : AppButton::OnTap());
}

void PhoneAuthPage::back()
{
    authStepBack(onBack_, router_);
}

void PhoneAuthPage::pickDial()
{
    // The page is a parameter, not a capture: captures live in the temporary closure, which is
    // gone when the coroutine resumes, while parameters are kept in the coroutine's frame.
    fireAndForget("auth.dial_picker", [](QPointer<PhoneAuthPage> self) -> Task<void> {
        if (!self) co_return;
        std::optional<DialCode> picked =
            co_await showDialPicker(self->dialButton_, self->dial(), self->scope_.read(dialCodesProvider));
        // The page may have been destroyed while the picker was open. A dismissed picker still
        // returns the focus to the number but keeps the prefix.
        if (!self) co_return;
        self->number_->setFocus();
        if (!picked) co_return;
        self->dialOverride_ = *picked;
        self->refreshDial();
    }(QPointer<PhoneAuthPage>(this)));
}

void PhoneAuthPage::send()
{
    // One send at a time: Enter while one runs starts nothing.
    if (sending_) return;
    if (!valid()) {
        field_->setError(appL10n().authSmsInvalidPhone());
        return;
    }
    const AuthCredential credential = AuthCredential::phone(e164());
    // Set before the request starts, since the auth listener combines it with the loading flag;
    // the callback clears it once the request has settled.
    sending_ = true;
    sendCodeThenVerify(this, scope_, router_, credential, field_, send_, [this] { sending_ = false; });
}
