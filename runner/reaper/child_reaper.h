#pragma once
// Keeps the outside programs that the app starts from outliving the runner: the app hands each
// child's process id over, and quitting ends every adopted process with its descendants.
//
// The runner is a child subreaper, so descendants orphaned by an adopted process stay below
// the runner and are found by the walk; an adopted process that leads its own process group
// also has that group ended, which reaches members whose parent has gone. Linux has no job
// object that dies with the runner: a small watch process, forked before the first window,
// learns of each adoption and ends the adopted groups (and the adopted processes themselves)
// when the runner ends in any way, also by SIGKILL or a crash.

#include <QList>
#include <QMultiHash>
#include <QString>

#include <memory>
#include <mutex>
#include <sys/types.h>

class QSocketNotifier;

// Parent process id to the ids of its children, from one pass over /proc.
using ProcessTree = QMultiHash<pid_t, pid_t>;
ProcessTree readProcessTree();

class ChildReaper {
public:
    // Descendants are followed down to this depth (the adopted process is depth 0).
    static constexpr int kMaxDepth = 8;

    // The process-wide reaper; the first call makes the process a child subreaper and starts
    // the watch process.
    static ChildReaper& instance();

    // Records the process; false for pid 0, a process that does not exist or one that is not
    // a descendant of this process (with a line on stderr saying why).
    bool adopt(pid_t pid);

    // Ends every adopted process that is still running, descendants first.
    void killAll();

    // The adopted entries still running, in order of adoption (for tests and diagnostics).
    QList<pid_t> adopted();

    // From now on collects every child that ended and that nobody else waits for (orphans of
    // adopted trees, double-forked helpers); needs the event loop's thread.
    void reapExitedChildren();

    // The watch process, or 0 when it could not be started.
    pid_t watchPid() const { return watchPid_; }

private:
    struct Entry {
        pid_t pid;
        pid_t group;      // its process group when it leads one of its own, else 0
        quint64 started;  // start time, so a reused id is not taken for the adopted process
    };

    ChildReaper();
    void startWatch();
    void tellWatch(const Entry& entry);
    void prune();
    void reapOrphans();
    void killTree(pid_t pid, const ProcessTree& tree, int depth);

    std::mutex mutex_;
    QList<Entry> entries_;
    int watchFd_ = -1;
    pid_t watchPid_ = 0;
    std::unique_ptr<QSocketNotifier> childSignals_;
};

// Whether `pid` lies below `ancestor` in the process tree.
bool isDescendantOf(pid_t pid, pid_t ancestor);
