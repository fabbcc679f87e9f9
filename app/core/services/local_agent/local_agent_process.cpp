/*
 * Runs outside programs as child processes on the Qt event loop, and finds and stops processes
 * through /proc. A run checks the program first, opens one pipe per output stream, starts the
 * child, then waits separately for its exit and for the end of its output before it copies the
 * texts into the result. Each run keeps its state in one shared object that the signal handlers
 * reach through weak pointers, while the waiting coroutine is resumed through completers. Stopping
 * a process takes a snapshot of its tree, sends SIGTERM, and later kills whatever in that snapshot
 * is still the same process.
 */
#include "app/core/services/local_agent/local_agent_process.h"

#include "app/core/platform_channels/native_channel.h"
#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const Logger kProcessLog{"local_agent.process"};

// Completions run on a later turn of the event loop, so that nothing a resumed coroutine
// destroys (a process, a notifier, a timer) is still inside its own signal.
void postToLoop(std::function<void()> fn)
{
    // The application object is the context, so fn runs in the thread that object lives in; an
    // application instance must exist.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// Releases a Qt object through the event loop, because the owner may let go of it inside the
// object's own signal: finish() drops the notifier whose activation is still on the stack.
struct LaterDeleter {
    void operator()(QObject* o) const
    {
        if (o) o->deleteLater();
    }
};

// Where a trailing, still incomplete UTF-8 sequence starts (the size when there is none).
qsizetype completeUtf8Prefix(const QByteArray& bytes)
{
    // Walks back over at most four bytes to the last lead byte and compares the length it
    // announces with the bytes present. For 61 E2 82 it finds E2 at back = 2 with need = 3, so it
    // returns 1: "a" can be decoded and E2 82 must wait. Once AC follows, back = 3 is no longer
    // below need and the full size 4 is returned.
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= 4 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(bytes[n - back]);
        if ((b & 0xC0) == 0x80) continue; // continuation byte
        int need = 1;
        if (b >= 0xF0 && b < 0xF8) need = 4;
        else if (b >= 0xE0) need = 3;
        else if (b >= 0xC0) need = 2;
        // Bytes from F8 up never begin a valid sequence, so they are not held back for a
        // continuation; the decoder replaces them.
        return back < need && b < 0xF8 ? n - back : n;
    }
    // Reached for empty input or when just continuation bytes were seen; waiting would not
    // complete them, so everything goes to the decoder.
    return n;
}

// One output pipe of a child, read without blocking whenever the event loop reports data.
struct OutputPipe {
    // Owned by this pipe once watchPipe has set it; -1 means closed.
    int fd = -1;
    std::unique_ptr<QSocketNotifier, LaterDeleter> notifier;
    QByteArray carry; // an incomplete UTF-8 sequence waiting for its next bytes
    QString text;
    QString pending;  // the line being read (line mode)
    // The last break was "\r", so a "\n" that comes next belongs to it, even when it arrives in a
    // later chunk.
    bool pendingCr = false;
    bool lineMode = false;
    bool ended = false;
    std::function<void(const QString&)> onLine;
    // Set by waitForPipes for the time of its wait and called from finish(), which takes effect
    // once.
    std::function<void()> onEnded;

    ~OutputPipe() { close(); }

    // Can be called repeatedly. The notifier is disabled before the descriptor is closed because
    // its deletion comes later, and until then it must not watch a number the system may already
    // have given to another file.
    void close()
    {
        if (notifier) notifier->setEnabled(false);
        notifier.reset();
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    // The line is added to text before the handler sees it, and an exception from the handler is
    // logged and dropped, so a failing handler neither loses output nor stops the reading.
    void emitLine()
    {
        text += pending;
        text += u'\n';
        if (onLine) {
            try {
                onLine(pending);
            } catch (const std::exception& e) {
                kProcessLog.w("line handler failed", errorText(e));
            } catch (...) {
                kProcessLog.w("line handler failed");
            }
        }
        pending.clear();
    }

    // Line mode splits at "\n", "\r" or "\r\n" and keeps the rest in pending for the next chunk.
    // With "a\r" and then "\nb", the first chunk emits "a" and sets pendingCr; the second skips
    // its "\n" by moving start to 1 and leaves "b" pending, so no empty line appears between them.
    void take(const QString& chunk)
    {
        if (!lineMode) {
            text += chunk;
            return;
        }
        qsizetype start = 0;
        for (qsizetype i = 0; i < chunk.size(); ++i) {
            const QChar c = chunk[i];
            if (pendingCr) {
                pendingCr = false;
                if (c == u'\n') {
                    start = i + 1;
                    continue;
                }
            }
            if (c == u'\n' || c == u'\r') {
                pending += QStringView(chunk).mid(start, i - start);
                emitLine();
                pendingCr = c == u'\r';
                start = i + 1;
            }
        }
        pending += QStringView(chunk).mid(start);
    }

    // Bytes held back from the previous read go in front of the new ones, so a character split
    // across two reads is decoded whole.
    void decode(const QByteArray& bytes)
    {
        QByteArray data = carry + bytes;
        const qsizetype cut = completeUtf8Prefix(data);
        carry = data.mid(cut);
        data.truncate(cut);
        if (!data.isEmpty()) take(QString::fromUtf8(data));
    }

    // The order matters: the carried bytes may still extend the pending line, so they are flushed
    // before it is emitted. ended is set before onEnded runs because the waiter's callback checks
    // that flag on its pipes.
    void finish()
    {
        if (ended) return;
        if (!carry.isEmpty()) take(QString::fromUtf8(carry)); // replacement characters
        carry.clear();
        if (lineMode && !pending.isEmpty()) emitLine();
        ended = true;
        close();
        if (onEnded) onEnded();
    }

    // Drains the pipe until the system says it would block, which relies on the non-blocking flag
    // from openPipe; on a blocking descriptor the last read would hold up the event loop. A return
    // of 0 means that every write end is closed, those inherited by grandchildren included. Read
    // errors other than an interruption or "would block" also end the pipe.
    void readAvailable()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                decode(QByteArray(buffer, static_cast<qsizetype>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            finish();
            return;
        }
    }
};

// What one run shares between its coroutine and the process signals. The handlers stored in the
// process hold weak pointers to it, since a strong one would form a cycle with the process owned
// here.
struct ChildState {
    std::unique_ptr<QProcess, LaterDeleter> process;
    std::shared_ptr<OutputPipe> out = std::make_shared<OutputPipe>();
    std::shared_ptr<OutputPipe> err = std::make_shared<OutputPipe>();
    // Completed with true by the started signal and with false when the start failed.
    Completer<bool> startOutcome;
    Completer<void> exited;
    QString startError;
    int exitCode = -1;
    // True from the started signal to the finished signal; the time-out and the cancel routine
    // check it before they kill.
    bool running = false;
    bool timedOut = false;

    // Covers a run dropped while its child is still active: the group is killed, and the wait of
    // up to 2 s lets QProcess collect the exit before the object is handed over for deletion.
    ~ChildState()
    {
        if (process && process->state() != QProcess::NotRunning) {
            killGroup();
            process->waitForFinished(2000);
        }
    }

    // The child leads its own process group: ending the group ends the tools it started too.
    void killGroup()
    {
        // A negative id addresses a process group, whose id equals the child's pid because the
        // child calls setpgid(0, 0) before exec. The check for a positive pid matters: kill with 0
        // would signal this app's own group.
        const qint64 pid = process->processId();
        if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
        process->kill();
    }
};

bool openPipe(std::array<int, 2>& fds)
{
    // Close-on-exec keeps these descriptors out of programs started elsewhere; the copies the
    // child makes with dup2 lose the flag and so survive its exec. Just the read end becomes
    // non-blocking, so the child writes to an ordinary blocking pipe.
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return false;
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    return true;
}

void closePipe(const std::array<int, 2>& fds)
{
    // Entries still at -1 were never opened and are skipped, so the caller can pass both pairs
    // whichever of the two failed.
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}

// The pipe takes ownership of fd here. The notifier holds the pipe weakly because the pipe owns
// the notifier, and the locked pointer keeps the pipe alive for the length of one read.
void watchPipe(const std::shared_ptr<OutputPipe>& pipe, int fd)
{
    pipe->fd = fd;
    pipe->notifier.reset(new QSocketNotifier(fd, QSocketNotifier::Read));
    std::weak_ptr<OutputPipe> weak = pipe;
    QObject::connect(pipe->notifier.get(), &QSocketNotifier::activated, pipe->notifier.get(), [weak] {
        if (auto p = weak.lock()) p->readAvailable();
    });
}

// Resumes once every pipe has ended, or after `ms` of the clock in force.
Task<void> waitForPipes(QList<std::shared_ptr<OutputPipe>> pipes, int64_t ms)
{
    auto allEnded = [pipes] {
        for (const auto& p : pipes)
            if (!p->ended) return false;
        return true;
    };
    // A pipe that has already ended will not call onEnded again, so without this check the wait
    // would last until the limit.
    if (allEnded()) co_return;
    Completer<void> done;
    // Each pipe that ends checks them all, so the last one to end resumes the waiter.
    for (const auto& p : pipes)
        p->onEnded = [done, allEnded]() mutable {
            if (allEnded()) postToLoop([done]() mutable { done.complete(); });
        };
    TimerHandle limit = Clock::current().schedule(ms, [done]() mutable { postToLoop([done]() mutable { done.complete(); }); });
    co_await done.future();
    // The callbacks hold shared pointers to the pipes that store them; clearing them breaks that
    // cycle.
    for (const auto& p : pipes) p->onEnded = nullptr;
}

// The executable the system would run, checked before the start so a refusal carries its errno.
std::optional<QString> preflightError(const QString& program, const std::optional<QString>& workdir)
{
    // A missing folder and a path that is no folder are both reported as ENOENT, "No such file or
    // directory (errno 2)".
    if (workdir && !QFileInfo(*workdir).isDir()) return QString("%1 (errno %2)").arg(QString::fromLocal8Bit(std::strerror(ENOENT))).arg(ENOENT);
    QString path = program;
    if (!program.contains(u'/')) {
        path = searchExecutable(program, {}, QProcessEnvironment::systemEnvironment());
        if (path.isEmpty()) return QString("%1 (errno %2)").arg(QString::fromLocal8Bit(std::strerror(ENOENT))).arg(ENOENT);
    }
    const QByteArray native = QFile::encodeName(path);
    if (::access(native.constData(), X_OK) != 0) {
        // Saved at once, since the string calls below may overwrite errno.
        const int code = errno;
        return QString("%1 (errno %2)").arg(QString::fromLocal8Bit(std::strerror(code))).arg(code);
    }
    return std::nullopt;
}

// The environment variable wins over ~/.npmrc, and in that file the last matching line wins
// because the loop does not stop at the first. With HOME=/home/u, the line "prefix =
// ~/.npm-global" gives "/home/u/.npm-global/bin".
QString npmGlobalBin(const QProcessEnvironment& env)
{
    QString prefix = env.value("npm_config_prefix");
    if (prefix.isEmpty()) {
        const QString home = env.value("HOME");
        QFile rc(home + "/.npmrc");
        if (!home.isEmpty() && rc.open(QIODevice::ReadOnly)) {
            for (const QByteArray& raw : rc.readAll().split('\n')) {
                const QString line = QString::fromUtf8(raw).trimmed();
                if (!line.startsWith("prefix")) continue;
                const qsizetype eq = line.indexOf(u'=');
                // The prefix test above also lets through longer keys that merely begin with the
                // word, so the trimmed key is compared exactly.
                if (eq < 0 || line.left(eq).trimmed() != "prefix") continue;
                prefix = line.mid(eq + 1).trimmed();
                if (prefix.startsWith("~/")) prefix = home + prefix.mid(1);
            }
        }
    }
    return prefix.isEmpty() ? QString() : prefix + "/bin";
}

// What /proc/<pid>/stat tells of a process; none when it does not exist.
struct ProcStat {
    char state = 0;
    qint64 parent = -1;
    quint64 started = 0; // clock ticks after boot: tells a reused id from the process first seen
};

std::optional<ProcStat> readStat(qint64 pid)
{
    QFile file(QString("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = file.readAll();
    // The second field is the command name in parentheses and may itself contain blanks and ")",
    // so the fields are counted from the last ")". In "42 (a) b) S 1 ..." the state is still found
    // as "S".
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0 || close + 2 >= text.size()) return std::nullopt;
    // From the state on: the state is the file's third field, the start time its 22nd.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Entry i of the list is the file's field i + 3, so the start time, field 22, is entry 19 and
    // at least 20 entries are needed.
    if (fields.size() < 20 || fields[0].isEmpty()) return std::nullopt;
    return ProcStat{fields[0].at(0), fields[1].toLongLong(), fields[19].toULongLong()};
}

// The -1 for a vanished process ends the climb in descendsFromThisApp and is left out by
// readProcessChildren.
qint64 parentOf(qint64 pid)
{
    const std::optional<ProcStat> stat = readStat(pid);
    return stat ? stat->parent : -1;
}

// Exists and has not ended (a zombie has ended).
bool isLive(const std::optional<ProcStat>& stat)
{
    return stat && stat->state != 'Z' && stat->state != 'X';
}

// Climbs from parent to parent until it meets this app. It gives up at process 1 or a vanished
// process, and the limit of 64 steps bounds the climb while the process table changes under it.
// The first step already goes to the parent, so the app does not count as its own descendant.
bool descendsFromThisApp(qint64 pid)
{
    const qint64 self = ::getpid();
    qint64 p = pid;
    for (int depth = 0; depth < 64 && p > 1; ++depth) {
        p = parentOf(p);
        if (p == self) return true;
    }
    return false;
}

// A process as it was seen when a stop began.
struct SeenProcess {
    qint64 pid = 0;
    quint64 started = 0;
    // Ids are reused, so the start time must match as well before a late signal may go to this id.
    bool stillTheSame() const
    {
        const std::optional<ProcStat> stat = readStat(pid);
        return isLive(stat) && stat->started == started;
    }
};

// The live processes among the roots and their descendants, each once.
QList<SeenProcess> liveTreeOf(const QList<qint64>& roots)
{
    // The parent table is read once and the list grows while it is walked, so children are
    // appended behind their parents and searched in turn. The contains check keeps an id from
    // being added twice; no further parents are expanded once 4096 ids are collected.
    const QMultiMap<qint64, qint64> children = readProcessChildren();
    QList<qint64> ids = roots;
    for (qsizetype i = 0; i < ids.size() && ids.size() < 4096; ++i)
        for (qint64 child : children.values(ids[i]))
            if (!ids.contains(child)) ids.append(child);
    QList<SeenProcess> tree;
    for (qint64 pid : ids)
        if (const std::optional<ProcStat> stat = readStat(pid); isLive(stat)) tree.append({pid, stat->started});
    return tree;
}

// After the grace, what is still running of a stopped tree is killed, with anything it
// started meanwhile; a process id taken over by another process is left alone.
Task<void> killAfterGrace(QList<SeenProcess> tree)
{
    // The tree is held by value because this coroutine runs on after terminate() has returned.
    co_await delay(std::chrono::duration_cast<std::chrono::milliseconds>(ProcessControl::kStopGrace).count());
    QList<qint64> survivors;
    for (const SeenProcess& p : tree)
        if (p.stillTheSame()) survivors.append(p.pid);
    if (survivors.isEmpty()) co_return;
    kProcessLog.w("a stopped command outlived its grace; killing it");
    // The tree is read again from the survivors, which brings in processes started during the
    // grace. Descendants whose parent has ended meanwhile are survivors in their own right, as the
    // first snapshot listed them.
    for (const SeenProcess& p : liveTreeOf(survivors)) ::kill(static_cast<pid_t>(p.pid), SIGKILL);
}

} // namespace

// Failures to start come back in startError. From the start on there are two waits: one for the
// exit, bounded by the time-out, and one for the output to end, bounded by the drain limit.
Task<ChildRunResult> runChild(ChildRunOptions o)
{
    ChildRunResult result;
    if (auto refused = preflightError(o.program, o.workdir)) {
        result.startError = *refused;
        co_return result;
    }

    auto state = std::make_shared<ChildState>();
    // std::array: GCC 12 cannot place a plain array in a coroutine frame.
    std::array<int, 2> outFds{-1, -1};
    std::array<int, 2> errFds{-1, -1};
    if (!openPipe(outFds) || !openPipe(errFds)) {
        // Taken before the pipes are closed, as close may change errno.
        const int code = errno;
        closePipe(outFds);
        closePipe(errFds);
        result.startError = QString("%1 (errno %2)").arg(QString::fromLocal8Bit(std::strerror(code))).arg(code);
        co_return result;
    }
    state->out->lineMode = o.splitLines;
    state->out->onLine = std::move(o.onLine);
    watchPipe(state->out, outFds[0]);
    watchPipe(state->err, errFds[0]);

    state->process.reset(new QProcess);
    QProcess* process = state->process.get();
    process->setProgram(o.program);
    process->setArguments(o.arguments);
    if (o.workdir) process->setWorkingDirectory(*o.workdir);
    if (o.environment) process->setProcessEnvironment(*o.environment);
    // QProcess gets the null device for both outputs; the modifier below runs after that
    // redirection, so its dup2 calls put our pipes in place.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    const pid_t parent = ::getpid();
    const int outWrite = outFds[1];
    const int errWrite = errFds[1];
    // Runs in the child between fork and exec: plain system calls only. The child leads its
    // own process group and dies with this process (as bindChildToParent arranges), and
    // writes into our pipes rather than QProcess's, so its exit and the end of its output
    // (which a grandchild may hold open) are two separate events.
    process->setChildProcessModifier([parent, outWrite, errWrite] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the app died before prctl took effect, no death signal would ever arrive; a changed
        // parent id reveals that case and the child leaves before exec.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(outWrite, STDOUT_FILENO);
        ::dup2(errWrite, STDERR_FILENO);
    });

    std::weak_ptr<ChildState> weak = state;
    QObject::connect(process, &QProcess::started, process, [weak] {
        if (auto s = weak.lock()) {
            s->running = true;
            postToLoop([s]() mutable { s->startOutcome.complete(true); });
        }
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [weak](QProcess::ProcessError error) {
        auto s = weak.lock();
        // The other errors do not settle the start here; a crash, for one, is also reported
        // through finished.
        if (!s || error != QProcess::FailedToStart) return;
        s->startError = s->process->errorString();
        postToLoop([s]() mutable {
            s->startOutcome.complete(false);
            s->exited.complete();
        });
    });
    QObject::connect(process, &QProcess::finished, process, [weak](int code, QProcess::ExitStatus status) {
        auto s = weak.lock();
        if (!s) return;
        s->running = false;
        // After a crash exit on Unix the code is the signal number, so a child ended by SIGTERM
        // gives -15.
        s->exitCode = status == QProcess::NormalExit ? code : -code;
        postToLoop([s]() mutable { s->exited.complete(); });
    });

    // start() has forked by the time it returns, so the app can then close its own write ends. It
    // has to: with one left open here, the read ends would never report the end of the output.
    process->start();
    ::close(outWrite);
    ::close(errWrite);

    const bool started = co_await state->startOutcome.future(); // named: see platform/async/task.h
    if (!started) {
        result.startError = state->startError;
        co_return result;
    }
    result.processId = process->processId();
    co_await ChildProcessReaper::adopt(result.processId);

    if (o.onCancelable) {
        // The routine may be kept beyond the run: it does nothing once the state is gone or the
        // child has finished.
        o.onCancelable([weak] {
            if (auto s = weak.lock(); s && s->running) s->killGroup();
        });
    }

    if (o.stdinText) process->write(o.stdinText->toUtf8());
    // QProcess closes the channel after the text above has been written; a child that reads its
    // input to the end would otherwise keep waiting.
    process->closeWriteChannel();

    {
        // The time-out is scheduled after the start and the adoption, so these do not use it up.
        // The running check keeps a late firing from marking a finished run as timed out.
        TimerHandle limit = Clock::current().schedule(o.timeout.count(), [weak] {
            if (auto s = weak.lock(); s && s->running) {
                s->timedOut = true;
                s->killGroup();
            }
        });
        co_await state->exited.future();
    }

    const int64_t drainMs = o.drainLimit.count();
    // Named lists: GCC 12 cannot take a braced list inside a co_await.
    QList<std::shared_ptr<OutputPipe>> outOnly{state->out};
    QList<std::shared_ptr<OutputPipe>> errOnly{state->err};
    QList<std::shared_ptr<OutputPipe>> both{state->out, state->err};
    // Waiting in turn gives each stream a limit of its own, so with 2 s the drain can take up to 4
    // s; the joint wait below shares a single limit.
    if (o.dropUnfinishedStderr) {
        co_await waitForPipes(outOnly, drainMs);
        co_await waitForPipes(errOnly, drainMs);
    } else {
        co_await waitForPipes(both, drainMs);
    }

    result.timedOut = state->timedOut;
    // A time-out kill would otherwise show as -9, the negated SIGKILL.
    result.exitCode = state->timedOut ? -1 : state->exitCode;
    result.stdoutText = state->out->text;
    result.stderrText = state->err->ended || !o.dropUnfinishedStderr ? state->err->text : QString();
    // A grandchild may still hold a write end open; closing here stops the reading whether or not
    // the stream has ended.
    state->out->close();
    state->err->close();
    co_return result;
}

Task<ProcessRunResult> runProcess(QString executable, QStringList arguments, std::chrono::milliseconds timeout)
{
    // With no folder and no environment set, the child inherits the app's own.
    ChildRunOptions options;
    options.program = std::move(executable);
    options.arguments = std::move(arguments);
    options.timeout = timeout;
    options.drainLimit = std::chrono::seconds(2);
    ChildRunResult run = co_await runChild(std::move(options));
    ProcessRunResult result;
    result.spawnError = run.startError;
    result.timedOut = run.timedOut;
    result.exitCode = run.exitCode;
    result.stdoutText = run.stdoutText;
    result.stderrText = run.stderrText;
    co_return result;
}

bool isExecutableFile(const QString& path)
{
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    // isFile() rules out folders, whose execute permission merely allows entering them.
    return info.isFile() && info.isExecutable();
}

QString searchExecutable(const QString& name, const QStringList& storedPaths, const QProcessEnvironment& environment)
{
    for (const QString& stored : storedPaths)
        if (isExecutableFile(stored)) return stored;
    // Stored paths were tried before this check, so they count even with an empty name. A name
    // with a slash is a path already and is not looked up in folders.
    if (name.isEmpty() || name.contains(u'/')) return QString();
    // Empty PATH entries, which a shell reads as the current folder, are dropped.
    QStringList folders = environment.value("PATH").split(u':', Qt::SkipEmptyParts);
    const QString home = environment.value("HOME");
    if (!home.isEmpty()) folders.append(home + "/.local/bin");
    const QString npmBin = npmGlobalBin(environment);
    if (!npmBin.isEmpty()) folders.append(npmBin);
    for (const QString& folder : folders) {
        const QString candidate = QDir(folder).filePath(name);
        if (isExecutableFile(candidate)) return candidate;
    }
    return QString();
}

QStringList splitTextLines(const QString& text)
{
    QStringList lines;
    const char16_t* data = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    qsizetype start = 0;
    // "\r\n" counts as one break because the index steps over the "\n". "a\r\n\nb\n" gives "a", an
    // empty line and "b"; after the last break start equals n, so nothing more is added.
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i];
        if (c != u'\n' && c != u'\r') continue;
        lines.append(QString(reinterpret_cast<const QChar*>(data + start), i - start));
        if (c == u'\r' && i + 1 < n && data[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.append(QString(reinterpret_cast<const QChar*>(data + start), n - start));
    return lines;
}

QString firstMeaningfulLine(const QString& text)
{
    for (const QString& line : splitTextLines(text)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return QString();
}

Task<void> ChildProcessReaper::adopt(qint64 processId)
{
    // runChild awaits this between the start and the time-out, so exceptions end here in the log
    // instead of breaking off a run whose child is already going.
    try {
        NativeChannel reaper(runnerMessenger(), NativeChannelNames::childReaper);
        QVariantMap arguments;
        arguments.insert("pid", processId);
        co_await reaper.tryInvoke("adopt", arguments);
    } catch (const std::exception& e) {
        kProcessLog.w("adopt failed", errorText(e));
    } catch (...) {
        kProcessLog.w("adopt failed");
    }
}

bool isValidProcessId(const QString& processId)
{
    // Eighteen digits stay below the 64-bit maximum of about 9.2e18, so toLongLong cannot
    // overflow. Refusing a sign matters too, as kill reads negative numbers as groups.
    if (processId.isEmpty() || processId.size() > 18) return false;
    for (QChar c : processId)
        if (c < u'0' || c > u'9') return false;
    return true;
}

Task<bool> ProcessLiveness::isRunning(QString processId)
{
    if (!isValidProcessId(processId)) co_return false;
    co_return isLive(readStat(processId.toLongLong()));
}

QMultiMap<qint64, qint64> readProcessChildren()
{
    QMultiMap<qint64, qint64> children;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (!isValidProcessId(entry)) continue;
        const qint64 pid = entry.toLongLong();
        const qint64 parent = parentOf(pid);
        // Drops processes that vanished during the scan (-1) and those whose parent is given as 0.
        if (parent > 0) children.insert(parent, pid);
    }
    return children;
}

Task<bool> ProcessControl::terminate(QString processId)
{
    if (!isValidProcessId(processId)) co_return false;
    const qint64 pid = processId.toLongLong();
    if (!isLive(readStat(pid))) co_return false;
    // Only our own children and their descendants: an id from a screen must not reach any
    // other process of the user.
    if (!descendsFromThisApp(pid)) co_return false;
    // Taken before the first signal: once a parent ends, its children get another parent and could
    // no longer be found from pid.
    const QList<SeenProcess> tree = liveTreeOf({pid});
    const bool signalled = ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
    for (const SeenProcess& p : tree)
        if (p.pid != pid) ::kill(static_cast<pid_t>(p.pid), SIGTERM);
    // Runs on its own, so the caller has its answer without waiting for the grace; the result
    // reflects just the signal to the named process.
    if (signalled) fireAndForget("local_agent.stop", killAfterGrace(tree));
    co_return signalled;
}
