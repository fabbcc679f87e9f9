/*
 * Starts the coding host as a child process, either to resume an idle session with its waiting
 * messages or to open a new session in a folder. Both paths find the executable, build the
 * arguments and environment, send the prompt through stdin and report success once the child has
 * started, not when it finishes. For a resumed session, waking_ holds the id until the child
 * exits, so one wake runs per session, and the texts return to the inbox if the start fails or the
 * exit code is not zero.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_wake.h"

#include "app/core/services/local_agent/claude_code_host.h"
#include "app/core/services/local_agent/local_agent_process.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace {

constexpr Logger kMachineWakeLog("machine_channel.wake");

// A woken child is left to finish its work; this only bounds a child that never ends.
constexpr std::chrono::hours kWakeChildLimit{24};

// The pair is replaced first so that it leaves one space, not two. Flattening keeps a message of
// several lines inside its own bullet.
QString wakeOneLine(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

const QString kWakeReportTail = QStringLiteral(
    "They are away from the terminal — nothing you print here will be seen, so report the outcome back with the "
    "halvorn notify tool (use ask for any new question).");

} // namespace

// Nobody is at the terminal to answer a permission question, so the two tools the prompt tells the
// session to use are allowed up front. The names form one comma-separated argument.
const QStringList& MachineChannelWake::allowedToolsArgs()
{
    static const QStringList args{QStringLiteral("--allowedTools"), QStringLiteral("mcp__halvorn__ask,mcp__halvorn__notify")};
    return args;
}

// Gives one bullet per message in inbox order, with the local time: a text "run\ntests" left at
// 09:05 becomes "- [09:05] run tests".
QString composeWakePrompt(const QList<MachineInboxItem>& items)
{
    QStringList lines;
    for (const MachineInboxItem& item : items)
        lines << QStringLiteral("- [") + item.at.toLocalTime().toString(QStringLiteral("HH:mm")) + QStringLiteral("] ") +
                     wakeOneLine(item.text);
    return QStringLiteral("Your partner reached this session through Halvorn while it was idle:\n") +
           lines.join(QLatin1Char('\n')) +
           QStringLiteral("\n\nAct on this now, continuing from where the session left off. ") + kWakeReportTail;
}

QString composeCreatePrompt(const QString& task)
{
    return QStringLiteral("Your partner started this new session from their phone through Halvorn, in this project "
                          "directory:\n- ") +
           wakeOneLine(task) + QStringLiteral("\n\nWork on this now. ") + kWakeReportTail;
}

// Answers whether the child started while the run goes on in the background. On false onExit is
// not called, so the caller cleans up itself; on true the exit code comes later through onExit.
Task<bool> defaultWakeSpawn(WakeSpawnRequest request, std::function<void(int exitCode)> onExit)
{
    // Shared because the background run still holds it after this coroutine has returned.
    auto started = std::make_shared<Completer<bool>>();
    ChildRunOptions o;
    o.program = request.executable;
    o.arguments = request.arguments;
    o.workdir = request.cwd;
    o.environment = request.environment;
    o.stdinText = request.stdinText;
    o.timeout = kWakeChildLimit;
    o.dropUnfinishedStderr = true;
    // The cancel function is dropped; receiving it serves only as the sign that the child is up.
    o.onCancelable = [started](std::function<void()>) { started->complete(true); };
    // The lambda captures nothing and takes its state as parameters: those are copied into the
    // coroutine's frame, while captures would die with the lambda object when this function
    // returns, long before the child ends.
    auto run = [](ChildRunOptions o, std::shared_ptr<Completer<bool>> started,
                  std::function<void(int)> onExit) -> Task<void> {
        Task<ChildRunResult> running = runChild(std::move(o));
        const ChildRunResult result = co_await running;
        if (result.startError) {
            kMachineWakeLog.w("the session could not be started", result.startError->toStdString());
            started->complete(false);
            co_return;
        }
        started->complete(true);
        if (onExit) onExit(result.exitCode);
    };
    fireAndForget("machine_channel.wake_child", run(std::move(o), started, std::move(onExit)));
    Task<bool> waiting = started->future();
    co_return co_await waiting;
}

MachineChannelWake::MachineChannelWake(SessionPresence& presence, MachineInbox& inbox, MachineChannelWakeDeps deps)
    : presence_(presence), inbox_(inbox), deps_(std::move(deps))
{
    // An empty dependency gets its default here, so the methods below call them without checking.
    if (!deps_.resolveExecutable) deps_.resolveExecutable = [] { return ClaudeCodeHost::resolveExecutable(); };
    if (!deps_.childEnvironment)
        deps_.childEnvironment = [] { return ClaudeCodeHost::buildChildEnv(QProcessEnvironment::systemEnvironment()); };
    if (!deps_.isRunning) deps_.isRunning = [](QString pid) { return ProcessLiveness::isRunning(std::move(pid)); };
    if (!deps_.spawn) deps_.spawn = defaultWakeSpawn;
}

MachineChannelWake::~MachineChannelWake()
{
    *alive_ = false;
}

// Only the texts are handed over, not the times the messages first carried.
void MachineChannelWake::putBack(const QString& sessionId, const QStringList& texts)
{
    for (const QString& text : texts) inbox_.leaveFor(sessionId, text);
}

Task<WakeOutcome> MachineChannelWake::wake(QString sessionId)
{
    if (waking_.count(sessionId)) co_return WakeOutcome::alreadyWaking;
    const std::optional<PresentSession> session = presence_.byId(sessionId);
    if (!session) co_return WakeOutcome::sessionUnknown;
    // The id goes right after "--resume": one that could read as an option resumes nothing.
    if (session->host.value_or(QString()) != QStringLiteral("claudecode") || !session->hostSessionId ||
        !isHostSessionIdForm(*session->hostSessionId))
        co_return WakeOutcome::hostUnsupported;
    // A session whose process still runs is left alone, and its messages stay in the inbox.
    Task<bool> checking = deps_.isRunning(QString::number(session->pid));
    if (co_await checking) co_return WakeOutcome::stillRunning;
    // Checked again because another wake for the same id may have entered during the await above.
    // From here on, an early return has to erase the id, or later wakes would keep answering
    // alreadyWaking.
    if (!waking_.insert(sessionId).second) co_return WakeOutcome::alreadyWaking;
    Task<std::optional<QString>> resolving = deps_.resolveExecutable();
    const std::optional<QString> executable = co_await resolving;
    if (!executable || executable->isEmpty()) {
        waking_.erase(sessionId);
        co_return WakeOutcome::noExecutable;
    }
    // Taken only after the executable is known, so a missing one leaves the messages where they
    // are. After this step a failure must go through putBack.
    const QList<MachineInboxItem> items = inbox_.takeFor(sessionId);
    if (items.isEmpty()) {
        waking_.erase(sessionId);
        co_return WakeOutcome::nothingToDeliver;
    }
    QStringList texts;
    for (const MachineInboxItem& item : items) texts << item.text;
    WakeSpawnRequest request;
    request.executable = *executable;
    // Gives "-p --resume <id> --allowedTools <names>". The messages travel through stdin, so their
    // text is never read as an option.
    request.arguments = QStringList{QStringLiteral("-p"), QStringLiteral("--resume"), *session->hostSessionId} +
                        allowedToolsArgs();
    request.cwd = session->cwd;
    request.environment = deps_.childEnvironment();
    request.stdinText = composeWakePrompt(items);
    // The exit may come after this object is gone with its runtime; the flag tells.
    MachineChannelWake* self = this;
    // Holds its own share of the flag, which the destructor sets to false, and tests it before
    // touching self. Exit code 0 counts as delivered; any other code returns the texts for a later
    // wake.
    auto onExit = [self, alive = alive_, sessionId, texts](int exitCode) {
        if (!*alive) return;
        self->waking_.erase(sessionId);
        if (exitCode != 0) self->putBack(sessionId, texts);
    };
    bool started = false;
    try {
        Task<bool> spawning = deps_.spawn(std::move(request), onExit);
        started = co_await spawning;
    } catch (const std::exception& e) {
        kMachineWakeLog.w("the session could not be started", e);
    }
    // A thrown error and a false answer end here alike. A replacement spawn must not call onExit
    // after answering false, or the texts would be put back twice.
    if (!started) {
        waking_.erase(sessionId);
        putBack(sessionId, texts);
        co_return WakeOutcome::spawnFailed;
    }
    co_return WakeOutcome::woken;
}

// Uses neither the inbox nor waking_, so two calls start two sessions, and after a failure the
// caller still has to deal with the task text. onExit goes straight to spawn.
Task<WakeOutcome> MachineChannelWake::createInProject(QString folder, QString task, std::function<void(int)> onExit)
{
    if (!QFileInfo(folder).isDir()) co_return WakeOutcome::dirMissing;
    Task<std::optional<QString>> resolving = deps_.resolveExecutable();
    const std::optional<QString> executable = co_await resolving;
    if (!executable || executable->isEmpty()) co_return WakeOutcome::noExecutable;
    WakeSpawnRequest request;
    request.executable = *executable;
    // Without "--resume" the host opens a new session.
    request.arguments = QStringList{QStringLiteral("-p")} + allowedToolsArgs();
    request.cwd = folder;
    request.environment = deps_.childEnvironment();
    request.stdinText = composeCreatePrompt(task);
    bool started = false;
    try {
        Task<bool> spawning = deps_.spawn(std::move(request), std::move(onExit));
        started = co_await spawning;
    } catch (const std::exception& e) {
        kMachineWakeLog.w("the new session could not be started", e);
    }
    co_return started ? WakeOutcome::created : WakeOutcome::spawnFailed;
}
