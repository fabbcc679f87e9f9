/*
 * Ties a folder watch and a repeating timer to one shared callback that checks the service is
 * still alive and running before it calls reclaim, so start() sets both going and stop() ends
 * both.
 */
#include "app/features/local_agents/logic/machine_channel/machine_discovery_watch.h"

#include <QFileSystemWatcher>

MachineDiscoveryWatch::MachineDiscoveryWatch(QString folder, MachineLifeline lifeline, std::function<bool()> running,
                                             std::function<void()> reclaim)
    : folder_(std::move(folder)), lifeline_(std::move(lifeline)), running_(std::move(running)), reclaim_(std::move(reclaim))
{
}

MachineDiscoveryWatch::~MachineDiscoveryWatch() = default;

void MachineDiscoveryWatch::start()
{
    watcher_ = std::make_unique<QFileSystemWatcher>();
    watcher_->addPath(folder_);
    // Both callbacks hold a weak reference, so they don't keep the owner alive, and they lock it
    // before touching this.
    const std::weak_ptr<void> weak = lifeline_();
    auto queueReclaim = [this, weak] {
        const std::shared_ptr<void> me = weak.lock();
        if (!me || !running_()) return;
        reclaim_();
    };
    QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, watcher_.get(), queueReclaim);
    rearm_ = Clock::current().periodic(kRearmMs, [this, weak, queueReclaim] {
        const std::shared_ptr<void> me = weak.lock();
        if (!me || !running_() || !watcher_) return;
        // A path can drop out of the watcher when its folder is deleted, so it is added again
        // before the reclaim.
        if (!watcher_->directories().contains(folder_)) watcher_->addPath(folder_);
        queueReclaim();
    });
}

void MachineDiscoveryWatch::stop()
{
    // The timer goes first because its callback uses the watcher.
    rearm_.cancel();
    watcher_.reset();
}
