#include "platform/process/child_process.h"

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

void bindChildToParent(QProcess& process)
{
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: plain system calls only.
    process.setChildProcessModifier([parent] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have ended before the signal was armed.
        if (::getppid() != parent) ::_exit(127);
    });
}
