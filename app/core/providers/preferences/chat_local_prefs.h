#pragma once
// The user's five local conversation sets (pinned, hidden, muted, deleted, purged), stored
// per user as text lists in insertion order. Loads never fail (a missing or unreadable key is
// an empty set); failed saves are logged and dropped.

#include "platform/async/task.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <memory>

// An insertion-ordered set of ids is a duplicate-free QList.
using ChatIdSet = QList<QString>;

class ChatLocalPrefs {
public:
    virtual ~ChatLocalPrefs() = default;

    virtual Task<ChatIdSet> loadPinned(QString userId) = 0;
    virtual Task<ChatIdSet> loadHidden(QString userId) = 0;
    virtual Task<ChatIdSet> loadMuted(QString userId) = 0;
    virtual Task<ChatIdSet> loadDeleted(QString userId) = 0;
    virtual Task<ChatIdSet> loadPurged(QString userId) = 0;
    virtual Task<void> setPinned(QString userId, ChatIdSet ids) = 0;
    virtual Task<void> setHidden(QString userId, ChatIdSet ids) = 0;
    virtual Task<void> setMuted(QString userId, ChatIdSet ids) = 0;
    virtual Task<void> setDeleted(QString userId, ChatIdSet ids) = 0;
    virtual Task<void> setPurged(QString userId, ChatIdSet ids) = 0;

    // Removals of pinned, hidden and muted ids that the service has not taken yet, kept so
    // that the next start-up merge sends them instead of taking the ids back.
    virtual Task<ChatIdSet> loadUnsyncedRemovals(QString prefix, QString userId) = 0;
    virtual Task<void> setUnsyncedRemovals(QString prefix, QString userId, ChatIdSet ids) = 0;
};

class SharedPreferencesChatLocalPrefs : public ChatLocalPrefs {
public:
    static constexpr const char* kPinnedPrefix = "chat_pinned_ids:";
    static constexpr const char* kHiddenPrefix = "chat_hidden_ids:";
    static constexpr const char* kMutedPrefix = "chat_muted_ids:";
    static constexpr const char* kDeletedPrefix = "chat_deleted_ids:";
    static constexpr const char* kPurgedPrefix = "chat_purged_ids:";
    // Appended to a set's prefix for its unsynced removals: "chat_pinned_ids_unsynced_removals:".
    static constexpr const char* kUnsyncedSuffix = "_unsynced_removals:";

    explicit SharedPreferencesChatLocalPrefs(std::shared_ptr<PreferenceStore> store) : store_(std::move(store)) {}

    Task<ChatIdSet> loadPinned(QString userId) override { return load(kPinnedPrefix, userId); }
    Task<ChatIdSet> loadHidden(QString userId) override { return load(kHiddenPrefix, userId); }
    Task<ChatIdSet> loadMuted(QString userId) override { return load(kMutedPrefix, userId); }
    Task<ChatIdSet> loadDeleted(QString userId) override { return load(kDeletedPrefix, userId); }
    Task<ChatIdSet> loadPurged(QString userId) override { return load(kPurgedPrefix, userId); }
    Task<void> setPinned(QString userId, ChatIdSet ids) override { return save(kPinnedPrefix, userId, ids); }
    Task<void> setHidden(QString userId, ChatIdSet ids) override { return save(kHiddenPrefix, userId, ids); }
    Task<void> setMuted(QString userId, ChatIdSet ids) override { return save(kMutedPrefix, userId, ids); }
    Task<void> setDeleted(QString userId, ChatIdSet ids) override { return save(kDeletedPrefix, userId, ids); }
    Task<void> setPurged(QString userId, ChatIdSet ids) override { return save(kPurgedPrefix, userId, ids); }

    Task<ChatIdSet> loadUnsyncedRemovals(QString prefix, QString userId) override;
    Task<void> setUnsyncedRemovals(QString prefix, QString userId, ChatIdSet ids) override;

    static QString unsyncedKey(const QString& prefix, const QString& userId);

private:
    Task<ChatIdSet> load(QString prefix, QString userId);
    Task<void> save(QString prefix, QString userId, ChatIdSet ids);
    Task<ChatIdSet> loadKey(QString key);
    Task<void> saveKey(QString key, ChatIdSet ids);

    std::shared_ptr<PreferenceStore> store_;
};

extern const Provider<std::shared_ptr<ChatLocalPrefs>> chatLocalPrefsProvider;
