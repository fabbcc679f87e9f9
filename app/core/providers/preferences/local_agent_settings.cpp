/*
 * Loads and saves the settings for local agents: the on/off switch, the board order, the added
 * services and the enabled tools. Each readInitial() turns a stored value into a starting state,
 * with a fallback when there is none. The changing methods build a new list, set it as the state
 * and then write it whole to the store. orderedBoardKeys() is separate from the notifiers and fits
 * a saved order to the keys that exist now.
 */
#include "app/core/providers/preferences/local_agent_settings.h"

#include "app/core/providers/platform_providers.h"

#include <QSet>

namespace {

QList<QString> readList(const PreferenceStore& store, const char* key)
{
    return prefs_read::lenient<QStringList>([&] { return store.getStringList(key); }).value_or(QStringList{});
}

// Keeps the first of each repeated id and the order of the rest.
QList<QString> distinct(const QList<QString>& list)
{
    QList<QString> out;
    for (const QString& id : list)
        if (!out.contains(id)) out.push_back(id);
    return out;
}

} // namespace

Task<bool> LocalAgentsEnabledNotifier::readInitial(std::shared_ptr<PreferenceStore> store)
{
    co_return readBool(*store, kKey, true);
}

Task<QList<QString>> LocalAgentsBoardOrderNotifier::readInitial(std::shared_ptr<PreferenceStore> store)
{
    co_return readList(*store, kKey);
}

Task<void> LocalAgentsBoardOrderNotifier::save(QList<QString> keys)
{
    // The order is kept as given, with no check for repeats or keys that no longer exist;
    // orderedBoardKeys() sorts that out when the order is used.
    setState(keys);
    store().setStringList(kKey, keys);
    co_return;
}

// Saved keys that still exist come first in their saved order, then the remaining current keys in
// their own order. Saved [C, X, A, C] with current [A, B, C] gives [C, A, B]: X is gone, the
// second C is skipped and B is added at the end.
QList<QString> orderedBoardKeys(const QList<QString>& savedOrder, const QList<QString>& currentKeys)
{
    const QSet<QString> current(currentKeys.begin(), currentKeys.end());
    QList<QString> out;
    QSet<QString> taken;
    for (const QString& key : savedOrder) {
        if (current.contains(key) && !taken.contains(key)) {
            out.push_back(key);
            taken.insert(key);
        }
    }
    for (const QString& key : currentKeys) {
        // Also skips repeats within currentKeys, so the result never holds a key twice.
        if (!taken.contains(key)) {
            out.push_back(key);
            taken.insert(key);
        }
    }
    return out;
}

Task<QList<QString>> AddedLocalAgentServicesNotifier::readInitial(std::shared_ptr<PreferenceStore> store,
                                                                 Detector detector)
{
    const auto stored = prefs_read::lenient<QStringList>([&] { return store->getStringList(kKey); });
    // A stored empty list counts as an answer, so detection does not run again after the user has
    // removed the last service.
    if (stored) co_return QList<QString>(*stored);
    QList<QString> detected;
    // The store pointer is taken by value, which keeps the store alive while this waits for the
    // detector.
    if (detector) detected = co_await detector();
    // An empty result is not stored, so a later start can detect again.
    if (!detected.isEmpty()) store->setStringList(kKey, detected);
    co_return detected;
}

Task<void> AddedLocalAgentServicesNotifier::add(QString serviceId)
{
    // A service already present keeps its place, and neither the state nor the store is touched.
    if (state().contains(serviceId)) co_return;
    QList<QString> next = state();
    next.push_back(serviceId);
    setState(next);
    store().setStringList(kKey, next);
}

Task<void> AddedLocalAgentServicesNotifier::remove(QString serviceId)
{
    if (!state().contains(serviceId)) co_return;
    QList<QString> next = state();
    next.removeAll(serviceId);
    setState(next);
    // Removing the last service writes an empty list and keeps the key, which is what stops
    // readInitial() from detecting again.
    store().setStringList(kKey, next);
}

Task<QList<QString>> LocalAgentServiceToolsNotifier::readInitial(std::shared_ptr<PreferenceStore> store)
{
    // Repeats are dropped on loading, so the list starts out as a set.
    co_return distinct(readList(*store, kKey));
}

Task<void> LocalAgentServiceToolsNotifier::setEnabled(QString toolId, bool enabled)
{
    // Already in the wanted state, on or off: nothing to set or write. This also stops enabling a
    // tool twice from adding a second entry.
    if (state().contains(toolId) == enabled) co_return;
    QList<QString> next = state();
    if (enabled) {
        next.push_back(toolId);
    } else {
        next.removeAll(toolId);
    }
    setState(next);
    store().setStringList(kKey, next);
}

const NotifierProvider<LocalAgentsEnabledNotifier> localAgentsEnabledProvider{
    "localAgentsEnabled",
    [](Ref& ref) { return std::make_shared<LocalAgentsEnabledNotifier>(ref.read(preferenceStoreProvider)); }};

const NotifierProvider<LocalAgentsBoardOrderNotifier> localAgentsBoardOrderProvider{
    "localAgentsBoardOrder",
    [](Ref& ref) { return std::make_shared<LocalAgentsBoardOrderNotifier>(ref.read(preferenceStoreProvider)); }};

const NotifierProvider<AddedLocalAgentServicesNotifier> addedLocalAgentServicesProvider{
    "addedLocalAgentServices",
    [](Ref& ref) { return std::make_shared<AddedLocalAgentServicesNotifier>(ref.read(preferenceStoreProvider)); }};

const NotifierProvider<LocalAgentServiceToolsNotifier> localAgentServiceToolsProvider{
    "localAgentServiceTools",
    [](Ref& ref) { return std::make_shared<LocalAgentServiceToolsNotifier>(ref.read(preferenceStoreProvider)); }};
