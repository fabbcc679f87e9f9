/*
 * Keeps a bounded list of host keys in the preference store. Both methods read the store afresh on
 * each call, and a std::exception is logged instead of passed on, so hosts then answers an empty
 * set.
 */
#include "app/features/local_agents/logic/eyes/render_memory.h"

#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"

namespace {

const QString kRenderMemoryKey = QStringLiteral("familiar_eyes_render_hosts");

} // namespace

QString renderMemoryKey(const QUrl& uri)
{
    QString host = uri.host().toLower();
    if (host.startsWith(QLatin1String("www."))) host = host.mid(4);
    return host;
}

QSet<QString> SharedPreferencesRenderMemory::hosts() const
{
    try {
        const QStringList stored = prefs_.getStringList(kRenderMemoryKey).value_or(QStringList());
        return QSet<QString>(stored.begin(), stored.end());
    } catch (const std::exception& e) {
        debugPrint("[eyes] render memory load failed: " + errorText(e) + "\n");
        return {};
    }
}

void SharedPreferencesRenderMemory::remember(const QString& key)
{
    if (key.isEmpty()) return;
    try {
        QStringList stored = prefs_.getStringList(kRenderMemoryKey).value_or(QStringList());
        // A known host keeps its place, so the list is ordered by entry, not by last use.
        if (stored.contains(key)) return;
        stored << key;
        // New keys stand at the end: with 201 entries this is mid(1), which drops the oldest.
        if (stored.size() > kMaxHosts) stored = stored.mid(stored.size() - kMaxHosts);
        prefs_.setStringList(kRenderMemoryKey, stored);
    } catch (const std::exception& e) {
        debugPrint("[eyes] render memory write failed: " + errorText(e) + "\n");
    }
}
