#pragma once
// Keeps the loopback service's discovery file in place: a watch on the folder that holds it,
// re-armed every 5 s, asks for a reclaim whenever the folder changes or the watch is re-armed.
// A folder that was replaced, or a watch the system dropped, still brings the file back.

#include "app/features/local_agents/logic/machine_channel/machine_scope_agent.h"
#include "platform/time/clock.h"

#include <QString>

#include <functional>
#include <memory>

class QFileSystemWatcher;

class MachineDiscoveryWatch {
public:
    static constexpr int64_t kRearmMs = 5'000;

    // running: whether the service is up; reclaim: queue a check that rewrites a missing file.
    MachineDiscoveryWatch(QString folder, MachineLifeline lifeline, std::function<bool()> running,
                          std::function<void()> reclaim);
    ~MachineDiscoveryWatch();

    void start();
    void stop();

private:
    QString folder_;
    MachineLifeline lifeline_;
    std::function<bool()> running_;
    std::function<void()> reclaim_;
    std::unique_ptr<QFileSystemWatcher> watcher_;
    TimerHandle rearm_;
};
