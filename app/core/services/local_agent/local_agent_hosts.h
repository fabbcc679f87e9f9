#pragma once
// The host registry: turns a service id into its host (a built-in host, or an instance of a
// built-in adapter that allows instances, named after its configuration), lists the hosts that
// may be offered as services, maps a coding session's program name to a host and mints new
// instance ids. It keeps no state beyond the built-in hosts it was given.

#include "app/core/services/local_agent/api_service_config.h"
#include "app/core/services/local_agent/local_agent_host.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class LocalAgentHosts {
public:
    using HostPtr = std::shared_ptr<const LocalAgentHost>;
    using ServiceConfigs = InsertionMap<ApiServiceConfig>;

    // builtIns in registry order.
    explicit LocalAgentHosts(QList<HostPtr> builtIns);
    // The built-in hosts of this build, the model-service templates over `store`.
    static LocalAgentHosts withStore(ApiServiceStore store);
    static LocalAgentHosts forApplication();

    const QList<HostPtr>& builtIns() const { return builtIns_; }

    HostPtr localAgentHostById(const QString& serviceId) const;
    QList<HostPtr> offerableLocalAgentHosts() const;
    // A coding session's declared program ("Claude-Code", "claude code") to its host.
    HostPtr resolveNativeHost(const QString& programName) const;
    HostPtr localAgentServiceById(const QString& serviceId, const ServiceConfigs& configs) const;
    QList<HostPtr> localAgentServices(const QStringList& serviceIds, const ServiceConfigs& configs) const;
    // readiness: host id -> ready; a missing entry counts as not ready.
    QList<HostPtr> readyServices(const QStringList& serviceIds, const ServiceConfigs& configs,
                                 const QHash<QString, bool>& readiness) const;

    // The adapter id itself when free, else the first free "adapter#n" from n = 2.
    static QString mintServiceInstanceId(const QString& adapterId, const QSet<QString>& existingIds);
    // Lower-cased, without "-", "_" and white space.
    static QString nativeKey(const QString& text);
    // This machine's host name without a trailing ".local".
    static QString deviceHostname();
    static QString withoutLocalSuffix(const QString& hostName);

private:
    HostPtr builtInById(const QString& id) const;

    QList<HostPtr> builtIns_;
};
