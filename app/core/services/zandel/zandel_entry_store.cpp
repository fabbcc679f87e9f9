/*
 * Stores each user's pinned and recent mini apps as lists of JSON strings in the preferences,
 * together with an order of agents. The free functions work on lists in memory and return new
 * ones; the store's methods load a list, pass it through one of them and save the result.
 * Preference failures are logged and not passed on: a failed load gives an empty list, and a
 * failed save leaves the caller's result as it is.
 */
#include "app/core/services/zandel/zandel_entry_store.h"

#include "app/core/providers/platform_providers.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <algorithm>
#include <cstdint>

namespace {

// The user id is part of each key, so accounts on one machine keep separate lists.
QString zandelRecentKey(const QString& userId) { return PreferenceStore::userKey(QStringLiteral("zandel_recent:"), userId); }
QString zandelPinnedKey(const QString& userId) { return PreferenceStore::userKey(QStringLiteral("zandel_pinned:"), userId); }
QString zandelOrderKey(const QString& userId)
{
    return PreferenceStore::userKey(QStringLiteral("zandel_desktop_agent_order:"), userId);
}

} // namespace

// Times at or after now are kept, which also means the unsigned subtraction runs only when now is
// the later one. An entry exactly at the maximum age stays.
QList<ZandelEntry> pruneRecent(const QList<ZandelEntry>& entries, int64_t nowMs)
{
    QList<ZandelEntry> out;
    // The age is taken without signed arithmetic: a damaged file may hold any time at all.
    for (const ZandelEntry& e : entries)
        if (e.lastOpenedAtMs >= nowMs || uint64_t(nowMs) - uint64_t(e.lastOpenedAtMs) <= uint64_t(kZandelRecentMaxAgeMs))
            out.append(e);
    return out;
}

QList<ZandelEntry> bumpRecent(const QList<ZandelEntry>& entries, const ZandelEntry& entry)
{
    // The new entry comes first and counts towards the limit, and an older copy of its host is
    // skipped. With a limit of 3, opening d on a, b, c gives d, a, b, and opening c gives c, a, b.
    QList<ZandelEntry> out{entry};
    for (const ZandelEntry& e : entries) {
        if (out.size() >= kZandelRecentLimit) break;
        if (e.host != entry.host) out.append(e);
    }
    return out;
}

// The entry keeps its place in the list. Nothing is returned when the host is absent, so
// updateEntry can skip the write.
std::optional<QList<ZandelEntry>> replaceEntry(const QList<ZandelEntry>& entries, const ZandelEntry& entry)
{
    bool found = false;
    QList<ZandelEntry> out;
    for (const ZandelEntry& e : entries) {
        found = found || e.host == entry.host;
        out.append(e.host == entry.host ? entry : e);
    }
    if (!found) return std::nullopt;
    return out;
}

QList<ZandelEntry> removeHosts(const QList<ZandelEntry>& entries, const QSet<QString>& hosts)
{
    QList<ZandelEntry> out;
    for (const ZandelEntry& e : entries)
        if (!hosts.contains(e.host)) out.append(e);
    return out;
}

QList<ZandelEntry> removePinnedByHost(const QList<ZandelEntry>& entries, const QString& host)
{
    return removeHosts(entries, {host});
}

QList<ZandelEntry> orderedByFirstOpened(QList<ZandelEntry> entries)
{
    // Equal times are ordered by host, so the order does not depend on the input: b at 1000, a at
    // 1000 and c at 500 become c, a, b.
    std::stable_sort(entries.begin(), entries.end(), [](const ZandelEntry& a, const ZandelEntry& b) {
        if (a.firstOpenedAtMs != b.firstOpenedAtMs) return a.firstOpenedAtMs < b.firstOpenedAtMs;
        return a.host < b.host;
    });
    return entries;
}

SharedPreferencesZandelEntryStore::SharedPreferencesZandelEntryStore(std::shared_ptr<PreferenceStore> prefs)
    : prefs_(std::move(prefs))
{
}

QList<ZandelEntry> SharedPreferencesZandelEntryStore::load(const QString& key)
{
    QList<ZandelEntry> out;
    try {
        for (const QString& item : prefs_->getStringList(key).value_or(QStringList())) {
            const std::optional<Json> parsed = json::tryParse(item.toStdString());
            // An item that does not parse, or that fromJson rejects, is skipped alone and the rest
            // still load. The next save of this list drops it for good.
            if (!parsed) continue;
            if (std::optional<ZandelEntry> e = ZandelEntry::fromJson(*parsed)) out.append(*e);
        }
    } catch (const std::exception& e) {
        debugPrint("[zandel_prefs] load " + key.toStdString() + " failed: " + e.what() + "\n");
        // Gives up the items gathered so far as well, so a failure never yields part of a list.
        return {};
    }
    return out;
}

void SharedPreferencesZandelEntryStore::save(const QString& key, const QList<ZandelEntry>& entries)
{
    QStringList items;
    for (const ZandelEntry& e : entries) items.append(QString::fromStdString(e.toJson().dump()));
    try {
        prefs_->setStringList(key, items);
    } catch (const std::exception& e) {
        debugPrint("[zandel_prefs] save " + key.toStdString() + " failed: " + e.what() + "\n");
    }
}

QList<ZandelEntry> SharedPreferencesZandelEntryStore::loadPinned(const QString& userId) { return load(zandelPinnedKey(userId)); }

QList<ZandelEntry> SharedPreferencesZandelEntryStore::loadRecent(const QString& userId)
{
    const QString key = zandelRecentKey(userId);
    const QList<ZandelEntry> stored = load(key);
    const QList<ZandelEntry> pruned = pruneRecent(stored, Clock::current().nowMs());
    // Pruning only removes entries, so a smaller size is enough to show a change; otherwise
    // nothing is written.
    if (pruned.size() < stored.size()) save(key, pruned);
    return pruned;
}

QList<ZandelEntry> SharedPreferencesZandelEntryStore::recordOpened(const QString& userId, const ZandelEntry& entry)
{
    // loadRecent prunes first, so expired entries take no place within the limit.
    const QList<ZandelEntry> recent = bumpRecent(loadRecent(userId), entry);
    save(zandelRecentKey(userId), recent);
    return recent;
}

void SharedPreferencesZandelEntryStore::updateEntry(const QString& userId, const ZandelEntry& entry)
{
    // Each list is loaded, changed and saved on its own, and one without this host is not written.
    for (const QString& key : {zandelPinnedKey(userId), zandelRecentKey(userId)})
        if (const std::optional<QList<ZandelEntry>> changed = replaceEntry(load(key), entry)) save(key, *changed);
}

void SharedPreferencesZandelEntryStore::removeByHost(const QString& userId, const QString& host)
{
    // Both lists are written back even when the host was in neither.
    for (const QString& key : {zandelPinnedKey(userId), zandelRecentKey(userId)}) save(key, removePinnedByHost(load(key), host));
}

QStringList SharedPreferencesZandelEntryStore::loadDesktopAgentOrder(const QString& userId)
{
    try {
        return prefs_->getStringList(zandelOrderKey(userId)).value_or(QStringList());
    } catch (const std::exception& e) {
        debugPrint(std::string("[zandel_prefs] loadDesktopAgentOrder failed: ") + e.what() + "\n");
        // The same answer as for an order that was never stored.
        return {};
    }
}

void SharedPreferencesZandelEntryStore::saveDesktopAgentOrder(const QString& userId, const QStringList& order)
{
    try {
        prefs_->setStringList(zandelOrderKey(userId), order);
    } catch (const std::exception& e) {
        // The caller is not told; the log line is the only trace of a failed save.
        debugPrint(std::string("[zandel_prefs] saveDesktopAgentOrder failed: ") + e.what() + "\n");
    }
}

const Provider<std::shared_ptr<ZandelEntryStore>> zandelEntryStoreProvider{
    "zandelEntryStore", [](Ref& ref) -> std::shared_ptr<ZandelEntryStore> {
        return std::make_shared<SharedPreferencesZandelEntryStore>(ref.read(preferenceStoreProvider));
    }};
