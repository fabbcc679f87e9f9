/*
 * Keeps the opened doors as a list of text entries under one preference key. Each operation reads
 * the list afresh, and remember and forget write it back whole, so no copy is held between calls.
 * Standard exceptions are logged and not passed on; doors then returns an empty list.
 */
#include "app/features/local_agents/logic/eyes/door_memory.h"

#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "platform/time/clock.h"

#include <algorithm>

namespace {

const QString kDoorMemoryKey = QStringLiteral("familiar_eyes_opened_doors");

QStringList doorMemoryWithout(const QStringList& entries, const QString& host)
{
    QStringList kept;
    for (const QString& entry : entries) {
        const std::optional<OpenedDoor> door = parseOpenedDoor(entry);
        // An entry that cannot be parsed is kept, so changing one host never drops text this code
        // cannot read; doors skips such entries.
        if (!door || door->host != host) kept << entry;
    }
    return kept;
}

} // namespace

std::optional<OpenedDoor> parseOpenedDoor(const QString& entry)
{
    // For "example.org|1000" the bar is at index 11, giving host "example.org" and 1000 ms.
    // "a|b|5" gives host "a|b". A missing bar (-1) or an empty host (0) is rejected.
    const qsizetype bar = entry.lastIndexOf(QLatin1Char('|'));
    if (bar <= 0) return std::nullopt;
    bool ok = false;
    const qint64 millis = entry.mid(bar + 1).toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return OpenedDoor{entry.left(bar), QDateTime::fromMSecsSinceEpoch(millis).toLocalTime()};
}

void SharedPreferencesDoorMemory::remember(const QString& host)
{
    if (host.isEmpty()) return;
    try {
        // Dropping the host's old entry before appending keeps one entry per host and moves a
        // reopened site to the end.
        QStringList entries = doorMemoryWithout(prefs_.getStringList(kDoorMemoryKey).value_or(QStringList()), host);
        entries << host + QLatin1Char('|') + QString::number(Clock::current().nowMs());
        prefs_.setStringList(kDoorMemoryKey, entries);
    } catch (const std::exception& e) {
        debugPrint("[eyes] door memory write failed: " + errorText(e) + "\n");
    }
}

QList<OpenedDoor> SharedPreferencesDoorMemory::doors() const
{
    QList<OpenedDoor> doors;
    try {
        for (const QString& entry : prefs_.getStringList(kDoorMemoryKey).value_or(QStringList()))
            if (std::optional<OpenedDoor> door = parseOpenedDoor(entry)) doors << *door;
    } catch (const std::exception& e) {
        debugPrint("[eyes] door memory load failed: " + errorText(e) + "\n");
        return {};
    }
    // The sort is stable, so doors with equal times keep their stored order.
    std::stable_sort(doors.begin(), doors.end(),
                     [](const OpenedDoor& a, const OpenedDoor& b) { return a.openedAt > b.openedAt; });
    return doors;
}

void SharedPreferencesDoorMemory::forget(const QString& host)
{
    if (host.isEmpty()) return;
    try {
        prefs_.setStringList(kDoorMemoryKey,
                             doorMemoryWithout(prefs_.getStringList(kDoorMemoryKey).value_or(QStringList()), host));
    } catch (const std::exception& e) {
        debugPrint("[eyes] door memory forget failed: " + errorText(e) + "\n");
    }
}
