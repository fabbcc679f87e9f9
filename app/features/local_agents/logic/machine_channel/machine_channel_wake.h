#pragma once
// Reviving ended coding sessions: a Claude Code session whose process is gone is started again
// headless with its resume id and handed the owner's waiting messages as its prompt; a fresh
// headless session can also be started in a project folder.
//
//   MachineChannelWake wake(presence, inbox);
//   const WakeOutcome outcome = co_await wake.wake(sessionId); // named: see platform/async/task.h
//   switch (outcome) { case WakeOutcome::woken: … }

enum class WakeOutcome {
    sessionUnknown,
    hostUnsupported,
    stillRunning,
    alreadyWaking,
    noExecutable,
    nothingToDeliver,
    spawnFailed,
    woken,
    dirMissing,
    created
};

#include "platform/async/task.h"

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class MachineInbox;
class SessionPresence;
struct MachineInboxItem;

struct WakeSpawnRequest {
    QString executable;
    QStringList arguments;
    QString cwd;
    QProcessEnvironment environment; // exactly this; the parent's is not added
    QString stdinText;
};

struct MachineChannelWakeDeps {
    // The Claude Code program; none when it is not installed.
    std::function<Task<std::optional<QString>>()> resolveExecutable;
    std::function<QProcessEnvironment()> childEnvironment;
    std::function<Task<bool>(QString pid)> isRunning;
    // Starts the child (false when it could not start); onExit gets its exit code once it ends.
    std::function<Task<bool>(WakeSpawnRequest request, std::function<void(int exitCode)> onExit)> spawn;
};

class MachineChannelWake {
public:
    static const QStringList& allowedToolsArgs();

    // Deps left empty take the Claude Code host's executable search and child environment,
    // the process liveness check and a detached child run.
    MachineChannelWake(SessionPresence& presence, MachineInbox& inbox, MachineChannelWakeDeps deps = {});
    ~MachineChannelWake();

    Task<WakeOutcome> wake(QString sessionId);
    Task<WakeOutcome> createInProject(QString folder, QString task, std::function<void(int exitCode)> onExit);
    bool isWaking(const QString& sessionId) const { return waking_.count(sessionId) > 0; }

private:
    void putBack(const QString& sessionId, const QStringList& texts);

    SessionPresence& presence_;
    MachineInbox& inbox_;
    MachineChannelWakeDeps deps_;
    std::set<QString> waking_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

QString composeWakePrompt(const QList<MachineInboxItem>& items);
QString composeCreatePrompt(const QString& task);
// The child run behind the default spawn: exactly the given environment, output discarded,
// handed to the runner's reaper.
Task<bool> defaultWakeSpawn(WakeSpawnRequest request, std::function<void(int exitCode)> onExit);
