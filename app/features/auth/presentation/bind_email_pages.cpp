/*
 * Runs the adding of an address as a modal-looking sheet with two pages on its own stack. The
 * address page checks the input, has a code sent and then pushes the code page; that page binds as
 * soon as six digits are in, refreshes the user and reports back through a callback that closes
 * the sheet. The network calls run as detached coroutines that hold guarded pointers, since the
 * sheet can be closed while one is under way. The sheet's end reaches the awaiting caller through
 * its finished signal.
 */
#include "app/features/auth/presentation/bind_email_pages.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/network/api_exception.h"
#include "app/core/providers/auth_credential.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/shell/app_palette_context.h"
#include "app/features/auth/data/email_bind_api.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/auth/presentation/auth_field_controls.h"
#include "app/features/auth/presentation/auth_page_stack.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kSheetWidth = 360;
constexpr int kSheetHeight = 400;

// The message of a failed call: the service's text for its code, else the fallback.
QString bindErrorText(const ApiException& e, const QString& fallback)
{
    return localizedApiError(appL10n(), e).value_or(fallback);
}

// A failed send or bind: under the input when the error belongs there, else as a snack on page.
void showBindFailure(QWidget* page, std::exception_ptr failure, const std::function<void(const QString&)>& showInline)
{
    // Rethrowing is how a stored exception is sorted by type, so failure must not be null. An
    // ApiException goes by its code: 10010 lands under the input, a code outside
    // isInlineAuthError's list in the snack.
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& e) {
        const QString text = bindErrorText(e, appL10n().accountBindEmailFailed());
        if (isInlineAuthError(e.code())) showInline(text);
        else showAuthErrorSnack(page, text);
    } catch (...) {
        showAuthErrorSnack(page, appL10n().accountBindEmailFailed());
    }
}

} // namespace

// The setup order matters: the title list gets its first entry and the stack its first page before
// syncTitle reads both. show() comes last because it delivers the resize event that places the
// card.
BindEmailSheet::BindEmailSheet(QWidget* window, ProviderContainer& scope)
    : QWidget(window), card_(new QWidget(this)), title_(new QLabel(card_)), backButton_(new QPushButton(card_))
{
    setObjectName(QStringLiteral("bindEmailSheet"));
    setGeometry(window->rect());
    setFocusPolicy(Qt::StrongFocus);
    const AppPalette& p = AppPaletteContext::palette(window);
    card_->setObjectName(QStringLiteral("bindEmailCard"));
    card_->setAttribute(Qt::WA_StyledBackground);
    card_->setStyleSheet(QStringLiteral("#bindEmailCard { background: %1; border-radius: 12px; }").arg(p.desktopPanel().name()));
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(20, 14, 20, 20);
    auto* header = new QHBoxLayout;
    backButton_->setObjectName(QStringLiteral("sheet.back"));
    backButton_->setText(QStringLiteral("‹"));
    backButton_->setFixedSize(24, 24);
    backButton_->setCursor(Qt::PointingHandCursor);
    backButton_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; font-size: 20px; }")
                                   .arg(p.textSecondary().name()));
    connect(backButton_, &QPushButton::clicked, this, &BindEmailSheet::back);
    title_->setObjectName(QStringLiteral("sheet.title"));
    title_->setFont(AppTextStyles::titleMedium().font());
    title_->setAlignment(Qt::AlignCenter);
    auto* closeButton = new QPushButton(QStringLiteral("×"), card_);
    closeButton->setObjectName(QStringLiteral("sheet.close"));
    closeButton->setFixedSize(24, 24);
    closeButton->setCursor(Qt::PointingHandCursor);
    closeButton->setStyleSheet(backButton_->styleSheet());
    connect(closeButton, &QPushButton::clicked, this, [this] { close(false); });
    header->addWidget(backButton_);
    header->addWidget(title_, 1);
    header->addWidget(closeButton);
    column->addLayout(header);
    column->addSpacing(12);
    // The page gets the sheet while stack_ is still unset. Its constructor may therefore only read
    // the palette and keep the reference, not push or close.
    auto* first = new BindEmailPage(scope, *this);
    titles_ << appL10n().accountBindEmail();
    stack_ = new AuthPageStack(first, card_);
    column->addWidget(stack_, 1);
    syncTitle();
    show();
    raise();
}

// titles_ holds one title per page on the stack, in the same order, so both grow here and shrink
// together in back().
void BindEmailSheet::pushPage(QWidget* page, const QString& title)
{
    titles_ << title;
    stack_->push(page);
    syncTitle();
}

void BindEmailSheet::back()
{
    // On the first page pop() refuses, and the title has to stay too: syncTitle reads the last
    // entry, so the list must never be empty.
    if (!stack_->pop()) return;
    titles_.removeLast();
    syncTitle();
}

void BindEmailSheet::close(bool result)
{
    // The close button, Escape and a finished bind can all lead here; done_ lets finished go out
    // once, with the first result. Deletion is deferred because the caller may be a button or page
    // inside this sheet.
    if (done_) return;
    done_ = true;
    hide();
    emit finished(result);
    deleteLater();
}

void BindEmailSheet::syncTitle()
{
    title_->setText(titles_.last());
    backButton_->setVisible(stack_->canPop());
}

void BindEmailSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The sheet covers the window area, so filling its own rectangle dims what lies behind the
    // card.
    painter.fillRect(rect(), AppPaletteContext::palette(this).desktopBarrier());
}

void BindEmailSheet::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape undoes one step at a time: from the code page it returns to the address page, and
        // from there it closes the sheet with false.
        if (stack_->canPop()) back();
        else close(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

void BindEmailSheet::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps at least 12 pixels free on each side when the window is small. With a width of 800 the
    // card is 360 wide at x = 220; with 300 it shrinks to 276 at x = 12.
    const QSize size(std::min(kSheetWidth, width() - 24), std::min(kSheetHeight, height() - 24));
    card_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

Task<bool> openBindEmailSheet(QWidget* host, ProviderContainer& scope)
{
    if (!host || !host->window()) co_return false;
    Completer<bool> done;
    auto* sheet = new BindEmailSheet(host->window(), scope);
    QObject::connect(sheet, &BindEmailSheet::finished, sheet, [done](bool added) mutable { done.complete(added); });
    // Covers a sheet destroyed along with its window, where close() never ran and finished never
    // came: the awaiting caller still gets an answer, false. After a normal close it fires as
    // well, behind finished.
    QObject::connect(sheet, &QObject::destroyed, [done]() mutable { done.complete(false); });
    co_return co_await done.future();
}

BindEmailPage::BindEmailPage(ProviderContainer& scope, BindEmailSheet& sheet, QWidget* parent)
    : QWidget(parent), scope_(scope), sheet_(sheet)
{
    setObjectName(QStringLiteral("bindEmailPage"));
    const AppPalette& p = AppPaletteContext::palette(&sheet);
    const AppLocalizations& l = appL10n();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* note = new QLabel(QStringLiteral("ⓘ  ") + l.accountBindEmailSubtitle(), this);
    note->setObjectName(QStringLiteral("bindEmailSubtitle"));
    note->setWordWrap(true);
    note->setFont(AppTextStyles::bodySmall().font());
    note->setStyleSheet(QStringLiteral("color: %1").arg(p.textSecondary().name()));
    column->addWidget(note);
    column->addSpacing(20);
    email_ = authInputLine(QStringLiteral("bindEmail.address"), Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase, p);
    email_->setPlaceholderText(l.authEmailHint());
    field_ = new AuthUnderlineField(email_, this);
    column->addWidget(field_);
    column->addStretch();
    send_ = AppButton::primary(l.authSendCode(), {}, {.size = AppButtonSize::medium});
    send_->setObjectName(QStringLiteral("bindEmail.send"));
    column->addWidget(send_);
    // An edit drops the old error, since it spoke of the earlier text. Blanks alone do not count:
    // three spaces trim to nothing and leave the button without a handler.
    connect(email_, &QLineEdit::textChanged, this, [this](const QString& text) {
        field_->setError(std::nullopt);
        allowSend(!text.trimmed().isEmpty() && !sending_);
    });
    // Return calls send() directly, past the button and its handler, so send() has to do its own
    // checks for a running call and a bad address.
    connect(email_, &QLineEdit::returnPressed, this, &BindEmailPage::send);
}

void BindEmailPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QPointer<QLineEdit> field(email_);
    // Waits for the next turn of the event loop so that this focus comes after the focus changes
    // the stack makes while it switches pages. It runs on every show, so coming back from the code
    // page lands in the field again.
    QTimer::singleShot(0, this, [field] {
        if (field) field->setFocus();
    });
}

void BindEmailPage::allowSend(bool on)
{
    // The lambda captures this page, which is fine as long as the button lives inside it. An empty
    // handler is what turns the taps off.
    send_->setOnTap(on ? AppButton::OnTap([this] { send(); }) : AppButton::OnTap());
}

void BindEmailPage::send()
{
    // One send at a time: Enter while one runs starts nothing.
    if (sending_) return;
    const AuthCredential credential = AuthCredential::email(email_->text());
    if (!credential.isValid()) {
        field_->setError(appL10n().authEmailInvalid());
        return;
    }
    field_->setError(std::nullopt);
    // Set before the coroutine starts, because allowSend and the text handler rely on it: typing
    // during the call must not switch the button back on.
    sending_ = true;
    send_->setLoading(true);
    allowSend(false);
    // The lambda captures nothing and takes its values as parameters: a coroutine keeps those in
    // its frame, while captures would die with the temporary lambda at the first suspension. The
    // address is the one from the credential that passed the check.
    fireAndForget("auth.bind_email.send", [](QPointer<BindEmailPage> self, ProviderContainer* scope, QString address) -> Task<void> {
        // Holding the exception lets success and failure share the clean-up below before they
        // part.
        std::exception_ptr failure;
        try {
            co_await scope->read(emailBindApiProvider)->send(address);
        } catch (...) {
            failure = std::current_exception();
        }
        // The sheet may have been closed during the call, which takes this page with it. From here
        // on the members are touched only if the page still exists.
        if (!self) co_return;
        self->sending_ = false;
        self->send_->setLoading(false);
        self->allowSend(true);
        if (failure) {
            AuthUnderlineField* field = self->field_;
            showBindFailure(self, failure, [field](const QString& text) { field->setError(text); });
            co_return;
        }
        BindEmailSheet* sheet = &self->sheet_;
        // The callback is kept by the code page and may run much later, so it holds a guarded
        // pointer instead of relying on the sheet being there.
        QPointer<BindEmailSheet> sheetGuard(sheet);
        // Passes on the address the code went to, not the field's present text, which may have
        // been edited during the call.
        auto* verify = new BindEmailVerifyPage(*scope, address, [sheetGuard](bool added) {
            if (!sheetGuard) return;
            // The code page closes with yes, then the whole sheet does.
            if (added) sheetGuard->close(true);
            else sheetGuard->back();
        });
        sheet->pushPage(verify, appL10n().authVerifyTitle());
    }(QPointer<BindEmailPage>(this), &scope_, credential.value));
}

// The countdown only stores its callback here. The callback uses resend_, so the wait must not
// start before the constructor has made that button.
BindEmailVerifyPage::BindEmailVerifyPage(ProviderContainer& scope, QString email, std::function<void(bool)> onResult,
                                         QWidget* parent)
    : QWidget(parent), scope_(scope), email_(std::move(email)), onResult_(std::move(onResult)), cooldown_([this] { syncResend(); })
{
    setObjectName(QStringLiteral("bindEmailVerifyPage"));
    const AppPalette& p = AppPaletteContext::palette(this);
    const AppLocalizations& l = appL10n();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(authCodeSentToLine(l.authCodeSentTo(email_), p, this));
    column->addSpacing(20);
    cells_ = new AuthOtpCellRow(44, 6, l.authVerifyTitle(), this);
    column->addWidget(cells_);
    error_ = authCodeErrorLine(p, 8, this);
    column->addWidget(error_);
    column->addSpacing(16);
    auto* row = new QHBoxLayout;
    row->addStretch();
    resend_ = new AuthResendButton(this);
    row->addWidget(resend_);
    row->addStretch();
    column->addLayout(row);
    column->addStretch();
    connect(cells_, &AuthOtpCellRow::changed, this, [this](const QString& text) {
        setError(std::nullopt);
        onChanged(text);
    });
    connect(resend_, &QPushButton::clicked, this, &BindEmailVerifyPage::resend);
    // Recomputes the time left when the app comes to the front, so the label is right at once and
    // does not wait for the next tick.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) syncResend();
    });
    // Opening this page follows a send that succeeded, so the wait starts right away with the
    // default of 60 seconds. It comes last because starting it updates the button immediately.
    startResendCooldown();
}

void BindEmailVerifyPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QPointer<BindEmailVerifyPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->cells_->field()->setFocus();
    });
}

void BindEmailVerifyPage::setError(const std::optional<QString>& error)
{
    error_->setText(error.value_or(QString()));
    error_->setVisible(error.has_value());
}

void BindEmailVerifyPage::onChanged(const QString& code)
{
    // Entry itself submits; there is no confirm button. Five digits do nothing, the sixth starts
    // the bind, and further edits are ignored while busy_ is set, by a bind or by a resend.
    if (code.size() < 6 || busy_) return;
    busy_ = true;
    syncResend();
    fireAndForget("auth.bind_email.bind", [](QPointer<BindEmailVerifyPage> self, ProviderContainer* scope, QString email,
                                             QString code) -> Task<void> {
        std::exception_ptr failure;
        try {
            co_await scope->read(emailBindApiProvider)->bind(email, code);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            // The address is bound by now, so the user is refreshed even if this page has gone;
            // the container must therefore outlive the call. Waiting for it means the sheet's
            // caller sees the new user when it gets true.
            co_await scope->read(authProvider.notifier)->refreshUser();
            // busy_ stays set on success, so a late edit cannot start a second bind while the
            // sheet closes.
            if (self) self->onResult_(true);
            co_return;
        }
        if (!self) co_return;
        self->busy_ = false;
        // Order counts: busy_ is released and the cells are emptied before the error is shown,
        // because a change of the cells runs the handler that wipes the error line.
        self->cells_->clear();
        self->cells_->field()->setFocus();
        self->syncResend();
        BindEmailVerifyPage* page = self;
        showBindFailure(page, failure, [page](const QString& text) { page->setError(text); });
    }(QPointer<BindEmailVerifyPage>(this), &scope_, email_, code.left(6)));
}

void BindEmailVerifyPage::resend()
{
    // Shares busy_ with the bind, so the two calls cannot overlap. The remaining time is checked
    // here as well, whatever state the button shows.
    if (resendIn() >= 1 || busy_) return;
    busy_ = true;
    syncResend();
    fireAndForget("auth.bind_email.resend", [](QPointer<BindEmailVerifyPage> self, ProviderContainer* scope, QString email) -> Task<void> {
        std::exception_ptr failure;
        try {
            co_await scope->read(emailBindApiProvider)->send(email);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        // Must come before the countdown starts: starting it calls syncResend at once, which would
        // otherwise still draw the button as loading.
        self->busy_ = false;
        if (!failure) {
            self->startResendCooldown();
            self->cells_->field()->setFocus();
            co_return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const ApiException& e) {
            // When the service names a wait, the countdown follows it: 90 gives 90 seconds rather
            // than the default 60. Without one no new wait starts, and the user may try again.
            if (std::optional<int> wait = retryAfterSeconds(e)) self->startResendCooldown(*wait);
            showAuthErrorSnack(self, bindErrorText(e, appL10n().errorGeneric()));
        } catch (...) {
            showAuthErrorSnack(self, appL10n().errorGeneric());
        }
        // Needed for the failures that start no countdown, where nothing else would take the
        // button out of its loading state.
        self->syncResend();
    }(QPointer<BindEmailVerifyPage>(this), &scope_, email_));
}

void BindEmailVerifyPage::startResendCooldown(int64_t seconds)
{
    cooldown_.start(seconds);
}

void BindEmailVerifyPage::syncResend()
{
    // The button's look is derived here from the countdown and busy_ alone, so whatever changes
    // either has to end in this call.
    resend_->setCountdown(resendIn(), cooldown_.seconds(), busy_);
}
