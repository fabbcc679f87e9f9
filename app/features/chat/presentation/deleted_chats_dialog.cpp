/*
 * Shows the chats that the list state counts as deleted and lets the user restore or purge them.
 * Rows are not edited in place: a change of chatListProvider rebuilds them from the state, so an
 * action only calls the notifier and the rows follow. A click on a row leads through the menu to
 * restore or purgeOne, and the clear button leads to purgeAll. These three run as coroutines that
 * can outlast the dialog, so they share alive_, which the destructor sets to false, and test it
 * after an await before they touch the dialog. Results appear in the notice label.
 */
#include "app/features/chat/presentation/deleted_chats_dialog.h"

#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/features/chat/logic/chat_display_name.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/search_providers.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The friend's remark is looked up by the peer's id. A chat without a peer, or a peer without a
// remark, passes an empty remark to chatDisplayName.
QString deletedRowName(ProviderContainer& scope, const Chat& chat)
{
    const QHash<QString, QString> remarks = scope.read(searchFriendRemarksProvider);
    return chatDisplayName(chat, appL10n(), chat.peer ? remarks.value(chat.peer->id) : QString());
}

} // namespace

DeletedChatsDialog::DeletedChatsDialog(ProviderContainer& scope, QWidget* parent) : QDialog(parent), scope_(scope)
{
    const AppLocalizations& l10n = appL10n();
    setObjectName(QStringLiteral("deleted-chats"));
    setWindowTitle(l10n.chatDeletedConversationsEntry());
    setModal(true);
    resize(420, 520);
    auto* layout = new QVBoxLayout(this);
    rows_ = new QListWidget(this);
    rows_->setObjectName(QStringLiteral("deleted-chats-rows"));
    empty_ = new QLabel(l10n.chatDeletedConversationsEmpty(), this);
    empty_->setAlignment(Qt::AlignCenter);
    clear_ = new QPushButton(l10n.chatDeletedConversationsPurgeAction(), this);
    clear_->setObjectName(QStringLiteral("deleted-chats-clear"));
    notice_ = new QLabel(this);
    notice_->setWordWrap(true);
    notice_->hide();
    layout->addWidget(rows_, 1);
    layout->addWidget(empty_, 1);
    layout->addWidget(clear_);
    layout->addWidget(notice_);
    connect(clear_, &QPushButton::clicked, this, &DeletedChatsDialog::purgeAll);
    // The row carries its chat id under Qt::UserRole, so the menu works from the id and not from
    // the item, which the next rebuild deletes. QCursor::pos() is already global, as showRowMenu
    // expects.
    connect(rows_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        showRowMenu(item->data(Qt::UserRole).toString(), QCursor::pos());
    });
    sub_ = scope_.listen(chatListProvider, [this](const ChatListState&) { rebuild(); });
    rebuild();
}

// isHidden() tells whether the label itself was hidden, so the text is also reported while the
// dialog is not on screen; isVisible() would be false then.
QString DeletedChatsDialog::noticeText() const { return notice_->isHidden() ? QString() : notice_->text(); }

// Fills the list from the current state, at construction and again on each change. clear() deletes
// the old items, so no QListWidgetItem pointer may be kept across a call.
void DeletedChatsDialog::rebuild()
{
    const QList<Chat> deleted = scope_.read(chatListProvider).deletedChats();
    rows_->clear();
    for (const Chat& chat : deleted) {
        const QString preview =
            chat.lastMessagePreview.isEmpty() ? appL10n().chatReplyPreviewEmpty() : chat.lastMessagePreview;
        // Passing rows_ as the parent appends the item to the list, which then owns it.
        auto* item = new QListWidgetItem(deletedRowName(scope_, chat) + QStringLiteral("\n") + preview, rows_);
        item->setData(Qt::UserRole, chat.id);
    }
    // The rows with their clear button and the empty label exclude each other; both take the same
    // stretch in the layout, so whichever shows fills the space.
    rows_->setVisible(!deleted.isEmpty());
    clear_->setVisible(!deleted.isEmpty());
    empty_->setVisible(deleted.isEmpty());
}

void DeletedChatsDialog::notice(const QString& text)
{
    notice_->setText(text);
    notice_->show();
}

// The actions capture the id by value, because they run after this call has returned and its
// reference may be gone.
void DeletedChatsDialog::showRowMenu(const QString& chatId, const QPoint& globalPos)
{
    const AppLocalizations& l10n = appL10n();
    // The kit's menu runs the chosen action after it closed, and only while the dialog is there.
    QList<ContextMenuItem> items{
        {.label = l10n.chatDeletedConversationsRestore(), .onTap = [this, chatId] { restore(chatId); }},
        {.label = l10n.chatDeletedConversationsPurgeOne(), .onTap = [this, chatId] { purgeOne(chatId); },
         .destructive = true},
    };
    fireAndForget("chats.deleted_row_menu", showDesktopContextMenu(this, QPointF(globalPos), std::move(items)));
}

void DeletedChatsDialog::restore(const QString& chatId)
{
    auto notifier = scope_.read(chatListProvider.notifier);
    // The lambda captures nothing and takes all it needs as parameters: those are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension. The shared notifier and flag stay valid even if the dialog goes first.
    fireAndForget("chats.restore", [](std::shared_ptr<ChatListNotifier> list, QString id, std::shared_ptr<bool> alive,
                                      DeletedChatsDialog* self) -> Task<void> {
        co_await list->unhideChat(id);
        if (*alive) self->notice(appL10n().chatDeletedConversationsRestored());
    }(notifier, chatId, alive_, this));
}

// Asks for confirmation, then purges one chat. An id that is no longer in the list ends it without
// a question. The texts are built up front and handed over by value, so the coroutine needs
// nothing from the local list state.
void DeletedChatsDialog::purgeOne(const QString& chatId)
{
    const AppLocalizations& l10n = appL10n();
    const ChatListState list = scope_.read(chatListProvider);
    const Chat* chat = list.find(chatId);
    if (!chat) return;
    QString message = l10n.chatDeletedConversationsPurgeOneWarning();
    if (chat->type == u"group") message += QStringLiteral("\n") + l10n.chatDeletedConversationsPurgeOneWarningGroup();
    const QString title = l10n.chatDeletedConversationsPurgeOneTitle(deletedRowName(scope_, *chat));
    auto notifier = scope_.read(chatListProvider.notifier);
    fireAndForget("chats.purge_one", [](std::shared_ptr<ChatListNotifier> list, QString id, QString title, QString message,
                                        std::shared_ptr<bool> alive, DeletedChatsDialog* self) -> Task<void> {
        const AppConfirmOptions destructive{.destructive = true};
        const bool sure = co_await showAppConfirmDialog(self, title, message, appL10n().chatDeletedConversationsPurgeOne(), destructive);
        // The dialog may have been destroyed while the question was open, so the flag is tested
        // before the purge starts, and again after it before a notice is shown.
        if (!sure || !*alive) co_return;
        const bool purged = co_await list->purgeChat(id);
        if (!*alive) co_return;
        if (purged) {
            self->notice(appL10n().chatDeletedConversationsPurgedOne());
            co_return;
        }
        // Still deleted and not purged: its messages could not be removed, and it stays listed.
        for (const Chat& left : list->state().deletedChats())
            if (left.id == id) self->notice(appL10n().commonDeleteFailed());
    }(notifier, chatId, title, message, alive_, this));
}

// Asks once for all deleted chats and reports how many went. The warning gains its group line as
// soon as one of them is a group, and an empty list asks nothing.
void DeletedChatsDialog::purgeAll()
{
    const AppLocalizations& l10n = appL10n();
    const QList<Chat> deleted = scope_.read(chatListProvider).deletedChats();
    if (deleted.isEmpty()) return;
    QString message = l10n.chatDeletedConversationsPurgeWarning();
    const bool anyGroup = std::any_of(deleted.begin(), deleted.end(), [](const Chat& c) { return c.type == u"group"; });
    if (anyGroup) message += QStringLiteral("\n") + l10n.chatDeletedConversationsPurgeWarningGroup();
    auto notifier = scope_.read(chatListProvider.notifier);
    // Counted before the question, as the purge shrinks the list and the result is measured
    // against this number.
    const int asked = int(deleted.size());
    fireAndForget("chats.purge_all", [](std::shared_ptr<ChatListNotifier> list, int asked, QString message,
                                        std::shared_ptr<bool> alive, DeletedChatsDialog* self) -> Task<void> {
        const AppLocalizations& l = appL10n();
        const AppConfirmOptions destructive{.destructive = true};
        const bool sure = co_await showAppConfirmDialog(self, l.chatDeletedConversationsPurgeTitle(), message,
                                                        l.chatDeletedConversationsPurgeAction(), destructive);
        if (!sure || !*alive) co_return;
        const int purged = co_await list->purgeDeletedChats();
        if (!*alive) co_return;
        // With 5 asked and 3 purged, the notice has the purged line for 3 and the failure line
        // below it. With 0 purged it is the failure line alone, without a leading line break, and
        // with 5 purged the purged line alone.
        QString text = purged > 0 ? appL10n().chatDeletedConversationsPurged(purged) : QString();
        if (purged < asked) text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + appL10n().commonDeleteFailed();
        if (!text.isEmpty()) self->notice(text);
    }(notifier, asked, message, alive_, this));
}
