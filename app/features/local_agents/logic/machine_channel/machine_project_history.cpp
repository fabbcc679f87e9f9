/*
 * Keeps a list of working folders with their last-seen times for each scope. Recording filters out
 * the root, bare drives and the home folder, then refreshes or adds an entry and drops the oldest
 * ones past the limit. The stored lists have no guaranteed order; readers get a copy sorted newest
 * first, and the snapshot goes through that same sorting. Restoring applies the same folder filter
 * to saved data and replaces what was held, without calling onChange.
 */
#include "app/features/local_agents/logic/machine_channel/machine_project_history.h"

#include "platform/time/clock.h"

#include <QRegularExpression>

namespace {

// Stops at one character so that "/" survives; "/home/u//" becomes "/home/u" and "C:\" becomes
// "C:".
QString trimmedFolder(const QString& path)
{
    QString t = path.trimmed();
    while (t.size() > 1 && (t.endsWith(QLatin1Char('/')) || t.endsWith(QLatin1Char('\\')))) t.chop(1);
    return t;
}

// An empty HOME counts as unset. If both variables are empty the result is empty, and the home
// check is then skipped.
QString homeFromEnvironment()
{
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? qEnvironmentVariable("USERPROFILE") : home;
}

} // namespace

// Both sides are trimmed, so "/home/u/" is still recognised as the home "/home/u", while
// "/home/u/app" passes.
bool isProjectLikeCwd(const QString& cwd, const QString& home)
{
    const QString t = trimmedFolder(cwd);
    if (t.isEmpty() || t == QLatin1String("/")) return false;
    static const QRegularExpression bareDrive(QStringLiteral("^[A-Za-z]:$"));
    if (bareDrive.match(t).hasMatch()) return false;
    if (!home.isEmpty() && t == trimmedFolder(home)) return false;
    return true;
}

MachineProjectHistory::MachineProjectHistory(std::optional<QString> home)
    : home_(home ? *home : homeFromEnvironment())
{
}

// Adds an empty list for a new scope. The reference points into a vector, so a later call that
// adds another scope may invalidate it.
QList<MachineProjectEntry>& MachineProjectHistory::listFor(const QString& scope)
{
    for (auto& [s, list] : entries_)
        if (s == scope) return list;
    entries_.emplace_back(scope, QList<MachineProjectEntry>());
    return entries_.back().second;
}

void MachineProjectHistory::record(const QString& cwd, const QString& scope)
{
    if (cwd.isEmpty() || !isProjectLikeCwd(cwd, home_)) return;
    QList<MachineProjectEntry>& list = listFor(scope);
    const QDateTime now = Clock::current().now();
    for (MachineProjectEntry& e : list)
        if (e.cwd == cwd) {
            // Seeing the newest folder again changes only its time, not the order, so onChange is
            // not called. An equal time elsewhere does not count as newer.
            bool newest = true;
            for (const MachineProjectEntry& other : list)
                if (&other != &e && other.lastSeen > e.lastSeen) newest = false;
            e.lastSeen = now;
            if (!newest && onChange) onChange();
            return;
        }
    list.append({cwd, now});
    if (list.size() > kMaxPerScope) {
        // Oldest first, so removing from the front drops the folders seen longest ago: nine
        // entries lose one.
        std::stable_sort(list.begin(), list.end(),
                         [](const MachineProjectEntry& a, const MachineProjectEntry& b) { return a.lastSeen < b.lastSeen; });
        while (list.size() > kMaxPerScope) list.removeFirst();
    }
    if (onChange) onChange();
}

QList<MachineProjectEntry> MachineProjectHistory::recentFor(const QString& scope) const
{
    for (const auto& [s, list] : entries_)
        if (s == scope) {
            QList<MachineProjectEntry> copy = list;
            // Sorts the copy, leaving the stored list as it was.
            std::stable_sort(copy.begin(), copy.end(), [](const MachineProjectEntry& a, const MachineProjectEntry& b) {
                return a.lastSeen > b.lastSeen;
            });
            return copy;
        }
    return {};
}

void MachineProjectHistory::remove(const QString& cwd, const QString& scope)
{
    for (auto& [s, list] : entries_)
        if (s == scope && list.removeIf([&](const MachineProjectEntry& e) { return e.cwd == cwd; }) > 0 && onChange)
            onChange();
}

Json MachineProjectHistory::snapshotState() const
{
    Json out = Json::object();
    for (const auto& [scope, unused] : entries_) {
        Json list = Json::array();
        // Milliseconds are written so that folders seen within the same second keep their order
        // after a restore.
        for (const MachineProjectEntry& e : recentFor(scope))
            list.push_back({{"cwd", e.cwd.toStdString()},
                            {"last_seen", e.lastSeen.toString(Qt::ISODateWithMs).toStdString()}});
        out[scope.toStdString()] = list;
    }
    return out;
}

void MachineProjectHistory::restoreState(const Json& value)
{
    entries_.clear();
    // Malformed items are skipped one by one, so a bad entry does not cost the rest of its list.
    auto readList = [this](const QString& scope, const Json& list) {
        if (!list.is_array()) return;
        QList<MachineProjectEntry>& target = listFor(scope);
        for (const Json& item : list) {
            if (!item.is_object()) continue;
            const Json* cwd = json::find(item, "cwd");
            const Json* seen = json::find(item, "last_seen");
            if (!cwd || !cwd->is_string() || !seen || !seen->is_string()) continue;
            const QString folder = QString::fromStdString(cwd->get<std::string>());
            const QDateTime at = QDateTime::fromString(QString::fromStdString(seen->get<std::string>()), Qt::ISODateWithMs);
            if (folder.isEmpty() || !at.isValid() || !isProjectLikeCwd(folder, home_)) continue;
            target.append({folder, at});
        }
    };
    // A plain array carries no scope names, so its entries go under the empty scope.
    if (value.is_array()) {
        readList(QString(), value);
    } else if (value.is_object()) {
        for (const auto& [scope, list] : value.items()) readList(QString::fromStdString(scope), list);
    }
}
