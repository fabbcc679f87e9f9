#pragma once
// Keeps the outside programs that the app starts from outliving the runner: the app hands each
// child's process id over, and quitting ends every adopted process with its descendants.
//
// The runner is a child subreaper, so descendants orphaned by an adopted process stay below
// the runner and are found by the walk; an adopted process that leads its own process group
// also has that group ended, which reaches members whose parent has gone.

#include <QList>
#include <QMultiHash>

#include <mutex>
#include <sys/types.h>

// Parent process id to the ids of its children, from one pass over /proc.
using ProcessTree = QMultiHash<pid_t, pid_t>;
ProcessTree readProcessTree();

class ChildReaper {
public:
    // Descendants are followed down to this depth (the adopted process is depth 0).
    static constexpr int kMaxDepth = 8;

    // The process-wide reaper; the first call makes the process a child subreaper.
    static ChildReaper& instance();

    // Records the process; false for pid 0 or a process that does not exist.
    bool adopt(pid_t pid);

    // Ends every adopted process that is still running, descendants first.
    void killAll();

    // The adopted entries still running, in order of adoption (for tests and diagnostics).
    QList<pid_t> adopted();

private:
    struct Entry {
        pid_t pid;
        pid_t group;      // its process group when it leads one of its own, else 0
        quint64 started;  // start time, so a reused id is not taken for the adopted process
    };

    ChildReaper();
    void prune();
    void reapOrphans();
    void killTree(pid_t pid, const ProcessTree& tree, int depth);

    std::mutex mutex_;
    QList<Entry> entries_;
};
