/*
 * Writes a list of moments as one JSON array under a per-user preference key and reads it back
 * through MomentItem's own toJson and fromJson. Both directions catch whatever is thrown inside
 * them, so a caller meets a failure only as a log line and, when reading, as no value.
 */
#include "app/features/moments/data/moment_feed_cache.h"

#include "app/core/providers/platform_providers.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"

namespace {

QString keyFor(const QString& userId) { return PreferenceStore::userKey(QString::fromLatin1(MomentFeedCache::kKeyPrefix), userId); }

} // namespace

void MomentFeedCache::save(const QString& userId, const QList<MomentItem>& items)
{
    if (userId.isEmpty()) return;
    try {
        Json list = Json::array();
        for (const MomentItem& m : items) list.push_back(m.toJson());
        prefs_->setString(keyFor(userId), json::toQString(list.dump()));
    } catch (...) {
        debugPrint("[moments] cache save failed for " + json::toStd(userId) + ": " + errorText(std::current_exception()));
    }
}

Task<std::optional<QList<MomentItem>>> MomentFeedCache::load(QString userId)
{
    // The coroutine owns its userId, taken by value, so the reference given to read stays valid.
    co_return read(userId);
}

std::optional<QList<MomentItem>> MomentFeedCache::read(const QString& userId)
{
    if (userId.isEmpty()) return std::nullopt;
    try {
        const std::optional<QString> text = prefs_->getString(keyFor(userId));
        // A saved empty page is the text "[]", which passes this test and comes back as an empty
        // list, not as none.
        if (!text || text->isEmpty()) return std::nullopt;
        const Json list = json::parse(json::toStd(*text));
        QList<MomentItem> out;
        for (const Json& row : json::asArray(list, "moments_feed")) out.push_back(MomentItem::fromJson(json::asObject(row, "moments_feed")));
        return out;
    } catch (...) {
        debugPrint("[moments] cache load failed for " + json::toStd(userId) + ": " + errorText(std::current_exception()));
    }
    return std::nullopt;
}

const Provider<std::shared_ptr<MomentFeedCache>> momentFeedCacheProvider{
    "momentFeedCache", [](Ref& ref) { return std::make_shared<MomentFeedCache>(ref.watch(preferenceStoreProvider)); }};
