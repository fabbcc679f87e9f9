/*
 * Runs one child process through QProcess and turns its two output streams into lines for the
 * owner's callbacks. start() connects the signals, launches the program and waits until it runs or
 * has failed to start. From then on each chunk of output goes through the splitter of its stream,
 * and the end of the process drains what is left before the exit is reported. The signal handlers
 * hold the shared State only weakly and test its owner pointer before calling back, so a late
 * signal cannot reach a destroyed child.
 */
#include "app/core/services/local_agent/json_line_child.h"

#include "app/core/services/local_agent/local_agent_process.h"
#include "platform/async/completer.h"
#include "platform/log/logger.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const Logger kLineChildLog{"local_agent.line_child"};

// Cuts chunks that may end anywhere into lines ending in a line feed, a carriage return or the
// pair. The decoder keeps the bytes of a half-received character, and the other two fields keep
// the unfinished line and whether the last character was a carriage return. For example "a\r"
// followed by "\nb\n" delivers "a" and "b" with no empty line between them.
struct JsonLineSplitter {
    QStringDecoder decoder{QStringDecoder::Utf8};
    QString pending;
    bool pendingCr = false;

    template <typename Fn> void feed(const QByteArray& bytes, Fn&& deliver)
    {
        pending += decoder.decode(bytes);
        qsizetype start = 0;
        for (qsizetype i = 0; i < pending.size(); ++i) {
            const QChar c = pending[i];
            if (pendingCr) {
                pendingCr = false;
                // The second half of a pair split or not split across chunks: its line went out at
                // the carriage return, so only the start moves on.
                if (c == u'\n') {
                    start = i + 1;
                    continue;
                }
            }
            if (c != u'\n' && c != u'\r') continue;
            deliver(pending.mid(start, i - start));
            pendingCr = c == u'\r';
            start = i + 1;
        }
        // Only the text after the last line break stays for the next chunk.
        pending.remove(0, start);
    }
    template <typename Fn> void finish(Fn&& deliver)
    {
        pending += decoder.decode(QByteArray());
        // A last line without a line break still counts, but an empty rest is not reported as a
        // line.
        if (!pending.isEmpty()) deliver(pending);
        pending.clear();
    }
};

// The callers are Qt signal handlers, and Qt does not support exceptions passing through them, so
// whatever the owner's handler throws ends here.
void lineChildDeliver(const std::function<void(const QString&)>& handler, const QString& line)
{
    if (!handler) return;
    try {
        handler(line);
    } catch (const std::exception& e) {
        kLineChildLog.w("line handler failed", errorText(e));
    } catch (...) {
        kLineChildLog.w("line handler failed");
    }
}

} // namespace

// Lives apart from the child object so that handlers and a suspended start() can outlast it. A
// null owner means that the child object is gone.
struct JsonLineChild::State {
    JsonLineChild* owner = nullptr;
    std::unique_ptr<QProcess> process;
    JsonLineSplitter out;
    JsonLineSplitter err;
    qint64 pid = 0;
    bool running = false;
    bool exitReported = false;
};

JsonLineChild::JsonLineChild() : state_(std::make_shared<State>())
{
    state_->owner = this;
}

JsonLineChild::~JsonLineChild()
{
    // Cleared before the kill, so nothing that happens during the teardown calls back into a
    // half-destroyed object.
    state_->owner = nullptr;
    kill();
    // Never destroyed inside one of the process's own signals: its owners let it go on a
    // later turn of the event loop.
    if (state_->process) {
        std::unique_ptr<QProcess> process = std::move(state_->process);
        process->disconnect();
        // Gives the killed process up to two seconds to be collected, blocking this thread
        // meanwhile.
        if (process->state() != QProcess::NotRunning) process->waitForFinished(2000);
    }
}

bool JsonLineChild::running() const
{
    return state_->running;
}

// Zero until the program has started. The number stays after the exit, so it names a live process
// only while running() is true.
qint64 JsonLineChild::processId() const
{
    return state_->pid;
}

Task<std::optional<QString>> JsonLineChild::start(Options options)
{
    if (!QFileInfo(options.workdir).isDir()) co_return QString("directory not found: " + options.workdir);
    // This copy keeps the State alive while the coroutine is suspended. After the wait the code
    // uses the copy and no longer touches the child object.
    auto state = state_;
    state->process = std::make_unique<QProcess>();
    QProcess* process = state->process.get();
    process->setProgram(options.program);
    process->setArguments(options.arguments);
    process->setWorkingDirectory(options.workdir);
    process->setProcessEnvironment(options.environment);
    // Taken before the fork, because the modifier below runs in the new process. There the child
    // becomes leader of its own group, which lets kill() reach its descendants, and asks the
    // kernel to kill it when its parent dies.
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, that signal would never come. A changed
        // parent id shows this, and the child leaves before running the program.
        if (::getppid() != parent) ::_exit(127);
    });
    Completer<std::optional<QString>> started;
    std::weak_ptr<State> weak = state;
    QObject::connect(process, &QProcess::started, process, [weak, started]() mutable {
        if (auto s = weak.lock()) {
            // Both fields are set before the wait is completed, because start() reads the pid as
            // soon as it resumes.
            s->running = true;
            s->pid = s->process->processId();
        }
        started.complete(std::nullopt);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [weak, started](QProcess::ProcessError error) mutable {
        auto s = weak.lock();
        // The other errors concern a process that did start, and a crash arrives through the
        // finished signal, so only a failed start may answer the wait.
        if (!s || error != QProcess::FailedToStart) return;
        started.complete(s->process->errorString());
    });
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [weak] {
        auto s = weak.lock();
        if (!s || !s->process) return;
        const QByteArray bytes = s->process->readAllStandardOutput();
        s->out.feed(bytes, [&](const QString& line) {
            if (s->owner) lineChildDeliver(s->owner->onLine, line);
        });
    });
    QObject::connect(process, &QProcess::readyReadStandardError, process, [weak] {
        auto s = weak.lock();
        if (!s || !s->process) return;
        const QByteArray bytes = s->process->readAllStandardError();
        s->err.feed(bytes, [&](const QString& line) {
            if (s->owner) lineChildDeliver(s->owner->onErrorLine, line);
        });
    });
    QObject::connect(process, &QProcess::finished, process, [weak](int code, QProcess::ExitStatus status) {
        auto s = weak.lock();
        if (!s) return;
        s->running = false;
        // Output can still be unread when the process ends. It is fed first and the unfinished
        // last line is flushed after it, so the lines go out before the exit report is queued.
        const QByteArray restOut = s->process->readAllStandardOutput();
        const QByteArray restErr = s->process->readAllStandardError();
        auto emitOut = [&](const QString& line) {
            if (s->owner) lineChildDeliver(s->owner->onLine, line);
        };
        auto emitErr = [&](const QString& line) {
            if (s->owner) lineChildDeliver(s->owner->onErrorLine, line);
        };
        s->out.feed(restOut, emitOut);
        s->out.finish(emitOut);
        s->err.feed(restErr, emitErr);
        s->err.finish(emitErr);
        // After a crash Qt gives the signal number as the code, so a child ended by SIGKILL (9)
        // reports -9.
        const int exitCode = status == QProcess::NormalExit ? code : -code;
        // Reported on a later turn of the loop, so the handler may destroy this child.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, exitCode] {
                auto locked = weak.lock();
                // Tested again because the child object may have been destroyed between the
                // queueing and this turn.
                if (!locked || locked->exitReported || !locked->owner) return;
                locked->exitReported = true;
                if (locked->owner->onExit) locked->owner->onExit(exitCode);
            },
            Qt::QueuedConnection);
    });
    // Started only after the handlers are connected, so that no early signal is lost.
    process->start();
    std::optional<QString> error = co_await started.future();
    if (error) co_return error;
    co_await ChildProcessReaper::adopt(state->pid);
    co_return std::nullopt;
}

bool JsonLineChild::writeLine(const QByteArray& line)
{
    if (!state_->running || !state_->process) return false;
    QByteArray bytes = line;
    bytes.append('\n');
    // QProcess buffers the bytes, so true means that they were accepted for writing, not that the
    // child has read them.
    return state_->process->write(bytes) == bytes.size();
}

void JsonLineChild::closeInput()
{
    // Qt closes the channel once the data already written has gone out, so lines sent before this
    // call still reach the child.
    if (state_->process) state_->process->closeWriteChannel();
}

void JsonLineChild::kill()
{
    // After the exit the system may give the number to another process, and a pid of 0 would
    // address the app's own group. The negative number signals the whole group, the positive one
    // the child itself.
    if (!state_->running || state_->pid <= 0) return;
    ::kill(-static_cast<pid_t>(state_->pid), SIGKILL);
    ::kill(static_cast<pid_t>(state_->pid), SIGKILL);
}
