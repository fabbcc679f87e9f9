/*
 * Runs host probes and publishes their progress and results as one state value. A request goes
 * through probeAndPublish, which joins a running probe of the same host or registers a new one,
 * and probeSafely then picks the richest probe the host supports. Interim check-ups and versions
 * reach the state through callbacks, the final result through probeAndPublish. Two records guard
 * against abandoned probes: the completer in running_ decides whether a result may be published,
 * and the generation decides whether a check-up step may. The providers at the end build the
 * notifier from the enabled switch, the host registry and the tool prober.
 */
#include "app/features/local_agents/logic/host_probe_provider.h"

#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/mcp/tool_surface_probe.h"

#include <exception>
#include <vector>

std::optional<HostProbe> LocalAgentHostProbes::forHost(const QString& hostId) const
{
    const auto it = probes.constFind(hostId);
    return it == probes.constEnd() ? std::nullopt : std::optional<HostProbe>(*it);
}

std::optional<HostCheckup> LocalAgentHostProbes::checkupFor(const QString& hostId) const
{
    const auto it = checkups.constFind(hostId);
    return it == checkups.constEnd() ? std::nullopt : std::optional<HostCheckup>(*it);
}

std::optional<QString> LocalAgentHostProbes::detectedVersionFor(const QString& hostId) const
{
    const auto it = detectedVersions.constFind(hostId);
    return it == detectedVersions.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

QHash<QString, bool> LocalAgentHostProbes::readiness() const
{
    QHash<QString, bool> ready;
    // A host whose first probe has not finished has no key here, so a missing entry means "not
    // known yet" and false means "probed, not ready".
    for (auto it = probes.constBegin(); it != probes.constEnd(); ++it)
        ready.insert(it.key(), it->state == HostProbeState::ready);
    return ready;
}

LocalAgentHostProbes LocalAgentHostProbes::copyWith(std::optional<QHash<QString, HostCheckup>> newCheckups,
                                                    std::optional<QHash<QString, QString>> newDetected,
                                                    std::optional<QSet<QString>> newInFlight) const
{
    LocalAgentHostProbes copy = *this;
    // An absent argument keeps the current value, while an empty container clears it. Finished
    // probes are always carried over unchanged.
    if (newCheckups) copy.checkups = std::move(*newCheckups);
    if (newDetected) copy.detectedVersions = std::move(*newDetected);
    if (newInFlight) copy.inFlight = std::move(*newInFlight);
    return copy;
}

LocalAgentHostProbeNotifier::LocalAgentHostProbeNotifier(OfferedHosts offeredHosts, bool enabled,
                                                         std::shared_ptr<ToolSurfaceProber> toolSurface)
    : StateNotifier(LocalAgentHostProbes{}), offeredHosts_(std::move(offeredHosts)), enabled_(enabled),
      toolSurface_(std::move(toolSurface))
{
}

Task<std::optional<HostProbe>> LocalAgentHostProbeNotifier::probeSingle(HostPtr host)
{
    // The null check has to come first, because probeAndPublish reads the host's id at once.
    if (!enabled_ || !host) co_return std::nullopt;
    // Held in the coroutine frame, so that the notifier outlives the suspended probe even if its
    // other owners let go.
    auto self = shared_from_this();
    co_return co_await probeAndPublish(std::move(host));
}

Task<void> LocalAgentHostProbeNotifier::refresh()
{
    if (!enabled_) co_return;
    auto self = shared_from_this();
    // The tasks are all created before the first is awaited. Awaiting inside the first loop would
    // make each host wait for the one before it.
    std::vector<Task<HostProbe>> probes;
    for (const HostPtr& host : offeredHosts_())
        if (host && running_.find(host->id()) == running_.end()) probes.push_back(probeAndPublish(host));
    for (Task<HostProbe>& probe : probes) co_await std::move(probe);
}

int LocalAgentHostProbeNotifier::generationOf(const QString& hostId) const
{
    return generations_.value(hostId, 0);
}

Task<HostProbe> LocalAgentHostProbeNotifier::probeAndPublish(HostPtr host)
{
    auto self = shared_from_this();
    const QString id = host->id();
    // A second caller for the same host waits on the first one's completer, so the host is probed
    // once and both get the same result.
    if (const auto it = running_.find(id); it != running_.end()) {
        const std::shared_ptr<Completer<HostProbe>> joined = it->second;
        co_return co_await joined->future();
    }
    if (!disposed()) update([&](LocalAgentHostProbes s) {
        s.inFlight.insert(id);
        return s;
    });
    // A host without an entry counts as 0, so its first probe runs as generation 1.
    const int generation = ++generations_[id];
    auto pending = std::make_shared<Completer<HostProbe>>();
    // Registered before the await below, so that a caller arriving while the host is being probed
    // finds it and joins.
    running_[id] = pending;

    const HostProbe result = co_await probeSafely(host, generation);

    // Looked up again because the map may have changed during the await: evict may have erased the
    // entry, and a later probe may have stored its own completer under the same id. Only the run
    // that still owns the entry may remove it and publish.
    const auto it = running_.find(id);
    if (it != running_.end() && it->second == pending) {
        running_.erase(it);
        if (!disposed()) update([&](LocalAgentHostProbes s) {
            // The result goes in and the interim marks go out in one update, so no published state
            // shows the host as both finished and in flight.
            s.probes.insert(id, result);
            s.inFlight.remove(id);
            s.detectedVersions.remove(id);
            return s;
        });
    }
    // Completed even after an eviction: the result then stays out of the state, but callers that
    // joined still receive it.
    pending->complete(result);
    co_return result;
}

Task<HostProbe> LocalAgentHostProbeNotifier::probeSafely(HostPtr host, int generation)
{
    const QString id = host->id();
    // The callbacks are handed to the host and hold only a weak reference, so a host that keeps
    // one does not keep the notifier alive.
    std::weak_ptr<LocalAgentHostProbeNotifier> weak = weak_from_this();
    // Exceptions become a failed result here. One that escaped would skip the cleanup in
    // probeAndPublish, leaving the host registered as running and its joined callers waiting.
    try {
        // Tested before the staged probe, so a host that offers both interfaces is checked up.
        if (const auto* checking = dynamic_cast<const CheckupHost*>(host.get())) {
            // Named: GCC 12 may destroy a temporary of a co_await expression twice.
            std::function<void(const HostCheckup&)> onProgress = [weak, id, generation](const HostCheckup& partial) {
                if (auto self = weak.lock()) self->publishCheckup(id, partial, generation);
            };
            Task<HostCheckup> checkup = checking->checkup(std::move(onProgress), toolSurface_.get());
            const HostCheckup final = co_await std::move(checkup);
            publishCheckup(id, final, generation);
            co_return projectToProbe(final);
        }
        if (const auto* staged = dynamic_cast<const StagedProbeHost*>(host.get())) {
            std::function<void(const QString&)> onVersion = [weak, id](const QString& version) {
                if (auto self = weak.lock()) self->publishDetected(id, version);
            };
            Task<HostProbe> probing = staged->probeStaged(std::move(onVersion));
            co_return co_await std::move(probing);
        }
        co_return co_await host->probe();
    } catch (const std::exception& e) {
        // Removes steps already published by this run, which would otherwise stand beside the
        // failed result as if the check-up were still valid.
        dropCheckup(id, generation);
        co_return HostProbe{HostProbeState::failed, std::nullopt, QString::fromUtf8(e.what())};
    } catch (...) {
        dropCheckup(id, generation);
        co_return HostProbe{HostProbeState::failed, std::nullopt, QStringLiteral("unknown error")};
    }
}

void LocalAgentHostProbeNotifier::publishCheckup(const QString& hostId, const HostCheckup& checkup, int generation)
{
    if (disposed() || generationOf(hostId) != generation) return;
    update([&](LocalAgentHostProbes s) {
        s.checkups.insert(hostId, checkup);
        return s;
    });
}

void LocalAgentHostProbeNotifier::dropCheckup(const QString& hostId, int generation)
{
    // Without a stored check-up there is nothing to remove, and the state is left alone.
    if (disposed() || generationOf(hostId) != generation || !state().checkups.contains(hostId)) return;
    update([&](LocalAgentHostProbes s) {
        s.checkups.remove(hostId);
        return s;
    });
}

void LocalAgentHostProbeNotifier::publishDetected(const QString& hostId, const QString& version)
{
    if (disposed() || !state().inFlight.contains(hostId)) return;
    update([&](LocalAgentHostProbes s) {
        s.detectedVersions.insert(hostId, version);
        return s;
    });
}

void LocalAgentHostProbeNotifier::evict(const QString& hostId)
{
    running_.erase(hostId);
    // The counter is raised and never erased. If a probe runs as generation 1, eviction makes it 2
    // and the next probe runs as 3, so late steps carrying 1 no longer match. Starting again from
    // 0 would give the next probe the abandoned one's number.
    ++generations_[hostId];
    const LocalAgentHostProbes& s = state();
    // A host with no trace in the state needs no update, though its generation has already moved
    // on.
    if (!s.probes.contains(hostId) && !s.inFlight.contains(hostId) && !s.detectedVersions.contains(hostId) &&
        !s.checkups.contains(hostId))
        return;
    update([&](LocalAgentHostProbes next) {
        next.probes.remove(hostId);
        next.inFlight.remove(hostId);
        next.detectedVersions.remove(hostId);
        next.checkups.remove(hostId);
        return next;
    });
}

const Provider<std::shared_ptr<const LocalAgentHosts>> localAgentHostsProvider{"localAgentHosts", [](Ref& ref) {
    return std::make_shared<const LocalAgentHosts>(LocalAgentHosts::withStore(*ref.watch(apiServiceStoreProvider)));
}};

const Provider<std::shared_ptr<ToolSurfaceProber>> hostToolSurfaceProberProvider{
    "hostToolSurfaceProber", [](Ref&) { return std::shared_ptr<ToolSurfaceProber>(std::make_shared<LocalMcpToolSurfaceProbe>()); }};

const NotifierProvider<LocalAgentHostProbeNotifier> localAgentHostProbeProvider{"localAgentHostProbe", [](Ref& ref) {
    const bool enabled = ref.watch(localAgentsEnabledProvider);
    std::shared_ptr<const LocalAgentHosts> hosts = ref.watch(localAgentHostsProvider);
    // The added services are read at each call, not watched: a new service does not reset the probes.
    const Ref reader = ref;
    auto offered = [reader, hosts]() {
        QList<std::shared_ptr<const LocalAgentHost>> list;
        // Once the provider is gone nothing may be read through the reference, so no hosts are
        // offered.
        if (!reader.mounted()) return list;
        // Added ids that the registry does not know are skipped.
        for (const QString& id : reader.read(addedLocalAgentServicesProvider))
            if (auto host = hosts->localAgentHostById(id)) list.append(host);
        return list;
    };
    return std::make_shared<LocalAgentHostProbeNotifier>(std::move(offered), enabled,
                                                         ref.watch(hostToolSurfaceProberProvider));
}};
