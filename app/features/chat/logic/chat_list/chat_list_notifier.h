#pragma once
// The conversation list of the signed-in user: hydrated from the local cache, then paged from
// the service and merged; moved by incoming messages, read marks and the local sets; written
// back to the cache. The realtime hub reaches it as its ChatListPort.
//
//   auto list = ChatListNotifier::create(std::move(deps));   // starts both hydrates
//   co_await list->load();
//   co_await list->markChatRead(chatId);                       // "message.read", throttled

#include "app/core/models/fragment.h"
#include "app/core/models/user_profile.h"
#include "app/core/network/hub/chat_list_port.h"
#include "app/core/network/hub/ws_send_api.h"
#include "app/features/chat/logic/chat_list/chat_list_state.h"
#include "app/features/chat/logic/chat_list/chat_local_sets.h"
#include "app/core/db/caches/chat_cursor_repository.h"
#include "app/features/chat/data/chat_repository.h"
#include "app/core/db/caches/chat_list_cache_repository.h"
#include "platform/async/completer.h"
#include "platform/time/clock.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// What the list is built over; every member may be absent, and the steps needing it are skipped.
struct ChatListDeps {
    std::shared_ptr<ChatRepository> chats;
    std::shared_ptr<ChatCursorRepository> cursors;
    std::shared_ptr<ChatListCacheRepository> cache;
    std::function<QString()> ownUserId; // read at every call; empty while signed out
    std::shared_ptr<ChatLocalPrefs> prefs;
    std::function<void(const QString& userId)> invalidateProfile;
    std::function<std::optional<SessionPeer>(const QString& userId)> peekPeer;
    std::function<Task<void>(QString chatId)> purgeMessages;
    std::function<void(const QString& chatId)> clearAgentQuestions;
    std::shared_ptr<WsSendApi> ws;
    ChatPrefsSyncRepositories prefsSync;
    // Resolves once the user's database is open (or failed to open); absent: nothing to wait for.
    std::function<Task<void>()> storeSettled;
};

class ChatListNotifier : public StateNotifier<ChatListState>,
                         public ChatListPort,
                         public ChatLocalSetsHost,
                         public std::enable_shared_from_this<ChatListNotifier> {
public:
    static constexpr int64_t kReadThrottleMs = 2000;
    static constexpr int64_t kGoneConversationCode = 19001;

    // Builds the notifier and starts, unawaited, the hydrate of the local sets and of the cache.
    static std::shared_ptr<ChatListNotifier> create(ChatListDeps deps);
    ~ChatListNotifier() override;

    // Loading and rows.
    void load() override { startLoad(); }
    Task<void> loadFirstPage();
    Task<void> loadMore();
    Task<void> refreshChatMetadata(QString chatId) override;
    void removeChat(const QString& chatId) override;
    static QList<Chat> sortByPinThenLastMessage(QList<Chat> rows, const ChatIdSet& pinnedIds);
    // A page's rows with unread counts, mention flags, last times and previews from the database.
    Task<QList<Chat>> seedUnread(QList<Chat> rows);

    // Incoming messages and unread counts.
    Task<void> onIncomingMessage(QString chatId, int64_t emittedAtMs, QString preview, QString senderId,
                                 std::vector<MentionFragment> mentions, std::optional<QString> chatType,
                                 bool isReplay) override;
    Task<void> onReplayDone() override;
    Task<void> recomputeAfterRecall(QString chatId);
    Task<void> recomputePreviews();
    void setLastMessage(const QString& chatId, int64_t emittedAtMs, const QString& preview);
    void ensureChatPresent(const QString& chatId, const std::optional<QString>& peerId = std::nullopt,
                           const QString& name = {}, bool isAgent = false);
    Task<void> reconcileGroupMembership(QString chatId) override;
    std::optional<QString> findChatIdByPeer(const QString& peerId) const;

    // Read marks.
    Task<void> markChatRead(QString chatId) override;
    Task<void> markAllRead();
    Task<void> applyRemoteRead(QString chatId, int64_t lastReadMs) override;
    void resyncReadsOnReconnect() override;

    // Local sets.
    Task<void> togglePin(QString chatId);
    Task<void> toggleMute(QString chatId);
    Task<void> hideChat(QString chatId);
    Task<void> unhideChat(QString chatId);
    Task<bool> purgeChat(QString chatId);
    Task<int> purgeDeletedChats();
    void markChatDeleted(const QString& chatId) override;

    // What the hub reads.
    QSet<QString> mutedIds() const override;
    QSet<QString> deletedChatIds() const override;
    QString conversationTitle(const QString& chatId) const override;

    // ChatLocalSetsHost
    QString ownUserId() const override;
    bool mounted() const override { return *alive_; }
    ChatLocalSets localSets() const override;
    void setLocalSets(ChatLocalSets sets, bool reorderItems) override;
    void clearAgentQuestions(const QString& chatId) override;
    Task<void> purgeMessages(QString chatId) override;
    void clearPurgedRow(const QString& chatId) override;
    QList<QString> deletedChats() const override;

    // Tests: how many chats are inside their throttle window.
    int readWindowsOpen() const { return static_cast<int>(readTimers_.size()); }

protected:
    void dispose() override;

private:
    explicit ChatListNotifier(ChatListDeps deps);

    bool live() const { return *alive_; }
    void startLoad();
    Task<void> hydrateFromCache();
    Task<void> hydrateRows();
    static QList<Chat> mergeFreshPage(const QList<Chat>& current, const QList<Chat>& fresh);
    // How far the pages of one paging run have been read.
    struct PageReach {
        QSet<QString> seen;
        bool reachedEnd = false;
        std::optional<int64_t> oldestUpdatedAt; // of the first page; none when it was empty
    };
    // Rows the pages show to be gone: not on any page read, not hidden, unchanged since asked,
    // and either the end was reached or the row is not older than the first page's oldest.
    static QSet<QString> goneRows(const QList<Chat>& current, const PageReach& reach,
                                  const QHash<QString, Chat>& asked, const ChatIdSet& hiddenIds);
    static QList<Chat> dedupById(const QList<Chat>& rows);
    void invalidateProfilesFor(const QList<Chat>& rows);
    void persistAll(const QList<Chat>& rows);
    Task<void> backfillPeerlessDirectRows();
    void replaceRow(const Chat& row, bool reorder);
    QList<Chat> ordered(QList<Chat> rows) const { return sortByPinThenLastMessage(std::move(rows), state().pinnedIds); }
    bool isOrdered(const QList<Chat>& rows) const;
    void cacheUpsert(const Chat& row, const char* failure);

    void emitReadUplink(const QString& chatId, int64_t mark);
    bool sendReadFrame(const QString& chatId, int64_t mark);
    void readWindowClosed(const QString& chatId);

    // Runs a task with the notifier kept alive until it ends.
    void spawn(const char* tag, Task<void> task);

    ChatListDeps deps_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<ChatLocalSetsController> sets_;
    QSet<QString> replayTouched_;
    QSet<QString> backfilled_;
    QSet<QString> pagedIds_; // ids on the pages read since the last first page
    Completer<void> hydrated_;
    std::map<QString, TimerHandle> readTimers_;
    // Insertion order matters for the re-send after a reconnect.
    QList<QString> pendingOrder_;
    QHash<QString, int64_t> pendingMarks_;
    QHash<QString, int64_t> sentMarks_;
};
