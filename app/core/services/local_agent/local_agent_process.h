#pragma once
// Outside programs of the local agent hosts as children: a bounded one-shot run, the shared
// child runner the hosts build on, and the search for a program's executable.
//
//   ProcessRunResult r = co_await runProcess("hermes-acp", {"--version"}, std::chrono::seconds(10));
//   if (r.spawnError) ...; QString all = r.combined();
//
// A child starts without a shell, leads its own process group, is handed to the runner's
// reaper right after it starts, and has its output read as UTF-8 with malformed sequences
// replaced. A cancel or a time-out ends the whole group, so the tools a child started die
// with it. Every limit runs on the clock in force.

#include "platform/async/task.h"

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

struct ProcessRunResult {
    std::optional<QString> spawnError;
    bool timedOut = false;
    // -1 when the program did not start or was killed at the time-out.
    int exitCode = -1;
    // What the child wrote to standard output and standard error ("stdout" and "stderr" are
    // names the C library takes).
    QString stdoutText;
    QString stderrText;

    QString combined() const { return stdoutText + u'\n' + stderrText; }
    bool operator==(const ProcessRunResult&) const = default;
};

// Starts the executable with the arguments in the parent's folder and environment, waits at
// most `timeout` for its exit (then kills it) and at most 2 s more for its output to end.
// Never throws for a failed start or a time-out.
Task<ProcessRunResult> runProcess(QString executable, QStringList arguments, std::chrono::milliseconds timeout);

// One child run as the hosts need it.
struct ChildRunOptions {
    QString program;
    QStringList arguments;
    std::optional<QString> workdir;
    // Exactly this environment; none inherits the app's.
    std::optional<QProcessEnvironment> environment;
    // Written as UTF-8, then standard input is closed (closed at once without it).
    std::optional<QString> stdinText;
    std::chrono::milliseconds timeout{std::chrono::minutes(10)};
    // After the exit (or the kill), how long each output stream may take to end.
    std::chrono::milliseconds drainLimit{std::chrono::seconds(2)};
    // True: standard error that has not ended within the drain limit reads as empty.
    bool dropUnfinishedStderr = false;
    // True: standard output is read line by line (any line break) and kept as the lines,
    // each followed by "\n"; a last line cut off by the drain limit is left out.
    bool splitLines = false;
    // Each line of standard output (without its line break), with splitLines; a throwing
    // handler is ignored.
    std::function<void(const QString& line)> onLine;
    // Receives the routine that kills the child and its process group, once it runs.
    std::function<void(std::function<void()>)> onCancelable;
};

struct ChildRunResult {
    // "<message> (errno <n>)" when the system refused the start, else the start error's text.
    std::optional<QString> startError;
    bool timedOut = false;
    // -1 when it did not start or was killed at the time-out; minus the signal when a signal ended it.
    int exitCode = -1;
    QString stdoutText;
    QString stderrText;
    qint64 processId = 0;
};

Task<ChildRunResult> runChild(ChildRunOptions options);

// Where the program `name` lives: the first stored path, then the PATH folders, then
// ~/.local/bin and npm's global bin folder, whose entry is an executable regular file (links
// followed); empty when none is.
QString searchExecutable(const QString& name, const QStringList& storedPaths,
                         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// Whether the path names an existing executable regular file (links followed).
bool isExecutableFile(const QString& path);

// The first non-empty line of the text, trimmed; empty when none.
QString firstMeaningfulLine(const QString& text);
// The lines of text, split at "\r\n", "\r" or "\n"; a final line break adds no empty line.
QStringList splitTextLines(const QString& text);

// Hands every started child to the runner, which ends its process tree when the app quits.
class ChildProcessReaper {
public:
    // A missing runner channel and every error are ignored.
    static Task<void> adopt(qint64 processId);
};

// A process id from outside is decimal digits only; anything else names no process.
bool isValidProcessId(const QString& processId);

class ProcessLiveness {
public:
    // Whether the process exists and has not ended (a zombie has ended).
    static Task<bool> isRunning(QString processId);
};

class ProcessControl {
public:
    // How long a stopped process and its descendants have to end before they are killed.
    static constexpr std::chrono::seconds kStopGrace{5};

    // Asks the process and its descendants to end (SIGTERM), only when it descends from this
    // app, and kills (SIGKILL) those still running after kStopGrace on the clock in force;
    // true when the process was signalled.
    static Task<bool> terminate(QString processId);
};

// Parent process id to the ids of its children, read from /proc.
QMultiMap<qint64, qint64> readProcessChildren();
