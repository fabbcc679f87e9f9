/*
 * Stores program paths by host id, with one JSON object per preference entry. Reads parse the
 * whole object into a map, and each change rereads that map, alters one host and stores the whole
 * map again. A standard exception in either direction is logged and goes no further, so a caller
 * sees an empty result or an unchanged entry, never an error.
 */
#include "app/core/services/local_agent/host_executable_store.h"

#include "platform/json/json.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"

namespace {

const Logger kExecutableStoreLog{"local_agent.exe_store"};

} // namespace

HostExecutableStore::HostExecutableStore(std::shared_ptr<PreferenceStore> prefs) : prefs_(std::move(prefs)) {}

QMap<QString, QString> HostExecutableStore::readEntry(const QString& key) const
{
    QMap<QString, QString> map;
    try {
        const std::optional<QString> text = prefs_->getString(key);
        // No entry, an empty text and a text that is not a JSON object all end in the same empty
        // map, without a log line.
        if (!text || text->isEmpty()) return map;
        const std::optional<Json> parsed = json::tryParse(text->toStdString());
        if (!parsed || !parsed->is_object()) return map;
        for (const auto& [name, value] : parsed->items())
            if (value.is_string()) map.insert(QString::fromStdString(name), QString::fromStdString(value.get<std::string>()));
    } catch (const std::exception& e) {
        kExecutableStoreLog.w("unreadable entry", errorText(e));
        // Drops the pairs gathered before the failure, so a caller gets the full map or none of
        // it.
        map.clear();
    }
    return map;
}

void HostExecutableStore::writeEntry(const QString& key, const QString& hostId, const std::optional<QString>& path) const
{
    try {
        // An entry that cannot be parsed reads as empty here, so this write replaces it with a map
        // of at most this one host.
        QMap<QString, QString> map = readEntry(key);
        if (path && !path->isEmpty()) map.insert(hostId, *path);
        else map.remove(hostId);
        Json object = Json::object();
        for (auto it = map.cbegin(); it != map.cend(); ++it) object[it.key().toStdString()] = it.value().toStdString();
        prefs_->setString(key, QString::fromStdString(object.dump()));
    } catch (const std::exception& e) {
        kExecutableStoreLog.w("write failed", errorText(e));
    }
}

Task<void> HostExecutableStore::setManualPath(QString hostId, std::optional<QString> path) const
{
    writeEntry(kManualKey, hostId, path);
    co_return;
}

Task<std::optional<QString>> HostExecutableStore::manualPath(QString hostId) const
{
    const QMap<QString, QString> map = readEntry(kManualKey);
    co_return map.contains(hostId) ? std::optional<QString>(map.value(hostId)) : std::nullopt;
}

Task<void> HostExecutableStore::rememberPath(QString hostId, QString path) const
{
    // value() gives an empty text for an unknown host. An empty path for such a host therefore
    // equals what is stored and writes nothing, while an empty path for a known host removes it.
    if (readEntry(kRememberedKey).value(hostId) != path) writeEntry(kRememberedKey, hostId, path);
    co_return;
}

Task<std::optional<QString>> HostExecutableStore::rememberedPath(QString hostId) const
{
    const QMap<QString, QString> map = readEntry(kRememberedKey);
    co_return map.contains(hostId) ? std::optional<QString>(map.value(hostId)) : std::nullopt;
}

Task<HostExecutablePaths> HostExecutableStore::pathsFor(QString hostId) const
{
    HostExecutablePaths paths;
    paths.manual = co_await manualPath(hostId);
    paths.remembered = co_await rememberedPath(hostId);
    co_return paths;
}
