/*
 * Builds dialog cards and runs three modal dialogs on them as coroutines: a confirmation, a text
 * input and a choice. A dialog function fills an AppDialogFrame, opens it as a route, suspends on
 * the route's result and turns the QVariant it gets into a typed value. Buttons must exist before
 * the route does, so their handlers share a slot holding a QPointer to the route, which is filled
 * right after opening. A handler closes the route with its value, and that resumes the waiting
 * function.
 */
#include "app/core/widgets/shared/app_dialog.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/l10n/app_localizations.h"
#include "platform/widgets/modal_route.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Changes only WindowText, the role QLabel draws its text with, on a copy of the label's palette,
// so the other roles stay as they were.
void colourLabel(QLabel* label, const QColor& color)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

// The field has no parent until addContent puts it into the frame's layout. Its object name is
// used later: showAppConfirmDialog looks the field up by it to give it focus.
QLineEdit* dialogField(QWidget* context, const QString& hint)
{
    auto* field = new QLineEdit;
    field->setObjectName("dialogField");
    field->setPlaceholderText(hint);
    field->setFont(kitFont(AppTextStyles::bodyLarge()));
    Q_UNUSED(context);
    return field;
}

} // namespace

// The window width is read once here, with 800 when there is no context, and both the fixed width
// and sizeHint use that stored value.
AppDialogFrame::AppDialogFrame(QWidget* context, QWidget* parent)
    : QWidget(parent), context_(context), windowWidth_(context ? context->window()->width() : 800)
{
    setObjectName("appDialog");
    setFocusPolicy(Qt::StrongFocus);
    const AppPalette& p = AppPaletteContext::palette(context);
    column_ = new QVBoxLayout(this);
    const int pad = KitLook::kDialogPadding;
    column_->setContentsMargins(pad, pad, pad, pad);
    column_->setSpacing(KitLook::kDialogGap);
    title_ = new QLabel;
    title_->setObjectName("dialogTitle");
    title_->setWordWrap(true);
    title_->setFont(kitFont(AppTextStyles::titleMedium(), 600));
    colourLabel(title_, KitRoles::textPrimary(p));
    column_->addWidget(title_);
    // The content gets a nested layout of its own, so clearBody can empty it without touching the
    // title above or the action bar, which setActions appends below.
    body_ = new QVBoxLayout;
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(0);
    column_->addLayout(body_);
    setFixedWidth(cardWidth(windowWidth_));
}

// With the 80 and 420 given in the header, a 400 wide window gets a 320 card and an 800 wide one
// gets 420.
int AppDialogFrame::cardWidth(int windowWidth)
{
    return std::min(windowWidth - KitLook::kActionWindowMargin, KitLook::kActionWidthCap);
}

void AppDialogFrame::setTitle(const QString& title)
{
    title_->setText(title);
}

QLabel* AppDialogFrame::addMessage(const QString& message)
{
    auto* label = new QLabel;
    label->setObjectName("dialogMessage");
    label->setWordWrap(true);
    label->setFont(kitFont(AppTextStyles::bodyMedium()));
    // Line height 1.5 through rich text keeps the label's own wrapping.
    label->setTextFormat(Qt::RichText);
    // Escaping must come before the line breaks are inserted, or the br tags would be escaped too
    // and show as text. "a<b", a newline and "c" become "a&lt;b<br>c".
    label->setText(QStringLiteral("<p style=\"line-height:150%\">%1</p>").arg(message.toHtmlEscaped().replace('\n', "<br>")));
    colourLabel(label, KitRoles::textSecondary(AppPaletteContext::palette(paletteSource())));
    label->setMaximumWidth(KitLook::kDialogMaxWidth);
    body_->addWidget(label);
    return label;
}

void AppDialogFrame::addContent(QWidget* content)
{
    // Keeps a narrower maximum that the content already has and only lowers a wider one.
    content->setMaximumWidth(std::min(content->maximumWidth(), KitLook::kDialogMaxWidth));
    body_->addWidget(content);
}

void AppDialogFrame::addGap(int px)
{
    body_->addSpacing(px);
}

// Pointers to body widgets, such as the label addMessage returned, are invalid after this call.
void AppDialogFrame::clearBody()
{
    // The body holds no buttons, so nothing in it is running a handler now.
    while (QLayoutItem* item = body_->takeAt(0)) {
        // Deleting a layout item does not delete its widget, so both are deleted. For a gap
        // widget() is null, and deleting null does nothing.
        delete item->widget();
        delete item;
    }
}

void AppDialogFrame::setActions(QList<DialogAction> actions)
{
    if (bar_) {
        // One of its buttons may be running the handler that replaces it.
        column_->removeWidget(bar_);
        bar_->hide();
        bar_->setParent(nullptr);
        // The deletion waits for the event loop, so a running button handler can return first. The
        // bar is hidden and detached at once, and never shows beside its replacement.
        bar_->deleteLater();
        bar_ = nullptr;
    }
    // An empty list just removes the old bar and leaves actionBar() null.
    if (actions.isEmpty()) return;
    bar_ = new DialogActionBar(std::move(actions), windowWidth_);
    column_->addWidget(bar_);
}

QSize AppDialogFrame::sizeHint() const
{
    const int w = cardWidth(windowWidth_);
    // The labels wrap, so the height depends on the width. It is asked for at the card's real
    // width, since the layout's plain hint may assume another wrapping.
    return {w, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : layout()->sizeHint().height()};
}

void AppDialogFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(KitRoles::surface(AppPaletteContext::palette(paletteSource())));
    painter.drawRoundedRect(QRectF(rect()), KitLook::kDialogRadius, KitLook::kDialogRadius);
}

void AppDialogFrame::keyPressEvent(QKeyEvent* event)
{
    // The event is accepted before the handler runs, and nothing of the frame is used afterwards,
    // because the handler may close the dialog. Without a handler Enter takes the default path
    // like other keys.
    if (onEnter_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        onEnter_();
        return;
    }
    QWidget::keyPressEvent(event);
}

ModalRoute* openAppDialog(QWidget* context, AppDialogFrame* frame, bool barrierDismissible)
{
    const AppPalette& p = AppPaletteContext::palette(context);
    return ModalRoute::open(context, frame, {.barrier = KitRoles::dialogBarrier(p), .barrierDismissible = barrierDismissible});
}

// The strings and options are taken by value because the coroutine suspends, and references to a
// caller's temporaries could dangle by then.
Task<bool> showAppConfirmDialog(QWidget* context, QString title, QString message, QString confirmLabel, AppConfirmOptions options)
{
    const AppLocalizations& l10n = appL10n();
    const QString cancel = options.cancelLabel.value_or(l10n.commonCancel());
    auto* frame = new AppDialogFrame(context);
    frame->setTitle(title);
    frame->addMessage(message);
    // The route opens once the card is built, so that its fields are shown and can take focus.
    auto slot = std::make_shared<QPointer<ModalRoute>>();
    // Makes a tap handler that closes with v. It does nothing while the slot is still empty or
    // once the route is gone.
    auto closeWith = [slot](bool v) {
        return [slot, v] {
            if (*slot) (*slot)->close(v);
        };
    };
    const bool destructive = options.destructive;
    auto confirmButton = [=](bool full, AppButton::OnTap onTap) {
        return destructive ? AppButton::danger(confirmLabel, std::move(onTap), {.fullWidth = full})
                           : AppButton::primary(confirmLabel, std::move(onTap), {.size = AppButtonSize::medium, .fullWidth = full});
    };
    QList<DialogAction> actions{
        {cancel, [=](bool full) { return AppButton::neutral(cancel, closeWith(false), {.fullWidth = full}); }}};

    if (options.confirmPhrase) {
        // Both the phrase and the typed text are trimmed and uppercased, so " delete " matches
        // "Delete". Spaces inside the phrase still count.
        const QString phrase = options.confirmPhrase->trimmed().toUpper();
        frame->addGap(KitLook::kDialogGap);
        QLineEdit* field = dialogField(context, l10n.appDialogTypeToConfirmHint(*options.confirmPhrase));
        frame->addContent(field);
        // Without a tap action the confirm button shows disabled until the phrase matches.
        auto confirmSlot = std::make_shared<AppButton*>(nullptr);
        actions.append({confirmLabel, [=](bool full) { return *confirmSlot = confirmButton(full, nullptr); }});
        frame->setActions(actions);
        // Relies on the bar having called the builder by the time setActions returns, since the
        // builder is what fills confirmSlot.
        AppButton* confirm = *confirmSlot;
        auto matches = std::make_shared<bool>(false);
        // With the button as context object, the connection ends when the button is destroyed.
        QObject::connect(field, &QLineEdit::textChanged, confirm, [=](const QString& text) {
            const bool now = text.trimmed().toUpper() == phrase;
            // The tap action is replaced only when the match flips. For the phrase "DELETE",
            // "DELET" changes nothing, "DELETE" enables the button and "DELETEX" disables it
            // again.
            if (now == *matches) return;
            *matches = now;
            confirm->setOnTap(now ? AppButton::OnTap(closeWith(true)) : AppButton::OnTap());
        });
        // Enter in the field reads the same shared flag as the button, so it cannot confirm before
        // the phrase matches.
        QObject::connect(field, &QLineEdit::returnPressed, field, [=] {
            if (*matches) closeWith(true)();
        });
    } else {
        actions.append({confirmLabel, [=](bool full) { return confirmButton(full, closeWith(true)); }});
        frame->setActions(actions);
        // A destructive dialog gets no Enter handler, so a stray key press on the frame does not
        // confirm it.
        if (!destructive) frame->setOnEnter(closeWith(true));
    }
    ModalRoute* route = openAppDialog(context, frame);
    *slot = route;
    // The phrase field takes focus if there is one. Otherwise the frame does, so that its
    // keyPressEvent receives Enter.
    if (QLineEdit* field = frame->findChild<QLineEdit*>("dialogField")) field->setFocus(Qt::OtherFocusReason);
    else frame->setFocus(Qt::OtherFocusReason);
    const QVariant result = co_await route->result();
    // An invalid QVariant converts to false, so a result without a value counts as not confirmed.
    co_return result.toBool();
}

Task<std::optional<QString>> showAppInputDialog(QWidget* context, QString title, QString hint, QString initialText,
                                                AppInputOptions options)
{
    const AppLocalizations& l10n = appL10n();
    auto* frame = new AppDialogFrame(context);
    frame->setTitle(title);
    QLineEdit* field = dialogField(context, hint);
    field->setMaxLength(options.maxLength);
    field->setText(initialText.left(options.maxLength));
    field->selectAll();
    frame->addContent(field);
    QLabel* counter = nullptr;
    // Unset counterText gives a live count, a non-empty one is shown as it stands, and an empty
    // one creates no counter.
    if (!options.counterText || !options.counterText->isEmpty()) {
        counter = new QLabel;
        counter->setObjectName("dialogCounter");
        counter->setAlignment(Qt::AlignRight);
        counter->setFont(kitFont(AppTextStyles::bodySmall()));
        colourLabel(counter, KitRoles::textTertiary(AppPaletteContext::palette(context)));
        frame->addGap(4);
        frame->addContent(counter);
        const int max = options.maxLength;
        const std::optional<QString> fixed = options.counterText;
        auto count = [counter, max, fixed](const QString& text) {
            counter->setText(fixed.value_or(QStringLiteral("%1/%2").arg(text.size()).arg(max)));
        };
        // The text was set before the connection below exists, so the first count is made by hand.
        // "Home" with a limit of 64 shows "4/64".
        count(field->text());
        QObject::connect(field, &QLineEdit::textChanged, counter, count);
    }
    auto slot = std::make_shared<QPointer<ModalRoute>>();
    const bool allowEmpty = options.allowEmpty;
    // Shared by the save button and Enter. The field is read only while the route is alive. Blank
    // text closes without a value, like cancelling, unless allowEmpty is set.
    auto submit = [slot, field, allowEmpty] {
        QPointer<ModalRoute> guard = *slot;
        if (!guard) return;
        const QString text = field->text().trimmed();
        if (text.isEmpty() && !allowEmpty) guard->close();
        else guard->close(text);
    };
    const QString cancel = l10n.commonCancel();
    const QString save = l10n.commonSave();
    frame->setActions({
        {cancel, [=](bool full) { return AppButton::neutral(cancel, [slot] { if (*slot) (*slot)->close(); }, {.fullWidth = full}); }},
        {save, [=](bool full) { return AppButton::primary(save, submit, {.size = AppButtonSize::medium, .fullWidth = full}); }},
    });
    QObject::connect(field, &QLineEdit::returnPressed, field, submit);
    ModalRoute* route = openAppDialog(context, frame);
    *slot = route;
    field->setFocus(Qt::OtherFocusReason);
    const QVariant result = co_await route->result();
    // Validity, not emptiness, tells the cases apart: an empty string let through by allowEmpty is
    // a valid QVariant and comes back as an empty string.
    if (!result.isValid()) co_return std::nullopt;
    co_return std::optional<QString>(result.toString());
}

// Returns the chosen option's value field, which showAppChoiceDialog fills with the position in
// its own list and uses to look up the typed value.
Task<std::optional<int>> showAppChoiceDialogIndex(QWidget* context, QString title, QString message,
                                                  QList<AppDialogOption<int>> options)
{
    const QString cancel = appL10n().commonCancel();
    auto* frame = new AppDialogFrame(context);
    frame->setTitle(title);
    frame->addMessage(message);
    auto slot = std::make_shared<QPointer<ModalRoute>>();
    QList<DialogAction> actions{
        {cancel, [=](bool full) { return AppButton::neutral(cancel, [slot] { if (*slot) (*slot)->close(); }, {.fullWidth = full}); }}};
    // The options follow Cancel in list order, and each handler keeps its own copy of the index.
    for (const AppDialogOption<int>& o : options) {
        const int index = o.value;
        auto choose = [slot, index] {
            if (*slot) (*slot)->close(index);
        };
        const QString label = o.label;
        if (o.primary) {
            actions.append({label, [=](bool full) {
                                return AppButton::primary(label, choose, {.size = AppButtonSize::medium, .fullWidth = full});
                            }});
        } else {
            actions.append({label, [=](bool full) { return AppButton::neutral(label, choose, {.fullWidth = full}); }});
        }
    }
    frame->setActions(actions);
    ModalRoute* route = openAppDialog(context, frame);
    *slot = route;
    frame->setFocus(Qt::OtherFocusReason);
    const QVariant result = co_await route->result();
    // This check must precede toInt, which gives 0 for an invalid QVariant and would make a
    // dismissal look like the first option.
    if (!result.isValid()) co_return std::nullopt;
    co_return std::optional<int>(result.toInt());
}
