/*
 * Runs a chat room's selection mode and the forward and delete actions of single messages.
 * enter(), toggle() and exit() change the list of checked keys, then refresh() pushes that state
 * to the transcript, the selection bar, the Escape shortcut and the composer's widgets. The bar's
 * buttons and the pane's callbacks start coroutines that take the affected messages from the
 * message provider. Those coroutines may outlast this object, so they keep a shared alive flag
 * wherever they need members after waiting.
 */
#include "app/features/chat/presentation/selection/room_selection.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/chat/logic/transcript/transcript_rows.h"
#include "app/features/chat/presentation/forwarding/forward_screen_host.h"
#include "app/features/chat/presentation/selection/selection_bar.h"
#include "app/features/chat/presentation/transcript/transcript_pane.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QLayout>
#include <QShortcut>
#include <QWidget>

// The composer slot must already have a layout, since the bar is added to it as a sibling of the
// composer.
RoomSelection::RoomSelection(ProviderContainer& scope, QWidget* room, TranscriptPane* pane, QWidget* composerSlot,
                             ChatRoomArgs args)
    : QObject(room), scope_(scope), room_(room), pane_(pane), composerSlot_(composerSlot), args_(std::move(args))
{
    confirm = [](QWidget* context, QString title, QString message) {
        return showAppConfirmDialog(context, std::move(title), std::move(message), appL10n().commonDelete(),
                                    {.destructive = true});
    };
    hostFactory = [this] { return forwardHostFor(room_, scope_); };
    bar_ = new SelectionBar([this] { exit(); },
                            [this] { fireAndForget("room.forwardSelected", forwardSelected()); },
                            [this] { fireAndForget("room.deleteSelected", deleteSelected()); }, composerSlot);
    bar_->hide();
    composerSlot->layout()->addWidget(bar_);
    // The shortcut works while focus is in the room or one of its children, and it is enabled only
    // during selection so that Escape stays free for other uses.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), room, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, this, [this] { exit(); });
    connect(pane->view(), &TranscriptView::rowToggled, this, [this](const QString& key) { toggle(key); });
    pane->onSelectMultiple = [this](const Message& m) { enter(m.id); };
    pane->onForward = [this](const Message& m) { fireAndForget("room.forwardOne", forwardSingle(m)); };
    pane->onDelete = [this](const Message& m) { fireAndForget("room.deleteOne", deleteSingle(m.id)); };
}

// Coroutines and callbacks hold copies of this shared flag, so they can still read it after the
// object is gone.
RoomSelection::~RoomSelection()
{
    *alive_ = false;
}

QList<Message> RoomSelection::messages() const
{
    return scope_.read(messageProvider(args_.sessionId)).items;
}

QString RoomSelection::ownUserId() const
{
    const AuthState& auth = scope_.read(authProvider);
    return auth.user ? auth.user->id : QString();
}

// Starts a fresh selection with this one row, dropping earlier keys. Focus leaves the composer,
// which refresh() hides, and moves to the room so that Escape reaches the shortcut.
void RoomSelection::enter(const QString& rowKey)
{
    if (composerSlot_)
        if (QWidget* focused = composerSlot_->focusWidget()) focused->clearFocus();
    active_ = true;
    keys_ = {rowKey};
    notice_ = false;
    refresh();
    if (room_) room_->setFocus(Qt::OtherFocusReason);
}

void RoomSelection::exit()
{
    if (!active_) return;
    active_ = false;
    keys_.clear();
    notice_ = false;
    refresh();
}

void RoomSelection::toggle(const QString& rowKey)
{
    if (!active_) return;
    if (keys_.contains(rowKey)) {
        keys_.removeAll(rowKey);
        // The key is already removed here, so this is the new total. Falling back to the limit or
        // below rearms the notice for the next time it is exceeded.
        if (carryableAttachmentCount(selectedMessages()) <= kForwardAttachmentLimit) notice_ = false;
        refresh();
        return;
    }
    // Counted before the key is added, otherwise the new message's attachments would count twice.
    // With a limit of 9, for example, 8 already selected and 2 added give 10 and raise the notice.
    // Further additions stay quiet while notice_ is set.
    const int before = carryableAttachmentCount(selectedMessages());
    int added = 0;
    for (const Message& m : messages())
        if (!m.id.isEmpty() && m.id == rowKey) {
            added = static_cast<int>(carryableAttachmentsOf(m).size());
            break;
        }
    keys_ << rowKey;
    refresh();
    if (before + added > kForwardAttachmentLimit && !notice_) {
        notice_ = true;
        if (room_) showAppSnack(room_, appL10n().chatForwardZipNotice(kForwardAttachmentLimit), AppSnackType::info);
    }
}

// Walks the message list rather than keys_, so the result follows the conversation and not the
// order of clicking. Keys without a matching message are left out.
QList<Message> RoomSelection::selectedMessages() const
{
    QList<Message> out;
    for (const Message& m : messages())
        if (!m.id.isEmpty() && keys_.contains(m.id)) out << m;
    return out;
}

// Brings the widgets in line with active_ and keys_, so it must run after either changes. Direct
// children of the slot other than the bar are shown exactly when the bar is not.
void RoomSelection::refresh()
{
    if (pane_) pane_->view()->setSelection(active_, QSet<QString>(keys_.begin(), keys_.end()));
    escape_->setEnabled(active_);
    const QList<Message> selected = selectedMessages();
    bar_->setState({static_cast<int>(keys_.size()), carryableAttachmentCount(selected), classifyBatchForward(selected)});
    bar_->setVisible(active_);
    if (composerSlot_)
        for (QWidget* child : composerSlot_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child != bar_) child->setVisible(!active_);
}

Task<void> RoomSelection::deleteSelected()
{
    // Only messages with a server id are deleted, so only they are counted.
    QSet<QString> ids;
    for (const Message& m : selectedMessages()) ids.insert(m.id);
    if (ids.isEmpty() || !room_) co_return;
    const AppLocalizations& l10n = appL10n();
    auto alive = alive_;
    // Ids and count are fixed before the dialog opens, so the question, the deletion and the toast
    // agree even if the selection changes meanwhile.
    const int count = static_cast<int>(ids.size());
    auto ask = confirm(room_, l10n.chatDeleteMessagesTitle(), l10n.chatDeleteMessagesConfirm(count));
    const bool yes = co_await std::move(ask);
    // The flag is tested before room_, because room_ is a member and must not be read once this
    // object is destroyed.
    if (!yes || !*alive || !room_) co_return;
    auto task = scope_.read(messageProvider(args_.sessionId).notifier)->deleteMessages(ids);
    co_await std::move(task);
    if (!*alive || !room_) co_return;
    exit();
    showAppSnack(room_, l10n.chatDeletedMessagesToast(count), AppSnackType::success);
}

// Takes the id by value, so the coroutine owns it across its waits. The selection is left as it
// is.
Task<void> RoomSelection::deleteSingle(QString messageId)
{
    if (messageId.isEmpty() || !room_) co_return;
    const AppLocalizations& l10n = appL10n();
    auto alive = alive_;
    auto ask = confirm(room_, l10n.chatDeleteMessageTitle(), l10n.chatDeleteMessageConfirm());
    const bool yes = co_await std::move(ask);
    if (!yes || !*alive || !room_) co_return;
    auto task = scope_.read(messageProvider(args_.sessionId).notifier)->deleteMessages({messageId});
    co_await std::move(task);
}

Task<void> RoomSelection::forwardSelected()
{
    const QList<Message> selected = selectedMessages();
    if (selected.isEmpty()) co_return;
    auto alive = alive_;
    ForwardBatchOptions options;
    options.isGroup = args_.isGroup;
    options.peerId = args_.peerId;
    options.sessionName = args_.name;
    options.isSelfChat = args_.isSelfChat(ownUserId());
    // Selection mode ends when the forward reports that it was dispatched, so a forward that never
    // gets that far keeps the checked rows.
    options.onDispatched = [this, alive] {
        if (*alive) exit();
    };
    auto task = forwardMessages(scope_, hostFactory(), selected, options);
    co_await std::move(task);
}

// No member is used after the wait, so no alive check is needed.
Task<void> RoomSelection::forwardSingle(Message message)
{
    auto task = forwardMessage(scope_, hostFactory(), std::move(message));
    co_await std::move(task);
}
