/*
 * Builds the desktop chat page: a searchable conversation list beside the room of the open chat.
 * In the column, provider state, the search text and the row selection all meet in rebuild(),
 * which turns them into one flat list of rows and picks the page of the stack to show. The list
 * view passes clicks, keys and menu requests back through callbacks, and these change the
 * providers or the selection, which leads to another rebuild. Column and pane don't call each
 * other: they share selectedChatProvider, which the column sets and the pane follows.
 */
#include "app/features/chat/presentation/chat_list_page.h"

#include "app/core/widgets/shared/kit_icons.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/contacts/logic/contacts_page_ports.h"
#include "app/features/chat/presentation/room/room_composer.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/providers/preferences/avatar_style_notifiers.h"
#include "app/features/chat/presentation/transcript/transcript_pane.h"

#include "app/core/providers/tab_double_tap_provider.h"
#include "app/core/providers/user_block_prefs_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/shell/agent_pairing_port.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/anchored_menu_button.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/chat/logic/asks/pending_asks_provider.h"
#include "app/features/chat/logic/chat_display_name.h"
#include "app/features/chat/logic/conversation_detail_opener.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "app/core/widgets/desktop/desktop_search_field.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/features/chat/logic/search_providers.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "app/features/chat/presentation/create_group_dialog.h"
#include "app/features/chat/presentation/deleted_chats_dialog.h"
#include "app/features/chat_archive/logic/archive_busy.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

// Measured in pixels, since the list scrolls per pixel.
constexpr int kLoadMoreDistance = 200;
constexpr int kSnackMs = 4000;

// An id that isn't in the loaded list counts as no group, so its menu simply lacks the profile
// entry.
bool chatListIsGroupRow(const ChatListState& list, const QString& chatId)
{
    for (const Chat& chat : list.items)
        if (chat.id == chatId) return chat.type == QStringLiteral("group");
    return false;
}

QLabel* centredLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

QString filesSectionTitle(const AppLocalizations& l10n)
{
    // English says "Files"; the other languages use their word for one file.
    return l10n.localeName() == u"en" ? l10n.downloadsTitle() : l10n.downloadsKindOther();
}

// ---- list view ----

void ChatListView::mousePressEvent(QMouseEvent* event)
{
    // The base handler isn't called below, so focus is taken here; without it the keys handled in
    // keyPressEvent() wouldn't reach the list after a click.
    setFocus(Qt::MouseFocusReason);
    const QModelIndex index = indexAt(event->pos());
    if (event->button() == Qt::LeftButton && index.isValid() && onClick) onClick(index.row(), event->modifiers());
    // Accepted without QListView's own press handling, which would move its current index and
    // selection. The column's selection_ decides what a click selects.
    event->accept();
}

void ChatListView::keyPressEvent(QKeyEvent* event)
{
    // The column gets the first say. What it declines, such as the arrow keys, falls through to
    // QListView, which moves the current index that Space later opens.
    if (onKey && onKey(event)) {
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void ChatListView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid() && onMenu) onMenu(index.row(), event->globalPos());
    event->accept();
}

// ---- column ----

ChatListColumn::ChatListColumn(ProviderContainer& scope, AppRouter& router, QWidget* parent)
    : QWidget(parent), scope_(scope), router_(router)
{
    const AppLocalizations& l10n = appL10n();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* searchBox = new QWidget(this);
    auto* searchLayout = new QVBoxLayout(searchBox);
    searchLayout->setContentsMargins(16, 8, 16, 12);
    auto* searchRow = new QHBoxLayout;
    searchPill_ = new DesktopSearchField({.hint = l10n.chatSearchHint()}, searchBox);
    search_ = searchPill_->field();
    search_->setObjectName(QStringLiteral("chat-search"));
    searchRow->addWidget(searchPill_, 1);
    // The group dialog is made afresh each time the menu asks for it, whereas the friend page is
    // read from its provider once, here.
    auto* addGroup = new PlusActionsMenu({.createGroupPage = [this] { return new CreateGroupDialog(scope_); },
                                         .addFriendPage = scope_.read(addFriendPageProvider)},
                                        searchBox);
    addGroup->setObjectName(QStringLiteral("chat-create-group"));
    searchRow->addWidget(addGroup);
    // Sweep unread: shown from three conversations with unread messages.
    sweep_ = new QPushButton(QStringLiteral("\u2713"), searchBox);
    sweep_->setObjectName(QStringLiteral("chat-sweep-unread"));
    sweep_->setToolTip(l10n.chatSweepUnreadTooltip());
    sweep_->setAccessibleName(l10n.chatSweepUnreadTooltip());
    sweep_->setFixedSize(32, 32);
    sweep_->setFlat(true);
    sweep_->setStyleSheet(QStringLiteral("QPushButton { padding: 0; font-size: 20px; }"));
    // Stays hidden until the unread listener below reports at least three conversations.
    sweep_->hide();
    connect(sweep_, &QPushButton::clicked, this, &ChatListColumn::sweepUnread);
    searchRow->addWidget(sweep_);
    searchLayout->addLayout(searchRow);
    layout->addWidget(searchBox);

    // Holds one page per state: list, loading, error, empty guide and search message. rebuild()
    // switches by pointer, so the order in which they are added has no meaning.
    body_ = new QStackedWidget(this);
    layout->addWidget(body_, 1);

    list_ = new ChatListView(body_);
    list_->setObjectName(QStringLiteral("chat-list"));
    list_->setAccessibleName(l10n.chatDefaultSessionName());
    list_->setFrameShape(QFrame::NoFrame);
    // Qt's own selection is off because selection lives in selection_ and reaches the delegate as
    // row.selected and row.focused. Turning it on would give two selections that can disagree.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Headers, chats, hits and the footer share this list, so the view must not take the first
    // row's size for all of them.
    list_->setUniformItemSizes(false);
    list_->setFocusPolicy(Qt::StrongFocus);
    model_ = new ChatListModel(list_);
    list_->setModel(model_);
    // The palette is handed over as a function, so the delegate can ask for the one in force at
    // that moment instead of keeping an old reference.
    auto* delegate =
        new ChatListDelegate(*model_, [this]() -> const AppPalette& { return AppPaletteContext::palette(this); }, list_);
    delegate->setAvatarSource(scope_.read(networkImageCacheProvider), list_->viewport(),
                              [this] { return scope_.read(minimalAvatarProvider); });
    // Owned by the lambda given to the delegate below. The callback holds the viewport through a
    // QPointer because it may run after the view is gone, and it only asks for a repaint; the rows
    // stay as they are.
    auto groupPictures = std::make_shared<GroupPictures>(scope_, ChatListDelegate::kAvatarSize,
                                                         [viewport = QPointer<QWidget>(list_->viewport())] {
                                                             if (viewport) viewport->update();
                                                         });
    delegate->setGroupPictures([groupPictures](const QString& groupId, Brightness brightness, bool minimal) {
        return groupPictures->picture(groupId, brightness, minimal);
    });
    list_->setItemDelegate(delegate);
    list_->onClick = [this](int row, Qt::KeyboardModifiers m) { clicked(row, m); };
    list_->onMenu = [this](int row, QPoint at) { showMenu(row, at); };
    list_->onKey = [this](QKeyEvent* e) { return key(e); };
    body_->addWidget(list_);

    loadingView_ = centredLabel(QStringLiteral("\u2026"), body_);
    body_->addWidget(loadingView_);

    errorView_ = new QWidget(body_);
    auto* errorLayout = new QVBoxLayout(errorView_);
    errorLayout->addSpacing(120);
    errorLayout->addWidget(centredLabel(l10n.commonLoadFailed(), errorView_));
    auto* retry = new QPushButton(l10n.commonRetry(), errorView_);
    retry->setObjectName(QStringLiteral("chat-list-retry"));
    errorLayout->addWidget(retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    connect(retry, &QPushButton::clicked, this, [this] { scope_.read(chatListProvider.notifier)->load(); });
    body_->addWidget(errorView_);

    // The empty guide, with the way to register an agent.
    emptyGuide_ = new QWidget(body_);
    emptyGuide_->setObjectName(QStringLiteral("chat-list-empty-guide"));
    auto* guideLayout = new QVBoxLayout(emptyGuide_);
    guideLayout->setContentsMargins(40, 80, 40, 0);
    auto* bubble = centredLabel(QStringLiteral("\U0001F4AC"), emptyGuide_);
    QFont big = bubble->font();
    big.setPixelSize(64);
    bubble->setFont(big);
    guideLayout->addWidget(bubble);
    guideLayout->addSpacing(16);
    guideLayout->addWidget(centredLabel(l10n.chatListEmptyAgentPrompt(), emptyGuide_));
    guideLayout->addSpacing(16);
    auto* registerAgent = new QPushButton(l10n.agentRegister(), emptyGuide_);
    registerAgent->setObjectName(QStringLiteral("chat-list-register-agent"));
    guideLayout->addWidget(registerAgent, 0, Qt::AlignHCenter);
    connect(registerAgent, &QPushButton::clicked, this, [this] { openAgentRegistration(); });
    guideLayout->addStretch(1);
    emptyGuide_->setAccessibleName(l10n.chatListEmptyAgentPrompt());
    body_->addWidget(emptyGuide_);

    noResults_ = new QWidget(body_);
    auto* noResultsLayout = new QVBoxLayout(noResults_);
    noResultsText_ = centredLabel(QString(), noResults_);
    noResultsText_->setObjectName(QStringLiteral("chat-search-state"));
    noResultsLayout->addWidget(noResultsText_);
    body_->addWidget(noResults_);

    // Sits in the layout below the stack rather than over it. While hidden it takes no room, and
    // when shown it makes the list that much shorter.
    snack_ = new QLabel(this);
    snack_->setObjectName(QStringLiteral("chat-list-snack"));
    snack_->setAlignment(Qt::AlignCenter);
    snack_->setContentsMargins(12, 8, 12, 8);
    snack_->hide();
    layout->addWidget(snack_);

    connect(search_, &QLineEdit::textChanged, this, &ChatListColumn::onSearchText);
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { maybeLoadMore(); });

    // Each of these inputs decides which rows exist or how they look, so a change to one rebuilds
    // the whole list instead of patching single rows.
    subs_.push_back(scope_.listen(chatListProvider, [this](const ChatListState&) { rebuild(); }));
    subs_.push_back(
        scope_.listen(selectedChatProvider, [this](const std::optional<ChatSelection>&) { rebuild(); }));
    subs_.push_back(scope_.listen(blockedUserIdsProvider, [this](const QSet<QString>&) { rebuild(); }));
    subs_.push_back(scope_.listen(
        unreadChatCountProvider, [this](const int& unread) { sweep_->setVisible(unread >= 3); }, true));
    // A second tap on the chat tab scrolls the list to its top.
    subs_.push_back(scope_.listen(tabDoubleTapProvider, [this, seen = 0](const QHash<QString, int>& taps) mutable {
        // The map holds a counter per route. Comparing with the last value seen keeps a double tap
        // on another tab, which changes the same map, from scrolling this list.
        const int now = taps.value(app_paths::chat);
        if (now == seen) return;
        seen = now;
        scrollToTop();
    }));
    // Fills the rows from the state the providers already hold, without waiting for a first
    // change.
    rebuild();
    // The shell's Meta+F focuses this field while the column is on screen.
    scope_.read(chatSearchFocusProvider.notifier)->setState(QPointer<QObject>(search_));
}

ChatListColumn::~ChatListColumn()
{
    // Withdraws the search field only if it is still the registered one, so a column created later
    // keeps its own registration. search_ is still valid here, as child widgets are deleted after
    // this body has run.
    auto focus = scope_.read(chatSearchFocusProvider.notifier);
    if (focus->state() == search_) focus->setState(nullptr);
}

// isHidden() tells whether the label itself was hidden, not whether it is on screen, so the text
// is also reported while a parent of the label isn't shown.
QString ChatListColumn::snackText() const { return snack_->isVisible() || !snack_->isHidden() ? snack_->text() : QString(); }

void ChatListColumn::onSearchText(const QString& text)
{
    // The clear button follows the raw text, the search the trimmed one: typing two spaces shows
    // the button but keeps the normal list.
    searchPill_->setShowClear(!text.isEmpty());
    const QString next = text.trimmed().toLower();
    // Changes in case or outer spaces give the same query: going from "foo" to "Foo " keeps the
    // running search and its results.
    if (next == query_) return;
    query_ = next;
    // The old subscription must go before results_ is cleared and a new one starts, or a late
    // answer to the previous query could be shown under the new text.
    searchSub_.reset();
    results_.reset();
    if (!query_.isEmpty()) {
        searchSub_ = scope_.listen(
            chatSearchProvider(query_),
            [this](const AsyncValue<ChatSearchResults>& value) {
                results_ = value;
                rebuild();
            },
            true);
    }
    // Needed besides the rebuild in the listener: it brings the normal list back when the query
    // was emptied, and shows title matches before the message search has answered.
    rebuild();
}

QString ChatListColumn::nameOf(const Chat& chat) const
{
    // The user's remark for the peer is looked up by id. A chat without a peer passes an empty
    // remark.
    const QHash<QString, QString> remarks = scope_.read(searchFriendRemarksProvider);
    return chatDisplayName(chat, appL10n(), chat.peer ? remarks.value(chat.peer->id) : QString());
}

QList<Chat> ChatListColumn::rowsToShow(const ChatListState& list) const
{
    // Blocked peers are left out in both modes, but deleted chats are not treated alike: the
    // normal list drops every hidden chat, while a search drops only the purged ones. A hidden
    // chat can thus be found by title and reopened.
    const QSet<QString> blocked = scope_.read(blockedUserIdsProvider);
    QList<Chat> rows;
    if (query_.isEmpty()) {
        const QSet<QString> hidden(list.hiddenIds.begin(), list.hiddenIds.end());
        for (const Chat& chat : list.items)
            if (!hidden.contains(chat.id) && !chatPeerBlocked(chat, blocked)) rows.push_back(chat);
        return rows;
    }
    const QSet<QString> purged(list.purgedIds.begin(), list.purgedIds.end());
    const QHash<QString, QString> remarks = scope_.read(searchFriendRemarksProvider);
    for (const Chat& chat : list.items) {
        if (purged.contains(chat.id) || chatPeerBlocked(chat, blocked)) continue;
        if (matchesChatTitle(chat, query_, chat.peer ? remarks.value(chat.peer->id) : QString())) rows.push_back(chat);
    }
    return rows;
}

ChatListRow ChatListColumn::chatRow(const Chat& chat, const ChatListState& list, bool searchMode) const
{
    // Used for the plain list and for title matches. It combines the chat with list state, the
    // open selection, the draft and any pending question, so the delegate needs no provider for
    // these.
    const std::optional<ChatSelection> open = scope_.read(selectedChatProvider);
    ChatListRow row;
    row.kind = ChatListRow::Kind::chat;
    row.id = chat.id;
    row.title = nameOf(chat);
    // The peer's picture comes first; the chat's own is used when there is no peer or the peer has
    // none.
    row.avatarUrl = chat.peer && chat.peer->avatarUrl ? *chat.peer->avatarUrl : chat.avatarUrl;
    row.agent = chat.peer && chat.peer->isAgent();
    row.group = chat.type == u"group";
    // A time of 0 means no last message time is known, and the chat's update time stands in for
    // it.
    row.time = chatRowTimeLabel(appL10n(), chat.lastMessageEmittedAt != 0 ? chat.lastMessageEmittedAt : chat.updatedAt,
                                Clock::current().nowMs());
    row.open = open && open->sessionId == chat.id;
    // The open chat gets an empty draft, so its row shows the last message even while text is
    // being typed in its room.
    const QString draft = row.open ? QString() : scope_.read(chatComposerTextDraftProvider(chat.id));
    const bool pending = scope_.read(pendingAskOnRowProvider(PendingAskRow::of(chat)));
    const QString preview = chat.lastMessagePreview.isEmpty() ? appL10n().chatReplyPreviewEmpty() : chat.lastMessagePreview;
    // The mention mark needs unread messages too: mentionedMe with an unreadCount of 0 shows a
    // plain preview.
    row.preview = chatPreviewParts(preview, chat.mentionedMe && chat.unreadCount > 0, pending, draft);
    row.unread = chat.unreadCount;
    row.pinned = list.pinnedIds.contains(chat.id);
    row.muted = list.mutedIds.contains(chat.id);
    // Only set in a search, as the normal list has already dropped hidden chats. clicked() relies
    // on it to restore the chat before opening it.
    row.deletedMark = searchMode && list.hiddenIds.contains(chat.id);
    row.selected = selection_.contains(chat.id);
    row.focused = selection_.focused == chat.id;
    return row;
}

QList<ChatListRow> ChatListColumn::searchRows(const QList<Chat>& matching) const
{
    const AppLocalizations& l10n = appL10n();
    // Sections come in a fixed order: title matches, hits in the open chat (texts, then files),
    // text hits elsewhere, file hits elsewhere. A section without rows gets no header, so an empty
    // result means nothing was found at all, which rebuild() tests for.
    const ChatListState list = scope_.read(chatListProvider);
    QList<ChatListRow> rows;
    auto header = [&rows](const QString& title, bool accent = false) {
        ChatListRow h;
        h.kind = ChatListRow::Kind::header;
        h.id = QStringLiteral("header-") + title;
        h.title = title;
        h.accent = accent;
        rows.push_back(h);
    };
    if (!matching.isEmpty()) {
        header(l10n.chatSearchSectionTitles());
        for (const Chat& chat : matching) rows.push_back(chatRow(chat, list, true));
    }
    const ChatSearchResults* found = results_ ? results_->valueOrNull() : nullptr;
    // While the message search is loading or has no value, the title matches stand alone. Hits
    // from a value that is being reloaded are held back as well.
    if (!found || (results_ && results_->isLoading())) return rows;
    const std::optional<ChatSelection> open = scope_.read(selectedChatProvider);
    const std::optional<QString> openId = open ? std::optional<QString>(open->sessionId) : std::nullopt;
    auto hitRow = [&](const MessageHit& hit, bool file) {
        ChatListRow r;
        r.kind = ChatListRow::Kind::hit;
        // The prefix keeps the two rows apart when one message is both a text hit and a file hit.
        // clicked() cuts it off again to get the message id.
        r.id = (file ? QStringLiteral("file:") : QStringLiteral("text:")) + hit.message.id;
        r.chatId = hit.message.chatId;
        // A hit may belong to a conversation that isn't in the loaded list; it then carries the
        // default name but can still be opened through chatId.
        const Chat* chat = list.find(hit.message.chatId);
        r.title = chat ? nameOf(*chat) : l10n.chatDefaultSessionName();
        r.time = chatRowTimeLabel(l10n, hit.message.emittedAt, Clock::current().nowMs());
        r.preview.text = hit.matchedText;
        r.fileHit = file;
        r.query = query_;
        return r;
    };
    const PartitionedHits texts = partitionHitsByConversation(found->messages, openId);
    const PartitionedHits files = partitionHitsByConversation(found->files, openId);
    if (!texts.current.isEmpty() || !files.current.isEmpty()) {
        header(l10n.chatSearchSectionCurrent(), true);
        for (const MessageHit& h : texts.current) rows.push_back(hitRow(h, false));
        for (const MessageHit& h : files.current) rows.push_back(hitRow(h, true));
    }
    if (!texts.rest.isEmpty()) {
        header(l10n.chatSearchSectionText());
        for (const MessageHit& h : texts.rest) rows.push_back(hitRow(h, false));
    }
    if (!files.rest.isEmpty()) {
        header(filesSectionTitle(l10n));
        for (const MessageHit& h : files.rest) rows.push_back(hitRow(h, true));
    }
    return rows;
}

void ChatListColumn::rebuild()
{
    // Counts the runs of this method.
    ++rebuilds_;
    const AppLocalizations& l10n = appL10n();
    const ChatListState list = scope_.read(chatListProvider);
    const QList<Chat> shown = rowsToShow(list);
    // Holds the chats alone, in display order, without headers, hits or footer. Range selection
    // and select all work on this list, so a hit or header can't end up in the selection. During a
    // search it contains the title matches.
    shownIds_.clear();
    for (const Chat& chat : shown) shownIds_.push_back(chat.id);

    QList<ChatListRow> rows;
    if (!query_.isEmpty()) {
        rows = searchRows(shown);
        if (rows.isEmpty()) {
            // An error counts only when there is no value to fall back on, and it is tested before
            // waiting. With neither an error nor a pending search, the text says that nothing
            // matched.
            const bool failed = results_ && results_->hasError() && !results_->hasValue();
            const bool waiting = !results_ || (results_->isLoading() && !results_->hasValue());
            noResultsText_->setText(failed ? l10n.commonLoadFailed()
                                    : waiting ? QStringLiteral("\u2026")
                                              : l10n.chatNoMatchingConversations());
            body_->setCurrentWidget(noResults_);
            // The list page is hidden now, so its old rows are dropped; otherwise they would stay
            // in the model under a query they don't belong to.
            model_->setRows({});
            return;
        }
    } else if (list.items.isEmpty()) {
        // Loading wins over an error, and an error over the guide. The test is on the unfiltered
        // items: if chats exist but all are hidden or blocked, the list page stays, where the
        // entry to the deleted ones can appear.
        body_->setCurrentWidget(list.loading ? loadingView_ : list.error ? errorView_ : emptyGuide_);
        model_->setRows({});
        return;
    } else {
        for (const Chat& chat : shown) rows.push_back(chatRow(chat, list, false));
        // loadingMore is tested too, so the footer stays in place while a page is being fetched,
        // with an ellipsis instead of its label.
        if (list.hasMore || list.loadingMore) {
            ChatListRow footer;
            footer.kind = ChatListRow::Kind::footer;
            footer.id = QStringLiteral("footer");
            footer.loading = list.loadingMore;
            footer.title = list.loadingMore ? QStringLiteral("\u2026") : l10n.chatLoadMore();
            rows.push_back(footer);
        }
        if (!list.deletedChats().isEmpty()) {
            ChatListRow entry;
            entry.kind = ChatListRow::Kind::deletedEntry;
            entry.id = QStringLiteral("deleted-chats-entry");
            entry.title = l10n.chatDeletedConversationsEntry();
            rows.push_back(entry);
        }
    }
    body_->setCurrentWidget(list_);
    model_->setRows(std::move(rows));
}

void ChatListColumn::setSelection(ChatRowSelection next)
{
    // An unchanged selection skips the rebuild, for example when Escape is pressed with nothing
    // selected.
    if (next == selection_) return;
    selection_ = std::move(next);
    rebuild();
}

void ChatListColumn::open(const Chat* chat, const QString& chatId, const std::optional<QString>& messageId)
{
    // chat may be null for a hit outside the loaded list. The selection then has the default name,
    // no peer and both flags false, but still the right conversation id.
    ChatSelection s;
    s.sessionId = chatId;
    s.name = chat ? nameOf(*chat) : appL10n().chatDefaultSessionName();
    s.isAgent = chat && chat->peer && chat->peer->isAgent();
    s.isGroup = chat && chat->type == u"group";
    if (chat && chat->peer && !chat->peer->id.isEmpty()) s.peerId = chat->peer->id;
    s.messageId = messageId;
    const QWidget* top = window();
    // The width of the whole window counts, not the column's. From kWideLayoutMinWidth on, setting
    // the provider is enough, as the pane listens to it; below that the room is pushed as a page
    // of its own.
    if (top && top->width() >= kWideLayoutMinWidth) {
        scope_.read(selectedChatProvider.notifier)->setState(s);
        return;
    }
    router_.push(chatRoomLocation(s));
}

void ChatListColumn::clicked(int index, Qt::KeyboardModifiers modifiers)
{
    // Kept as a copy, because setSelection() below rebuilds the model and replaces its rows while
    // this one is still needed.
    const ChatListRow row = model_->at(index);
    if (row.kind == ChatListRow::Kind::deletedEntry) {
        openDeletedChats();
        return;
    }
    const ChatListState list = scope_.read(chatListProvider);
    if (row.kind == ChatListRow::Kind::hit) {
        // Takes everything after the first colon, so an id that itself contains colons stays
        // whole: "file:a:b" gives "a:b".
        open(list.find(row.chatId), row.chatId, row.id.section(QChar(u':'), 1));
        return;
    }
    if (row.kind != ChatListRow::Kind::chat) return;
    // The logo key belongs to the desktop on GNOME and KDE: Ctrl does what Meta does.
    const ChatClickKind kind = modifiers & Qt::ShiftModifier                                ? ChatClickKind::extend
                               : modifiers & (Qt::ControlModifier | Qt::MetaModifier)     ? ChatClickKind::toggle
                                                                                          : ChatClickKind::plain;
    // Works out the new selection and whether to open the chat, without side effects on the
    // column. shownIds_ supplies the order over which a Shift click extends.
    const ChatRowClick click = clickChatRow(selection_, row.id, kind, shownIds_);
    setSelection(click.selection);
    if (!click.open) return;
    // A deleted chat found by search is taken out of hiding before it opens, so it is also back in
    // the normal list.
    if (row.deletedMark) fireAndForget("chats.restore", scope_.read(chatListProvider.notifier)->unhideChat(row.id));
    open(list.find(row.id), row.id);
}

bool ChatListColumn::key(QKeyEvent* event)
{
    // The keypad flag is dropped, so Enter or Delete on the keypad counts as a plain key.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool plain = mods == Qt::NoModifier;
    // An exact comparison: Ctrl+A or Meta+A selects all, but Ctrl+Shift+A does not and goes on to
    // the view.
    if (event->key() == Qt::Key_A && (mods == Qt::ControlModifier || mods == Qt::MetaModifier)) {
        selectAll();
        return true;
    }
    if (!plain) return false;
    switch (event->key()) {
    case Qt::Key_Delete:
    // The key is consumed even when nothing is selected; bulkDelete() then returns at once.
    case Qt::Key_Backspace: bulkDelete(); return true;
    case Qt::Key_Escape: clearSelection(); return true;
    case Qt::Key_Return:
    // Swallowed on purpose of the return value: true keeps QListView from acting on Enter as well.
    // Space is the key that opens a row.
    case Qt::Key_Enter: return true;
    case Qt::Key_Space: {
        // The keyboard's way to open the row the arrows reached.
        const QModelIndex current = list_->currentIndex();
        if (current.isValid()) clicked(current.row(), Qt::NoModifier);
        return true;
    }
    default: return false;
    }
}

void ChatListColumn::selectAll()
{
    if (shownIds_.isEmpty()) return;
    // The open chat is closed first, so the pane shows its placeholder while the whole list is
    // selected.
    scope_.read(selectedChatProvider.notifier)->setState(std::nullopt);
    setSelection(selectAllChatRows(selection_, shownIds_));
}

void ChatListColumn::clearSelection() { setSelection(clearedChatRows()); }

void ChatListColumn::bulkDelete()
{
    // A copy taken up front: it drives the loop, the test for the open chat and the count in the
    // message, whatever happens to selection_ meanwhile.
    const QList<QString> ids = selection_.selected;
    if (ids.isEmpty()) return;
    auto notifier = scope_.read(chatListProvider.notifier);
    // The hides are started one after another without waiting for any of them, so the number shown
    // below is the number requested.
    for (const QString& id : ids) fireAndForget("chats.bulk_delete", notifier->hideChat(id));
    ChatRowSelection next = selection_;
    next.selected.clear();
    next.focused.reset();
    const std::optional<ChatSelection> open = scope_.read(selectedChatProvider);
    // If the open chat is among the deleted ones, its room is closed too; otherwise the pane keeps
    // what it shows.
    if (open && ids.contains(open->sessionId)) scope_.read(selectedChatProvider.notifier)->setState(std::nullopt);
    setSelection(next);
    showSnack(appL10n().chatDeletedCount(int(ids.size())));
}

void ChatListColumn::showMenu(int index, QPoint globalPos)
{
    const ChatListRow row = model_->at(index);
    if (row.kind != ChatListRow::Kind::chat) return;
    const AppLocalizations& l10n = appL10n();
    auto notifier = scope_.read(chatListProvider.notifier);
    // The menu entries run later, when the rows may have been rebuilt. They therefore capture the
    // id, the name and the notifier by value and not the row index.
    const QString id = row.id;
    QList<ContextMenuItem> items;
    // Offered only when the clicked row is part of the selection. With three rows selected, a
    // right click on one of them offers to delete three, while a right click on a fourth gives the
    // menu for that row alone.
    if (!selection_.selected.isEmpty() && selection_.contains(id)) {
        items.append({.label = l10n.chatBulkDeleteCount(int(selection_.selected.size())), .onTap = [this] { bulkDelete(); }});
        items.append(ContextMenuItem::divider());
    }
    items.append({.label = row.pinned ? l10n.chatUnpin() : l10n.chatPin(),
                  .onTap = [notifier, id] { fireAndForget("chats.pin", notifier->togglePin(id)); }});
    items.append({.label = row.muted ? l10n.chatUnmute() : l10n.chatMute(),
                  .onTap = [notifier, id] { fireAndForget("chats.mute", notifier->toggleMute(id)); }});
    const QString name = row.title;
    // Through the kit's copy: a held clipboard is retried, then said so.
    items.append({.label = l10n.contactsCopyName(), .onTap = [this, name] {
                      // The coroutine lambda captures nothing and takes its data as parameters.
                      // Parameters are copied into the coroutine's frame, whereas captures would
                      // vanish with the temporary lambda at the first suspension.
                      fireAndForget("chats.copy_name", [](QWidget* context, QString text) -> Task<void> {
                          co_await copyTextResiliently(context, std::move(text));
                      }(this, name));
                  }});
    if (chatListIsGroupRow(scope_.read(chatListProvider), id))
        items.append({.label = l10n.chatViewProfile(), .onTap = [this, id, name] {
                          ConversationDetailOpener open = scope_.read(conversationDetailOpenerProvider);
                          fireAndForget("chats.view_details", open({this, id, true, {}, name}));
                      }});
    // Closed while a history transfer, an export or an import runs.
    items.append({.label = l10n.chatExportChats(),
                  .icon = kitIcon(KitIcon::archive),
                  .onTap = [this, id] { scope_.read(archiveExportOpenerProvider)(this, id); },
                  .enabled = !scope_.read(archiveBusyKindProvider) && scope_.read(archiveExportOpenerProvider)});
    items.append(ContextMenuItem::divider());
    items.append({.label = l10n.chatDeleteConversation(),
                  .onTap =
                      [this, notifier, id] {
                          fireAndForget("chats.delete", notifier->hideChat(id));
                          showSnack(appL10n().chatConversationDeleted());
                      },
                  .destructive = true});
    fireAndForget("chats.row_menu", showDesktopContextMenu(this, QPointF(globalPos), std::move(items)));
}

void ChatListColumn::sweepUnread()
{
    // Read at the click, so the question and its threshold use the number the user saw, even if it
    // changes while the dialog is open.
    const int count = scope_.read(unreadChatCountProvider);
    // Values again go in as parameters to outlive the suspensions. The notifier is held by a
    // shared pointer, the column by a QPointer, as the column can be destroyed while the dialog or
    // the request is pending.
    fireAndForget("chats.sweep", [](std::shared_ptr<ChatListNotifier> list, QPointer<ChatListColumn> self, int count) -> Task<void> {
        const AppLocalizations& l10n = appL10n();
        // Many chats at once are asked about first.
        if (count > 5) {
            // With three to five conversations the sweep starts straight away; from six on it
            // waits for this answer.
            const bool sure = co_await showAppConfirmDialog(self, l10n.chatSweepUnreadTooltip(), l10n.chatSweepUnreadConfirm(count),
                                                            l10n.chatSweepUnreadConfirmAction());
            // If the column has gone while the dialog was open, nothing is marked as read, even
            // after a yes.
            if (!sure || !self) co_return;
        }
        co_await list->markAllRead();
        // Tested again, since the column may also have gone during markAllRead().
        if (self) self->showSnack(appL10n().chatSweepUnreadDone());
    }(scope_.read(chatListProvider.notifier), QPointer<ChatListColumn>(this), count));
}

void ChatListColumn::showSnack(const QString& text)
{
    // Colours are set at each call, so a message follows the palette in force when it appears.
    const AppPalette& pal = AppPaletteContext::palette(this);
    snack_->setStyleSheet(QStringLiteral("background:%1;color:%2;border-radius:8px;")
                              .arg(pal.snackBackground().name(), pal.snackText().name()));
    snack_->setText(text);
    snack_->show();
    // The timer may fire after the label has been destroyed, hence the QPointer instead of a
    // captured this.
    snackTimer_ = Clock::current().schedule(kSnackMs, [snack = QPointer<QLabel>(snack_)] {
        if (snack) snack->hide();
    });
}

void ChatListColumn::maybeLoadMore()
{
    QScrollBar* bar = list_->verticalScrollBar();
    // With a maximum of 1000, position 800 leaves exactly 200 and does nothing, while 801 leaves
    // 199 and goes on to load.
    if (bar->maximum() - bar->value() >= kLoadMoreDistance) return;
    const ChatListState list = scope_.read(chatListProvider);
    // This runs on each scroll step, so without the loadingMore test one pass near the end would
    // ask for the next page many times.
    if (!list.hasMore || list.loadingMore) return;
    fireAndForget("chats.load_more", scope_.read(chatListProvider.notifier)->loadMore());
}

void ChatListColumn::scrollToTop()
{
    auto* animation = new QPropertyAnimation(list_->verticalScrollBar(), "value", this);
    animation->setDuration(320);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // No start value is set, so the animation begins at the current scroll position.
    animation->setEndValue(0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ChatListColumn::openAgentRegistration()
{
    // The port may come without this function, in which case the button does nothing.
    if (const AgentPairingPort port = scope_.read(agentPairingPortProvider); port.openCreateAgent) port.openCreateAgent(this);
}

void ChatListColumn::openDeletedChats()
{
    auto* dialog = new DeletedChatsDialog(scope_, this);
    // open() returns at once, so the dialog can't be deleted here; it deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// ---- pane ----

ChatDetailPane::ChatDetailPane(ProviderContainer& scope, QWidget* parent) : QWidget(parent), scope_(scope)
{
    setObjectName(QStringLiteral("chat-detail-pane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = centredLabel(QString(), this);
    layout->addWidget(label_);
    sub_ = scope.listen(
        selectedChatProvider, [this](const std::optional<ChatSelection>& s) { showSelection(s); }, true);
}

// The room's name is taken from the last selection; without a room the answer is the placeholder
// text.
QString ChatDetailPane::shownText() const { return room_ ? shownName_ : label_->text(); }

TranscriptPane* ChatDetailPane::transcript() const { return room_ ? room_->transcript() : nullptr; }

void ChatDetailPane::showSelection(const std::optional<ChatSelection>& selection)
{
    if (selection) shownName_ = selection->name;
    // Keyed by the conversation: another one gets a fresh room.
    const bool same = selection && room_ && room_->args().sessionId == selection->sessionId;
    if (same) {
        // Selecting the open conversation again, for instance through a search hit with another
        // messageId, passes the new arguments to the existing room instead of building a new one.
        room_->updateArgs(ChatRoomArgs::fromSelection(*selection, true));
        return;
    }
    if (room_) {
        // Deleted later, so that a call still running inside the old room can finish. The pointer
        // is cleared right away, which keeps transcript() and shownText() from using the outgoing
        // room.
        room_->deleteLater();
        room_ = nullptr;
    }
    // The placeholder and a room exclude each other: the label is visible only when nothing is
    // selected.
    label_->setVisible(!selection);
    label_->setText(appL10n().chatDetailEmptyPlaceholder());
    if (!selection) return;
    room_ = new ChatRoomPage(scope_, nullptr, ChatRoomArgs::fromSelection(*selection, true), this);
    // Each new room needs its own composer, so this belongs wherever a room is created here.
    attachDesktopComposer(*room_, scope_);
    layout()->addWidget(room_);
}

// ---- page ----

ChatListPageDesktop::ChatListPageDesktop(ProviderContainer& scope, AppRouter& router, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chat-list-page"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The column alone receives the router, since it decides between the pane and a pushed page.
    column_ = new ChatListColumn(scope, router, this);
    // The list keeps its width at any window size; the pane, with the only stretch factor, takes
    // all the rest.
    column_->setFixedWidth(340);
    pane_ = new ChatDetailPane(scope, this);
    layout->addWidget(column_);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    layout->addWidget(line);
    layout->addWidget(pane_, 1);
}
