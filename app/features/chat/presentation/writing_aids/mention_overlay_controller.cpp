/*
 * Watches the caret of a composer field, decides whether the text before it opens a member or
 * command picker, and turns a pick into edited text. The field and ctrl_ hold the same text:
 * syncFromField copies field to ctrl_, applyToField writes back, and applying_ stops the write
 * from being taken for typing. Each caret move recomputes trigger_, which then opens, refreshes or
 * closes the card. The card sits in a layer owned by the window, so closePicker has to remove it
 * explicitly. Picks cut the text from the trigger's offset to the caret before they insert, so
 * they need trigger_ still set.
 */
#include "app/features/chat/presentation/writing_aids/mention_overlay_controller.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/features/chat/logic/writing_aids/mention_pins.h"
#include "app/features/chat/logic/writing_aids/slash_commands.h"
#include "app/features/chat/presentation/composer/desktop_input_bar.h"
#include "app/features/chat/presentation/writing_aids/composer_pickers.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/modal_route.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>

namespace {

// The full-window layer under the card: a click outside the card closes the picker.
class PickerCatcherLayer : public QWidget {
public:
    // The layer is a child of the window and covers it fully; the event filter keeps that true
    // when the window is resized. It takes no focus, so typing goes on in the field while the
    // picker is open.
    PickerCatcherLayer(QWidget* window, std::function<void()> onOutside) : QWidget(window), onOutside_(std::move(onOutside))
    {
        setObjectName(QStringLiteral("composer-picker-layer"));
        setFocusPolicy(Qt::NoFocus);
        setGeometry(window->rect());
        window->installEventFilter(this);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        e->accept();
        // Deferred to the next event loop turn, so the layer is not torn down inside its own mouse
        // handler. With the layer as context, the call is dropped if the layer is deleted first.
        if (onOutside_) QTimer::singleShot(0, this, onOutside_);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && watched == parentWidget()) setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(watched, event);
    }

private:
    std::function<void()> onOutside_;
};

PickerKey pickerKeyOf(const QKeyEvent& e)
{
    switch (e.key()) {
    case Qt::Key_Up: return PickerKey::up;
    case Qt::Key_Down: return PickerKey::down;
    case Qt::Key_Escape: return PickerKey::escape;
    case Qt::Key_Return:
    case Qt::Key_Enter: return PickerKey::enter;
    default: return PickerKey::other;
    }
}

} // namespace

MentionOverlayController::MentionOverlayController(ProviderContainer& scope, QPlainTextEdit* field, QWidget* composer,
                                                   QString chatId, MentionOverlayFlags flags, QObject* parent)
    : QObject(parent), scope_(scope), field_(field), composer_(composer), chatId_(std::move(chatId)), flags_(flags),
      ctrl_(field->toPlainText())
{
    // Typing moves the caret too, so this one signal covers edits as well as plain caret moves.
    connect(field, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (!applying_) maybeUpdateTrigger();
    });
    // Pins and recents decide the order of the rows, so loading is requested before the first
    // picker opens, and only for the enabled kinds.
    if (flags_.slash) {
        scope_.read(slashRecentsProvider.notifier)->ensureLoaded();
        scope_.read(slashPinsProvider.notifier)->ensureLoaded();
    }
    if (flags_.mention) scope_.read(mentionPinsProvider.notifier)->ensureLoaded();
}

// The layer belongs to the window and its list's callbacks hold a raw pointer to this controller,
// so it must not stay behind.
MentionOverlayController::~MentionOverlayController()
{
    closePicker();
}

ComposerPickerCard* MentionOverlayController::card() const
{
    return card_.data();
}

// Null when no card is open or when it holds the command list, so callers can try both accessors
// and act on the one that answers.
MentionMemberOverlay* MentionOverlayController::memberPicker() const
{
    return card_ ? qobject_cast<MentionMemberOverlay*>(card_->content()) : nullptr;
}

SlashCommandOverlay* MentionOverlayController::commandPicker() const
{
    return card_ ? qobject_cast<SlashCommandOverlay*>(card_->content()) : nullptr;
}

// Hands the field's text and caret to ctrl_. During input method composition the composing range
// is an empty one at the caret, otherwise it is -1 at both ends. ctrl_ may settle on a different
// text than it was given, and then the field is rewritten to match.
void MentionOverlayController::syncFromField()
{
    if (!field_ || applying_) return;
    const auto* composerField = qobject_cast<ComposerTextField*>(field_.data());
    const bool composing = composerField && composerField->composing();
    const int caret = field_->textCursor().position();
    ComposerTextValue value{field_->toPlainText(), caret, composing ? caret : -1, composing ? caret : -1};
    const QString before = value.text;
    ctrl_.setValue(std::move(value));
    if (ctrl_.text() != before) applyToField();
    refreshStyle();
}

// Replaces the whole document through a cursor, which keeps the undo history that setPlainText
// would reset. The edit moves the caret and so emits the signal that leads to maybeUpdateTrigger;
// applying_ must stay set until the final caret is in place.
void MentionOverlayController::applyToField()
{
    if (!field_) return;
    applying_ = true;
    QTextCursor cursor(field_->document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(ctrl_.text());
    cursor.setPosition(std::clamp(ctrl_.value().caret, 0, int(ctrl_.text().size())));
    field_->setTextCursor(cursor);
    applying_ = false;
    refreshStyle();
}

// Extra selections colour the mentions without touching the document or its undo history. The full
// set is replaced on each call, so marks of removed mentions vanish.
void MentionOverlayController::refreshStyle()
{
    if (!field_) return;
    QList<QTextEdit::ExtraSelection> marks;
    for (const MentionStylePiece& piece : mentionStylePieces(ctrl_.value(), ctrl_.runs(), false)) {
        if (!piece.mention) continue;
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(field_->document());
        mark.cursor.setPosition(piece.start);
        mark.cursor.setPosition(piece.end, QTextCursor::KeepAnchor);
        mark.format.setForeground(kMentionRunColor);
        mark.format.setFontWeight(kMentionRunWeight);
        marks.push_back(mark);
    }
    field_->setExtraSelections(marks);
}

bool MentionOverlayController::slashHasCandidates(const ComposerTrigger& trigger) const
{
    if (!field_) return false;
    const QString query = composerTriggerQuery(trigger, field_->textCursor().position(), field_->toPlainText());
    return !orderSlashCandidates(scope_.read(quickCommandsProvider), scope_.read(slashPinsProvider), query,
                                 scope_.read(slashRecentsProvider))
                .isEmpty();
}

// Syncs first, because that can rewrite the field, and only then reads text and caret. An
// unchanged trigger just refreshes the query; a new one opens the card. A slash trigger that
// matches no command closes the picker, which also clears trigger_, so the next caret move is
// judged afresh.
void MentionOverlayController::maybeUpdateTrigger()
{
    if (!field_ || applying_) return;
    syncFromField();
    const QString text = field_->toPlainText();
    const int caret = field_->textCursor().position();
    const std::optional<ComposerTrigger> next = computeComposerTrigger(trigger_, caret, text, flags_.mention, flags_.slash);
    if (next == trigger_) {
        if (!next) return;
        if (next->kind != ComposerTriggerKind::slash || slashHasCandidates(*next)) refreshOverlay();
        else closePicker();
        return;
    }
    if (!next || (next->kind == ComposerTriggerKind::slash && !slashHasCandidates(*next))) {
        closePicker();
        return;
    }
    // A layer built for the other kind holds the wrong list. The pointers are cleared at once
    // because deleteLater runs later, and showOverlay would otherwise reuse the old layer.
    if (layer_ && trigger_ && trigger_->kind != next->kind) {
        layer_->deleteLater();
        layer_ = nullptr;
        card_ = nullptr;
    }
    trigger_ = next;
    showOverlay();
}

void MentionOverlayController::showOverlay()
{
    if (layer_) {
        refreshOverlay();
        return;
    }
    if (!composer_ || !trigger_) return;
    QWidget* window = composer_->window();
    // The layer can outlive the controller, hence the guarded pointer.
    auto* layer = new PickerCatcherLayer(window, [self = QPointer<MentionOverlayController>(this)] {
        if (self) self->closePicker();
    });
    layer_ = layer;
    QWidget* body;
    if (trigger_->kind == ComposerTriggerKind::slash) {
        auto* list = new SlashCommandOverlay(scope_);
        list->onPick = [this](const QString& t) { onSlashPicked(t); };
        list->onRowMenu = [this](QPoint at, const QString& name, bool pinned) {
            runRowMenu(at, pinned, [this, name] { scope_.read(slashPinsProvider.notifier)->toggle(name); });
        };
        body = list;
    } else {
        auto* list = new MentionMemberOverlay(scope_, chatId_, scope_.read(authUserIdProvider));
        list->onPick = [this](const QString& id, const QString& name) { onMentionPicked(id, name); };
        list->onRowMenu = [this](QPoint at, const QString& id, const QString&, bool pinned) {
            runRowMenu(at, pinned, [this, id] { scope_.read(mentionPinsProvider.notifier)->toggle(chatId_, id); });
        };
        body = list;
    }
    card_ = new ComposerPickerCard(body, layer);
    // Both branches above create a ComposerPickerList, so the cast holds. Rows can change without
    // a caret move, and the card must then be resized and placed again.
    static_cast<ComposerPickerList*>(body)->onRowsChanged = [this] {
        if (!card_) return;
        card_->adjustSize();
        placeCard();
    };
    layer->show();
    layer->raise();
    refreshOverlay();
}

// The query goes in before the resize, since the rows it leaves determine the card's height.
void MentionOverlayController::refreshOverlay()
{
    if (!card_ || !trigger_ || !field_) return;
    const QString query = composerTriggerQuery(*trigger_, field_->textCursor().position(), field_->toPlainText());
    if (auto* members = memberPicker()) members->setQuery(query);
    if (auto* commands = commandPicker()) commands->setQuery(query);
    card_->adjustSize();
    placeCard();
    card_->show();
}

// Measures at the trigger's offset, not at the caret, so the card does not slide sideways as the
// query grows.
std::optional<QPoint> MentionOverlayController::caretAnchor() const
{
    if (!trigger_ || !field_ || !field_->isVisible()) return std::nullopt;
    QTextCursor at(field_->document());
    at.setPosition(std::clamp(trigger_->offset, 0, int(field_->toPlainText().size())));
    const QRect caret = field_->cursorRect(at);
    return field_->viewport()->mapTo(field_->window(), caret.topLeft());
}

void MentionOverlayController::placeCard()
{
    if (!card_ || !layer_) return;
    const QSize window = layer_->size();
    const std::optional<QPoint> anchor = caretAnchor();
    std::optional<int> composerTop;
    if (composer_ && composer_->isVisible()) composerTop = composer_->mapTo(composer_->window(), QPoint(0, 0)).y();
    const int left = pickerCardLeft(window.width(), anchor);
    const int bottom = pickerCardBottomOffset(window.height(), anchor, composerTop);
    const int height = std::min(card_->sizeHint().height(), kPickerCardMaxHeight + 8);
    // The bottom edge is the fixed one: in a window 800 high with a bottom offset of 120, a card
    // of 200 starts at y 480 and one of 100 at 580, both ending at 680.
    card_->setGeometry(left, window.height() - bottom - height, kPickerCardWidth, height);
}

// Returns true when the key is used up and the field must not see it. Enter counts as used
// whatever pickHighlighted returns.
bool MentionOverlayController::handlePickerNavKey(const QKeyEvent& event)
{
    const auto* composerField = qobject_cast<const ComposerTextField*>(field_.data());
    const bool composing = composerField && composerField->composing();
    const PickerKeyAction action = pickerKeyAction(layer_ != nullptr, composing, rowMenuOpen_, pickerKeyOf(event));
    ComposerPickerList* list = card_ ? qobject_cast<ComposerPickerList*>(card_->content()) : nullptr;
    switch (action) {
    case PickerKeyAction::notHandled: return false;
    case PickerKeyAction::swallow: return true;
    case PickerKeyAction::closeRowMenu: return true;
    case PickerKeyAction::down:
        if (list) list->moveHighlight(1);
        return true;
    case PickerKeyAction::up:
        if (list) list->moveHighlight(-1);
        return true;
    case PickerKeyAction::close: closePicker(); return true;
    case PickerKeyAction::pick:
        if (auto* members = memberPicker()) members->pickHighlighted();
        else if (auto* commands = commandPicker()) commands->pickHighlighted();
        return true;
    }
    return false;
}

void MentionOverlayController::onMentionPicked(const QString& userId, const QString& displayName)
{
    if (!field_) return;
    if (!trigger_) {
        closePicker();
        return;
    }
    syncFromField();
    const QString text = ctrl_.text();
    const int start = trigger_->offset;
    const int end = std::clamp(field_->textCursor().position(), start, int(text.size()));
    // With offset 3 and caret 6 in a text of 8 characters, characters 0 to 2 and 6 to 7 remain,
    // and the mention goes in at 3.
    ctrl_.setValue({text.left(start) + text.mid(end), start});
    ctrl_.insertMention(start, displayName, userId);
    applyToField();
    closePicker();
    refocus();
}

void MentionOverlayController::onSlashPicked(const QString& picked)
{
    if (!field_) return;
    if (!trigger_ || picked.isEmpty()) {
        closePicker();
        return;
    }
    syncFromField();
    const QString text = ctrl_.text();
    const int start = trigger_->offset;
    const int end = std::clamp(field_->textCursor().position(), start, int(text.size()));
    const QString cut = text.left(start) + text.mid(end);
    ctrl_.setValue({cut, start});
    const QString inserted = picked + QLatin1Char(' ');
    // A pick of 5 characters at offset 0 inserts 6 with the space, leaving the caret at 6, ready
    // for arguments.
    ctrl_.setValue({cut.left(start) + inserted + cut.mid(start), start + int(inserted.size())});
    applyToField();
    closePicker();
    refocus();
}

// Appends at the end of the text, wherever the caret is, and needs no trigger. "hi" first becomes
// "hi " and the mention starts at 3; empty text, or text ending in a space or newline, gets no
// extra space.
void MentionOverlayController::mentionFromAvatar(const QString& userId, const QString& displayName)
{
    if (displayName.isEmpty() || !field_) return;
    syncFromField();
    QString text = ctrl_.text();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char(' ')) && !text.endsWith(QLatin1Char('\n'))) {
        text += QLatin1Char(' ');
        ctrl_.setValue({text, int(text.size())});
    }
    ctrl_.insertMention(int(text.size()), displayName, userId);
    applyToField();
    field_->setFocus();
}

// Can be called with nothing open. The layer is hidden at once but deleted later, because a pick
// calls this from inside one of the list's own callbacks.
void MentionOverlayController::closePicker()
{
    // A pin menu left over a picker that is gone would pin a row no longer shown.
    if (rowMenu_) rowMenu_->close();
    rowMenu_ = nullptr;
    trigger_.reset();
    if (layer_) {
        layer_->hide();
        layer_->deleteLater();
    }
    layer_ = nullptr;
    card_ = nullptr;
}

void MentionOverlayController::runRowMenu(QPoint global, bool pinned, std::function<void()> action)
{
    if (!composer_) return;
    const AppLocalizations& l10n = appL10n();
    rowMenuOpen_ = true;
    QPointer<MentionOverlayController> self(this);
    // The coroutine takes its state as parameters, which are copied into its frame; captures would
    // die with the lambda while the menu is still open. The controller may be gone when it
    // resumes, so self is checked.
    auto menu = [](QPointer<MentionOverlayController> self, QWidget* context, QPoint at, QString label,
                   std::function<void()> action) -> Task<void> {
        QList<ContextMenuItem> items{ContextMenuItem{.label = label, .onTap = action}};
        auto showing = showDesktopContextMenu(context, QPointF(at), items);
        co_await std::move(showing);
        if (self) self->rowMenuOpen_ = false;
    };
    fireAndForget("picker.rowMenu", menu(self, composer_, global, pinned ? l10n.chatUnpin() : l10n.chatPin(), std::move(action)));
    // The menu opened on its window as that window's top route.
    const QList<ModalRoute*> routes = ModalRoute::routesOf(composer_->window());
    // Any other kind of top route gives null, so closePicker cannot close something that is not a
    // context menu.
    rowMenu_ = !routes.isEmpty() && qobject_cast<DesktopContextMenu*>(routes.back()->content()) ? routes.back() : nullptr;
}

// Waits one event loop turn so that the current click or key is finished before focus moves; the
// field may be gone by then.
void MentionOverlayController::refocus()
{
    QTimer::singleShot(0, this, [this] {
        if (field_) field_->setFocus();
    });
}
