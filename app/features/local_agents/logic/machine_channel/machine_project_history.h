#pragma once
// Recent project folders per scope (at most 8 each), offered for starting new sessions and
// kept in the channel's state file. The root, a bare drive and the home folder are no projects.
//
//   history.record("/home/u/app", scope);
//   for (const MachineProjectEntry& e : history.recentFor(scope)) offer(e.cwd);

#include "platform/json/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

struct MachineProjectEntry {
    QString cwd;
    QDateTime lastSeen;
};

class MachineProjectHistory {
public:
    static constexpr int kMaxPerScope = 8;

    // home: none reads HOME, else USERPROFILE.
    explicit MachineProjectHistory(std::optional<QString> home = std::nullopt);

    void record(const QString& cwd, const QString& scope);
    QList<MachineProjectEntry> recentFor(const QString& scope) const;
    void remove(const QString& cwd, const QString& scope);

    Json snapshotState() const;
    void restoreState(const Json& value);

    std::function<void()> onChange;

private:
    std::vector<std::pair<QString, QList<MachineProjectEntry>>> entries_;
    QString home_;
    QList<MachineProjectEntry>& listFor(const QString& scope);
};

bool isProjectLikeCwd(const QString& cwd, const QString& home);
