#pragma once
// The conversation list's five local sets and their sync with the service: pin, mute, hide,
// unhide, the service's deletion and its reversal, purging, and the start-up hydrate that
// merges pinned, hidden and muted with the service's sets. The list owns the state; it lends
// it to this controller through ChatLocalSetsHost.
//
//   ChatLocalSetsController sets(host, prefs, {pinnedRepo, hiddenRepo, mutedRepo});
//   fireAndForget("chats.hydrate", sets.hydrateLocalPrefs());
//   co_await sets.togglePin(chatId);
//
// The start-up merge only adds, so a removal the service did not take would come back from
// the service's set; such removals are kept per user and sent again by the next merge.

#include "app/core/providers/preferences/chat_local_prefs.h"
#include "app/features/chat/data/conv_prefs_sync_repository.h"

#include <QString>

#include <array>
#include <memory>
#include <string>

struct ChatLocalSets {
    ChatIdSet pinnedIds;
    ChatIdSet hiddenIds;
    ChatIdSet mutedIds;
    ChatIdSet deletedChatIds; // at most kMaxDeletedIds, oldest first
    ChatIdSet purgedIds;

    static constexpr int kMaxDeletedIds = 1000;
    bool operator==(const ChatLocalSets&) const = default;
};

// What the conversation list lends the set operations.
class ChatLocalSetsHost {
public:
    virtual ~ChatLocalSetsHost() = default;

    virtual QString ownUserId() const = 0;
    // False once the list is disposed: operations end quietly after their next wait.
    virtual bool mounted() const = 0;
    virtual ChatLocalSets localSets() const = 0;
    // State copy with the sets; with reorderItems the rows are put in order with the pinned set.
    virtual void setLocalSets(ChatLocalSets sets, bool reorderItems) = 0;
    virtual void clearAgentQuestions(const QString& chatId) = 0;
    // Deletes every stored message of the chat.
    virtual Task<void> purgeMessages(QString chatId) = 0;
    // Drops the row from the list and the cache.
    virtual void removeChat(const QString& chatId) = 0;
    // A listed row loses its unread count, preview and mention mark, and is cached again.
    virtual void clearPurgedRow(const QString& chatId) = 0;
    // Hidden, not purged, in list order.
    virtual QList<QString> deletedChats() const = 0;
};

// The service's copies of three sets; any may be absent, and that set then stays local.
struct ChatPrefsSyncRepositories {
    std::shared_ptr<ConvPrefsSyncRepository> pinned;
    std::shared_ptr<ConvPrefsSyncRepository> hidden;
    std::shared_ptr<ConvPrefsSyncRepository> muted;
};

class ChatLocalSetsController {
public:
    ChatLocalSetsController(ChatLocalSetsHost& host, std::shared_ptr<ChatLocalPrefs> prefs,
                            ChatPrefsSyncRepositories repositories);
    ~ChatLocalSetsController();
    ChatLocalSetsController(const ChatLocalSetsController&) = delete;
    ChatLocalSetsController& operator=(const ChatLocalSetsController&) = delete;

    Task<void> hydrateLocalPrefs();

    Task<void> togglePin(QString chatId);
    Task<void> toggleMute(QString chatId);
    Task<void> hideChat(QString chatId);
    Task<void> unhideChat(QString chatId);
    Task<void> markChatDeleted(QString chatId);
    Task<void> undeleteChat(QString chatId);
    // True when it purged: only a hidden chat not yet purged.
    Task<bool> purgeChat(QString chatId);
    // Purges every deleted chat (hidden, not purged); the number purged.
    Task<int> purgeDeletedChats();

    // Delta pushes sent and not yet answered.
    int pushesInFlight() const { return pushesInFlight_; }

private:
    enum class Kind { pinned, hidden, muted };
    // One set that the service also keeps.
    struct Synced {
        std::shared_ptr<ConvPrefsSyncRepository> repository;
        const char* prefix;
        const char* name;
        ChatIdSet unsyncedRemovals;
    };

    Synced& synced(Kind kind) { return synced_[static_cast<int>(kind)]; }
    static ChatIdSet& setOf(ChatLocalSets& sets, Kind kind);
    bool live(const std::shared_ptr<bool>& alive) const;

    Task<void> syncMerge(Kind kind, QString userId, ChatIdSet loaded);
    void pushPrefDelta(Kind kind, const QString& chatId, bool add);
    static Task<void> pushDelta(ChatLocalSetsController* self, std::shared_ptr<bool> alive, Kind kind,
                                std::shared_ptr<ConvPrefsSyncRepository> repository, QString chatId, bool add);
    Task<void> saveUnsynced(Kind kind, QString userId);
    Task<void> persist(Kind kind, QString userId, ChatIdSet ids);
    Task<int> purgeChats(QList<QString> ids);
    static Task<void> logFailure(Task<void> task, std::string what);

    ChatLocalSetsHost& host_;
    std::shared_ptr<ChatLocalPrefs> prefs_;
    std::array<Synced, 3> synced_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int pushesInFlight_ = 0;
};
