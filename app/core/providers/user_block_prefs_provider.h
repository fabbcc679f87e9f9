#pragma once
// The signed-in user's blocked users: kept on the device per user and merged once per
// session with the set the service keeps, so blocks made elsewhere arrive and blocks made
// here reach the service. Unblocks the service has not confirmed are kept per user and sent
// again at the next merge, so a failed unblock is not undone by the service's copy.

#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/state/state.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class ApiClient;
class PreferenceStore;

struct UserBlockPrefsState {
    QSet<QString> blockedIds;
    bool isBlocked(const QString& userId) const { return blockedIds.contains(userId); }
    bool operator==(const UserBlockPrefsState&) const = default;
};

// Storage of the blocked set, and of the unblocks still owed to the service, per own user.
class UserBlockPrefs {
public:
    virtual ~UserBlockPrefs() = default;
    virtual QSet<QString> loadBlocked(const QString& ownUserId) = 0;
    virtual void setBlocked(const QString& ownUserId, const QSet<QString>& ids) = 0;
    virtual QSet<QString> loadPendingUnblocks(const QString& ownUserId) = 0;
    virtual void setPendingUnblocks(const QString& ownUserId, const QSet<QString>& ids) = 0;
};

// A per-user id set kept in the preference store as a string list, written sorted. A failure is
// one debug line, tag + "load failed for " (or "save failed for ") + key + ": " + the error;
// a failed load gives the empty set.
QSet<QString> loadPrefsIdSet(const PreferenceStore& prefs, const QString& key, const char* tag);
void savePrefsIdSet(PreferenceStore& prefs, const QString& key, const QSet<QString>& ids, const char* tag);

class SharedPreferencesUserBlockPrefs final : public UserBlockPrefs {
public:
    static constexpr const char* kBlockedKey = "blocked_user_ids:";
    static constexpr const char* kPendingUnblockKey = "blocked_user_ids_unblock_pending:";

    explicit SharedPreferencesUserBlockPrefs(std::shared_ptr<PreferenceStore> prefs) : prefs_(std::move(prefs)) {}
    QSet<QString> loadBlocked(const QString& ownUserId) override { return load(kBlockedKey, ownUserId); }
    void setBlocked(const QString& ownUserId, const QSet<QString>& ids) override { save(kBlockedKey, ownUserId, ids); }
    QSet<QString> loadPendingUnblocks(const QString& ownUserId) override { return load(kPendingUnblockKey, ownUserId); }
    void setPendingUnblocks(const QString& ownUserId, const QSet<QString>& ids) override
    {
        save(kPendingUnblockKey, ownUserId, ids);
    }

private:
    QSet<QString> load(const char* prefix, const QString& ownUserId);
    void save(const char* prefix, const QString& ownUserId, const QSet<QString>& ids);
    std::shared_ptr<PreferenceStore> prefs_;
};

// A list of user ids the service keeps for the signed-in user, read with GET on its path and
// changed with POST {"add": [...], "remove": [...]}: blocks, hidden moment authors.
class IdSetSyncRepository {
public:
    IdSetSyncRepository(std::shared_ptr<ApiClient> api, QString path) : api_(std::move(api)), path_(std::move(path)) {}
    virtual ~IdSetSyncRepository() = default;
    Task<QSet<QString>> fetch();
    // No request when both sets are empty.
    Task<QSet<QString>> push(QSet<QString> add, QSet<QString> remove = {});
    // "data"."ids" as a set of its text entries; any other shape is the empty set.
    static QSet<QString> parseIds(const Json& envelope);

private:
    std::shared_ptr<ApiClient> api_;
    QString path_;
};

class UserBlockSyncRepository : public IdSetSyncRepository {
public:
    explicit UserBlockSyncRepository(std::shared_ptr<ApiClient> api)
        : IdSetSyncRepository(std::move(api), QStringLiteral("/blocks"))
    {
    }
};

class UserBlockPrefsNotifier : public StateNotifier<UserBlockPrefsState> {
public:
    // Starts the merge with the service at once, without waiting.
    UserBlockPrefsNotifier(std::shared_ptr<UserBlockPrefs> store, std::optional<QString> ownUserId,
                           std::shared_ptr<UserBlockSyncRepository> repository);

    Task<void> setBlocked(QString userId, bool blocked);
    // Finishes when the merge started by the constructor has ended (tests and start-up).
    Task<void> hydrated() const;

private:
    Task<void> hydrate();
    bool alive() const { return *alive_ && !disposed(); }

    std::shared_ptr<UserBlockPrefs> store_;
    std::optional<QString> ownUserId_;
    std::shared_ptr<UserBlockSyncRepository> repository_;
    // Cleared by the destructor: detached work checks it before touching the notifier.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Completer<void> hydrated_;

public:
    ~UserBlockPrefsNotifier() override { *alive_ = false; }
};

extern const Provider<std::shared_ptr<UserBlockPrefs>> userBlockPrefsStoreProvider;
extern const Provider<std::shared_ptr<UserBlockSyncRepository>> userBlockSyncRepositoryProvider;
extern const NotifierProvider<UserBlockPrefsNotifier> userBlockPrefsProvider;
extern const Provider<QSet<QString>> blockedUserIdsProvider;
