#include "runner/reaper/child_reaper.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <csignal>
#include <sys/prctl.h>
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

} // namespace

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
}

bool ChildReaper::adopt(pid_t pid)
{
    if (pid <= 0) return false;
    ProcStat stat;
    if (!readStat(pid, stat) || stat.state == 'Z' || stat.state == 'X') return false;
    if (kill(pid, 0) != 0) return false; // not ours to end
    std::lock_guard lock(mutex_);
    prune();
    reapOrphans();
    const pid_t group = (stat.pgrp == pid && stat.pgrp != getpgrp()) ? stat.pgrp : 0;
    entries_.append(Entry{pid, group, stat.started});
    return true;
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

// Orphans of adopted trees re-parented to the runner become its zombies when they end; collect
// those, leaving the app's own children (the adopted processes among them) to their owners.
void ChildReaper::reapOrphans()
{
    QSet<pid_t> groups;
    QSet<pid_t> own;
    for (const Entry& e : entries_) {
        own.insert(e.pid);
        if (e.group) groups.insert(e.group);
    }
    if (groups.isEmpty()) return;
    const pid_t self = getpid();
    for (pid_t pid : allProcesses()) {
        ProcStat stat;
        if (!readStat(pid, stat) || stat.ppid != self || stat.state != 'Z') continue;
        if (!own.contains(pid) && groups.contains(stat.pgrp)) waitpid(pid, nullptr, WNOHANG);
    }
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
