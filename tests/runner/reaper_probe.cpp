// A stand-in runner for the reaper tests: adopts a bound shell with grandchildren and a plain
// child, prints both ids and waits to be killed.
#include "platform/process/child_process.h"
#include "runner/reaper/child_reaper.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

int main(int argc, char** argv)
{
    ChildReaper& reaper = ChildReaper::instance();
    QCoreApplication app(argc, argv);
    reaper.reapExitedChildren();
    QProcess bound;
    bindChildToParent(bound);
    bound.start("/bin/sh", {"-c", "sleep 300 & sleep 300 & (sleep 300 & wait) & wait"});
    QProcess plain;
    plain.start("/bin/sh", {"-c", "exec sleep 300"});
    if (!bound.waitForStarted() || !plain.waitForStarted()) return 1;
    if (!reaper.adopt(static_cast<pid_t>(bound.processId())) || !reaper.adopt(static_cast<pid_t>(plain.processId())))
        return 2;
    std::printf("%lld %lld\n", bound.processId(), plain.processId());
    std::fflush(stdout);
    return QCoreApplication::exec();
}
