#include "runner/reaper/child_reaper.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ProcStat {
    pid_t ppid = 0;
    pid_t pgrp = 0;
    char state = '?';
    quint64 started = 0;
};

// Fields of /proc/<pid>/stat after the command name, which may itself hold spaces and brackets.
bool readStat(pid_t pid, ProcStat& out)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = file.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return false;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime cutime
    // cstime priority nice threads itrealvalue starttime
    if (fields.size() < 20) return false;
    out.state = fields[0].isEmpty() ? '?' : fields[0][0];
    out.ppid = fields[1].toInt();
    out.pgrp = fields[2].toInt();
    out.started = fields[19].toULongLong();
    return true;
}

bool alive(pid_t pid, quint64 started)
{
    ProcStat stat;
    return readStat(pid, stat) && stat.started == started && stat.state != 'Z' && stat.state != 'X';
}

QList<pid_t> allProcesses()
{
    QList<pid_t> pids;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool ok = false;
        const int pid = name.toInt(&ok);
        if (ok && pid > 0) pids.append(pid);
    }
    return pids;
}

// Processes this process holds a pidfd for: someone here (QProcess) waits for them.
QSet<pid_t> pidsWaitedForByPidfd()
{
    QSet<pid_t> pids;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString& fd : fds) {
        char target[64] = {};
        const QByteArray link = QStringLiteral("/proc/self/fd/%1").arg(fd).toLatin1();
        if (::readlink(link.constData(), target, sizeof target - 1) <= 0) continue;
        if (std::strcmp(target, "anon_inode:[pidfd]") != 0) continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
        if (!info.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("Pid:")) pids.insert(line.mid(4).trimmed().toInt());
    }
    return pids;
}

// The watch process runs after fork() in a copy of a process with threads: it may only make
// plain system calls (no allocation, no locks, no stdio).
struct WatchRecord {
    int32_t pid;
    int32_t group;
    uint64_t started;
};
constexpr size_t kWatchCapacity = 4096;

bool rawStartTime(pid_t pid, uint64_t& started)
{
    char path[40] = "/proc/";
    char digits[16];
    int n = 0;
    for (unsigned v = static_cast<unsigned>(pid); v || n == 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    size_t at = 6;
    while (n) path[at++] = digits[--n];
    std::memcpy(path + at, "/stat", 6);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return false;
    text[got] = 0;
    const char* p = std::strrchr(text, ')');
    if (!p || p[1] != ' ') return false;
    p += 2;
    if (*p == 'Z' || *p == 'X') return false; // ended, only not yet collected
    for (int field = 0; field < 19; ++field) {
        p = std::strchr(p, ' ');
        if (!p) return false;
        ++p;
    }
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint64_t>(*p - '0');
    started = value;
    return true;
}

void endWatched(const WatchRecord& r)
{
    uint64_t started = 0;
    const bool running = rawStartTime(r.pid, started);
    const bool same = running && started == r.started;
    // A group outlives its leader and keeps its id from reuse; a leader id that a different
    // process now holds means the group has gone.
    if (r.group && (same || !running)) ::killpg(r.group, SIGKILL);
    if (same) ::kill(r.pid, SIGKILL);
}

[[noreturn]] void watchUntilRunnerEnds(int fd)
{
    static WatchRecord records[kWatchCapacity];
    size_t count = 0;
    for (;;) {
        WatchRecord r;
        const ssize_t n = ::read(fd, &r, sizeof r);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof r)) break; // end of file: the runner has ended
        if (count == kWatchCapacity) {
            size_t kept = 0;
            uint64_t started = 0;
            for (size_t i = 0; i < count; ++i)
                if (rawStartTime(records[i].pid, started) || (records[i].group && ::killpg(records[i].group, 0) == 0))
                    records[kept++] = records[i];
            count = kept;
        }
        if (count < kWatchCapacity) records[count++] = r;
    }
    for (size_t i = 0; i < count; ++i) endWatched(records[i]);
    ::_exit(0);
}

void closeAllBut(int keep)
{
    if (keep > 3 && ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) != 0)
        for (int fd = 3; fd < keep; ++fd) ::close(fd);
    if (::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) != 0)
        for (int fd = keep + 1; fd < 65536; ++fd) ::close(fd);
}

int childSignalPipe[2] = {-1, -1};
struct sigaction previousChildAction {};

void onChildSignal(int signal)
{
    const int saved = errno;
    if (!(previousChildAction.sa_flags & SA_SIGINFO) && previousChildAction.sa_handler != SIG_DFL
        && previousChildAction.sa_handler != SIG_IGN)
        previousChildAction.sa_handler(signal);
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(childSignalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

bool isDescendantOf(pid_t pid, pid_t ancestor)
{
    for (int hops = 0; hops < 4096 && pid > 0; ++hops) {
        ProcStat stat;
        if (!readStat(pid, stat)) return false;
        if (stat.ppid == ancestor) return true;
        if (stat.ppid <= 1) return false;
        pid = stat.ppid;
    }
    return false;
}

ProcessTree readProcessTree()
{
    ProcessTree tree;
    for (pid_t pid : allProcesses()) {
        ProcStat stat;
        if (readStat(pid, stat)) tree.insert(stat.ppid, pid);
    }
    return tree;
}

ChildReaper& ChildReaper::instance()
{
    static ChildReaper reaper;
    return reaper;
}

ChildReaper::ChildReaper()
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    startWatch();
}

void ChildReaper::startWatch()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Its own group: a Ctrl-C or a kill of the runner's group leaves it to clean up.
        ::setpgid(0, 0);
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        ::prctl(PR_SET_NAME, "halvorn-watch");
        int keep = fds[0];
        if (keep < 3) keep = ::fcntl(keep, F_DUPFD, 3);
        const int null = ::open("/dev/null", O_RDWR);
        for (int stream = 0; stream < 3; ++stream) ::dup2(null, stream);
        // The write end and every other descriptor of the runner close here, so the end of
        // the runner is the end of the pipe.
        closeAllBut(keep);
        watchUntilRunnerEnds(keep);
    }
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        return;
    }
    // A stuck watch must not stall the event loop; a record that does not fit is lost.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    watchFd_ = fds[1];
    watchPid_ = pid;
}

void ChildReaper::tellWatch(const Entry& entry)
{
    if (watchFd_ < 0) return;
    const WatchRecord r{entry.pid, entry.group, entry.started};
    [[maybe_unused]] ssize_t n = ::write(watchFd_, &r, sizeof r);
}

bool ChildReaper::adopt(pid_t pid)
{
    if (pid <= 0) return false;
    ProcStat stat;
    if (!readStat(pid, stat) || stat.state == 'Z' || stat.state == 'X') return false;
    // Ending it at quit would reach whatever the id names: only the runner's own tree.
    if (!isDescendantOf(pid, getpid())) {
        std::fprintf(stderr, "[runner] childreaper: process %d is not a descendant of the runner; not adopted\n",
                     static_cast<int>(pid));
        return false;
    }
    if (kill(pid, 0) != 0) return false; // not ours to end
    std::lock_guard lock(mutex_);
    prune();
    reapOrphans();
    const pid_t group = (stat.pgrp == pid && stat.pgrp != getpgrp()) ? stat.pgrp : 0;
    const Entry entry{pid, group, stat.started};
    entries_.append(entry);
    tellWatch(entry);
    return true;
}

void ChildReaper::reapExitedChildren()
{
    if (childSignals_) return;
    if (::pipe2(childSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    childSignals_ = std::make_unique<QSocketNotifier>(childSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(childSignals_.get(), &QSocketNotifier::activated, childSignals_.get(), [this] {
        char buffer[64];
        while (::read(childSignalPipe[0], buffer, sizeof buffer) > 0) {
        }
        std::lock_guard lock(mutex_);
        prune();
        reapOrphans();
    });
    struct sigaction action {};
    action.sa_handler = onChildSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, &previousChildAction);
    std::lock_guard lock(mutex_);
    reapOrphans();
}

QList<pid_t> ChildReaper::adopted()
{
    std::lock_guard lock(mutex_);
    prune();
    QList<pid_t> pids;
    for (const Entry& e : entries_) pids.append(e.pid);
    return pids;
}

void ChildReaper::prune()
{
    entries_.removeIf([](const Entry& e) { return !alive(e.pid, e.started); });
}

// Orphans re-parented to the runner (it is the subreaper) become its zombies when they end;
// collect those, leaving the children that someone here waits for to their owners: every
// child that QProcess holds a pidfd for.
void ChildReaper::reapOrphans()
{
    const pid_t self = getpid();
    QList<pid_t> zombies;
    for (pid_t pid : allProcesses()) {
        ProcStat stat;
        if (readStat(pid, stat) && stat.ppid == self && stat.state == 'Z') zombies.append(pid);
    }
    if (zombies.isEmpty()) return;
    const QSet<pid_t> waited = pidsWaitedForByPidfd();
    for (pid_t pid : zombies)
        if (!waited.contains(pid)) waitpid(pid, nullptr, WNOHANG);
}

void ChildReaper::killAll()
{
    QList<Entry> copy;
    {
        std::lock_guard lock(mutex_);
        prune();
        copy = entries_;
    }
    if (copy.isEmpty()) return;
    const ProcessTree tree = readProcessTree();
    QSet<pid_t> done;
    for (const Entry& e : copy) {
        if (done.contains(e.pid)) continue;
        done.insert(e.pid);
        // Stop the group first so no member forks away from the walk.
        if (e.group) killpg(e.group, SIGSTOP);
        killTree(e.pid, tree, 0);
        if (e.group) {
            killpg(e.group, SIGKILL);
        }
    }
}

void ChildReaper::killTree(pid_t pid, const ProcessTree& tree, int depth)
{
    if (depth > kMaxDepth) return;
    const QList<pid_t> children = tree.values(pid);
    for (pid_t child : children) killTree(child, tree, depth + 1);
    kill(pid, SIGKILL);
}
