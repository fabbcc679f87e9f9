#pragma once
// The first page of the last successful feed load, per user, under "moments_feed:" + user id
// in the preference store, as the JSON text of the moments' cache form. Never fails: problems
// are logged and the feed works from the service alone.
//
//   cache.save(userId, page);
//   std::optional<QList<MomentItem>> shown = co_await cache.load(userId);

#include "app/features/moments/data/moment_item.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class PreferenceStore;

class MomentFeedCache {
public:
    static constexpr const char* kKeyPrefix = "moments_feed:";

    explicit MomentFeedCache(std::shared_ptr<PreferenceStore> prefs) : prefs_(std::move(prefs)) {}
    virtual ~MomentFeedCache() = default;

    void save(const QString& userId, const QList<MomentItem>& items);
    // None for an empty user id, a missing or empty entry, or one that does not read whole.
    std::optional<QList<MomentItem>> read(const QString& userId);
    // The same, as the feed's hydration awaits it.
    virtual Task<std::optional<QList<MomentItem>>> load(QString userId);

private:
    std::shared_ptr<PreferenceStore> prefs_;
};

extern const Provider<std::shared_ptr<MomentFeedCache>> momentFeedCacheProvider;
