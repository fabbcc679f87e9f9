#pragma once
// The signed-in user's remembered mini apps in the preference store: a recent list (newest
// first, at most 8, none older than 30 days), a pinned list, and the order of the agents' groups
// on the mini-app tab, each under a key that ends with the user id. Reading never fails (broken
// items are skipped, a broken store reads as empty); a failed write is logged and the caller
// goes on with the list it meant to write.
//
//   auto store = scope.read(zandelEntryStoreProvider);
//   QList<ZandelEntry> recent = store->recordOpened(userId, entry);

#include "app/core/services/zandel/zandel_entry.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/state.h"

#include <QList>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

inline constexpr int kZandelRecentLimit = 8;
inline constexpr int64_t kZandelRecentMaxAgeMs = 2'592'000'000; // 30 days

// List rules: each returns a new list.
QList<ZandelEntry> pruneRecent(const QList<ZandelEntry>& entries, int64_t nowMs);
// The entry first, then the others without its host, at most 8 in all.
QList<ZandelEntry> bumpRecent(const QList<ZandelEntry>& entries, const ZandelEntry& entry);
// Every entry of the new entry's host replaced; nothing (no change) when none has it.
std::optional<QList<ZandelEntry>> replaceEntry(const QList<ZandelEntry>& entries, const ZandelEntry& entry);
QList<ZandelEntry> removeHosts(const QList<ZandelEntry>& entries, const QSet<QString>& hosts);
QList<ZandelEntry> removePinnedByHost(const QList<ZandelEntry>& entries, const QString& host);
// By first opening, equal times by host.
QList<ZandelEntry> orderedByFirstOpened(QList<ZandelEntry> entries);
// Items whose key the order names first, by its first mention; the rest after, as they were.
template <typename T>
QList<T> orderedByKey(const QList<T>& items, const QStringList& order, const std::function<QString(const T&)>& keyOf)
{
    QList<std::pair<qsizetype, T>> ranked;
    QList<T> rest;
    for (const T& item : items) {
        const qsizetype rank = order.indexOf(keyOf(item));
        if (rank >= 0) ranked.append({rank, item});
        else rest.append(item);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<T> out;
    for (const auto& [rank, item] : ranked) out.append(item);
    out.append(rest);
    return out;
}

class ZandelEntryStore {
public:
    virtual ~ZandelEntryStore() = default;
    virtual QList<ZandelEntry> loadPinned(const QString& userId) = 0;
    // Pruned by age; a pruned list is written back.
    virtual QList<ZandelEntry> loadRecent(const QString& userId) = 0;
    // The entry first in the recent list; the list as written.
    virtual QList<ZandelEntry> recordOpened(const QString& userId, const ZandelEntry& entry) = 0;
    // Replaces the entry of its host in both lists, writing only a list that changed.
    virtual void updateEntry(const QString& userId, const ZandelEntry& entry) = 0;
    virtual void removeByHost(const QString& userId, const QString& host) = 0;
    virtual QStringList loadDesktopAgentOrder(const QString& userId) = 0;
    virtual void saveDesktopAgentOrder(const QString& userId, const QStringList& order) = 0;
};

class SharedPreferencesZandelEntryStore final : public ZandelEntryStore {
public:
    explicit SharedPreferencesZandelEntryStore(std::shared_ptr<PreferenceStore> prefs);

    QList<ZandelEntry> loadPinned(const QString& userId) override;
    QList<ZandelEntry> loadRecent(const QString& userId) override;
    QList<ZandelEntry> recordOpened(const QString& userId, const ZandelEntry& entry) override;
    void updateEntry(const QString& userId, const ZandelEntry& entry) override;
    void removeByHost(const QString& userId, const QString& host) override;
    QStringList loadDesktopAgentOrder(const QString& userId) override;
    void saveDesktopAgentOrder(const QString& userId, const QStringList& order) override;

private:
    QList<ZandelEntry> load(const QString& key);
    void save(const QString& key, const QList<ZandelEntry>& entries);

    std::shared_ptr<PreferenceStore> prefs_;
};

extern const Provider<std::shared_ptr<ZandelEntryStore>> zandelEntryStoreProvider;
