#pragma once
// Whether each added service is ready: one probe per host at a time (callers asking meanwhile
// share its result), the staged check-up and the detected version while it runs, and the last
// finished probe. A per-host generation keeps results and steps of an abandoned probe out.

#include "app/core/services/local_agent/host_checkup.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

struct LocalAgentHostProbes {
    QHash<QString, HostProbe> probes;
    QSet<QString> inFlight;
    QHash<QString, QString> detectedVersions;
    QHash<QString, HostCheckup> checkups;

    std::optional<HostProbe> forHost(const QString& hostId) const;
    std::optional<HostCheckup> checkupFor(const QString& hostId) const;
    std::optional<QString> detectedVersionFor(const QString& hostId) const;
    bool isProbingHost(const QString& hostId) const { return inFlight.contains(hostId); }
    // Host id -> whether its finished probe is ready.
    QHash<QString, bool> readiness() const;
    LocalAgentHostProbes copyWith(std::optional<QHash<QString, HostCheckup>> checkups,
                                  std::optional<QHash<QString, QString>> detectedVersions = std::nullopt,
                                  std::optional<QSet<QString>> inFlight = std::nullopt) const;
    bool operator==(const LocalAgentHostProbes&) const = default;
};

class LocalAgentHostProbeNotifier : public StateNotifier<LocalAgentHostProbes>,
                                    public std::enable_shared_from_this<LocalAgentHostProbeNotifier> {
public:
    using HostPtr = std::shared_ptr<const LocalAgentHost>;
    // The hosts of the services the user added, read when called.
    using OfferedHosts = std::function<QList<HostPtr>()>;

    LocalAgentHostProbeNotifier(OfferedHosts offeredHosts, bool enabled,
                                std::shared_ptr<ToolSurfaceProber> toolSurface = nullptr);

    // None at once while local agents are switched off.
    Task<std::optional<HostProbe>> probeSingle(HostPtr host);
    // Probes every offered host without a running probe, all at once.
    Task<void> refresh();
    // Forgets the host: a running probe's result and its late steps stay out of the state.
    void evict(const QString& hostId);

    bool enabled() const { return enabled_; }

private:
    Task<HostProbe> probeAndPublish(HostPtr host);
    Task<HostProbe> probeSafely(HostPtr host, int generation);
    int generationOf(const QString& hostId) const;
    void publishCheckup(const QString& hostId, const HostCheckup& checkup, int generation);
    void dropCheckup(const QString& hostId, int generation);
    void publishDetected(const QString& hostId, const QString& version);

    OfferedHosts offeredHosts_;
    bool enabled_;
    std::shared_ptr<ToolSurfaceProber> toolSurface_;
    std::map<QString, std::shared_ptr<Completer<HostProbe>>> running_;
    QHash<QString, int> generations_;
};

// The registry over the application's model-service store.
extern const Provider<std::shared_ptr<const LocalAgentHosts>> localAgentHostsProvider;
// The throw-away tool server that check-ups lend to hosts; none until the tool server binds it.
extern const Provider<std::shared_ptr<ToolSurfaceProber>> hostToolSurfaceProberProvider;
// Rebuilt with an empty state whenever the local-agents switch changes.
extern const NotifierProvider<LocalAgentHostProbeNotifier> localAgentHostProbeProvider;
