/*
 * Holds the built-in hosts and finds the one that answers for a service id. An id is either a
 * built-in's own or an adapter id with "#" and a suffix, which the adapter turns into an instance.
 * The service lookups build on each other: the ready list filters the service list, which resolves
 * its ids one by one and adds the configured names.
 */
#include "app/core/services/local_agent/local_agent_hosts.h"

#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/channel_attach_host.h"
#include "app/core/services/local_agent/claude_code_host.h"
#include "app/core/services/local_agent/codex_host.h"
#include "app/core/services/local_agent/dsh_host.h"
#include "app/core/services/local_agent/hermes_host.h"

#include <QRegularExpression>
#include <QSysInfo>

LocalAgentHosts::LocalAgentHosts(QList<HostPtr> builtIns) : builtIns_(std::move(builtIns)) {}

LocalAgentHosts LocalAgentHosts::withStore(ApiServiceStore store)
{
    // The order matters, because lookups return the first match and the offered list keeps this
    // sequence.
    return LocalAgentHosts({std::make_shared<ClaudeCodeHost>(), std::make_shared<CodexHost>(), std::make_shared<HermesHost>(),
                            std::make_shared<DeepseekHarnessHost>(), std::make_shared<ChannelAttachHost>(),
                            ApiModelHost::deepseek(store),
                            ApiModelHost::openAiCompatible(store), ApiModelHost::ollama(store)});
}

LocalAgentHosts LocalAgentHosts::forApplication()
{
    return withStore(ApiServiceStore::forApplication());
}

LocalAgentHosts::HostPtr LocalAgentHosts::builtInById(const QString& id) const
{
    for (const HostPtr& host : builtIns_)
        if (host->id() == id) return host;
    return nullptr;
}

LocalAgentHosts::HostPtr LocalAgentHosts::localAgentHostById(const QString& serviceId) const
{
    if (HostPtr host = builtInById(serviceId)) return host;
    const QString adapter = adapterIdOf(serviceId);
    // The two are equal when the id has no "#" or starts with one. That id was already tried
    // above, so there is nothing left to look up.
    if (adapter == serviceId) return nullptr;
    const HostPtr host = builtInById(adapter);
    // An adapter without instances answers to its bare id only, so a suffixed id finds nothing
    // instead of falling back to the adapter.
    if (!host || !host->allowsInstances()) return nullptr;
    return host->forInstance(serviceId, std::nullopt);
}

QString LocalAgentHosts::mintServiceInstanceId(const QString& adapterId, const QSet<QString>& existingIds)
{
    // The first service of an adapter takes the bare id, so numbering starts at 2. With "x" and
    // "x#2" taken the result is "x#3"; with "x" and "x#3" it is "x#2", so a freed number is used
    // again.
    if (!existingIds.contains(adapterId)) return adapterId;
    for (qint64 n = 2;; ++n) {
        const QString candidate = adapterId + u'#' + QString::number(n);
        if (!existingIds.contains(candidate)) return candidate;
    }
}

QList<LocalAgentHosts::HostPtr> LocalAgentHosts::offerableLocalAgentHosts() const
{
    QList<HostPtr> offerable;
    for (const HostPtr& host : builtIns_)
        if (host->id() != "hermes" && host->id() != "machine-channel") offerable.append(host);
    return offerable;
}

QString LocalAgentHosts::nativeKey(const QString& text)
{
    // Lower case without hyphens, underscores and white space, so "My_Tool 2" and "my-tool2" both
    // become "mytool2".
    static const QRegularExpression separators(QStringLiteral("[-_\\s]"));
    return text.toLower().remove(separators);
}

LocalAgentHosts::HostPtr LocalAgentHosts::resolveNativeHost(const QString& programName) const
{
    const QString key = nativeKey(programName);
    // A name made only of separators has an empty key and must not match a host.
    if (key.isEmpty()) return nullptr;
    for (const HostPtr& host : offerableLocalAgentHosts()) {
        const LocalAgentServiceKind kind = host->serviceKind();
        // Only command-line programs can be meant by a program name, so model services and
        // channels are passed over.
        if (kind != LocalAgentServiceKind::openSourceCli && kind != LocalAgentServiceKind::proprietaryCli) continue;
        if (nativeKey(host->id()) == key || nativeKey(host->displayName()) == key) return host;
    }
    return nullptr;
}

LocalAgentHosts::HostPtr LocalAgentHosts::localAgentServiceById(const QString& serviceId,
                                                                const ServiceConfigs& configs) const
{
    const HostPtr host = localAgentHostById(serviceId);
    // Only the hosts that allow instances carry the name of their configuration.
    if (!host || !host->allowsInstances()) return host;
    // Looked up by the full service id, so the bare id and each numbered instance have their own
    // name. Without a configuration the host is asked for with no name.
    const ApiServiceConfig* config = configs.find(serviceId);
    return host->forInstance(serviceId, config ? std::optional<QString>(config->displayName) : std::nullopt);
}

QList<LocalAgentHosts::HostPtr> LocalAgentHosts::localAgentServices(const QStringList& serviceIds,
                                                                    const ServiceConfigs& configs) const
{
    // Keeps the order of the given ids and drops those that resolve to no host; an id given twice
    // appears twice.
    QList<HostPtr> services;
    for (const QString& id : serviceIds)
        if (HostPtr host = localAgentServiceById(id, configs)) services.append(host);
    return services;
}

QList<LocalAgentHosts::HostPtr> LocalAgentHosts::readyServices(const QStringList& serviceIds,
                                                               const ServiceConfigs& configs,
                                                               const QHash<QString, bool>& readiness) const
{
    QList<HostPtr> ready;
    for (const HostPtr& host : localAgentServices(serviceIds, configs))
        if (readiness.value(host->id(), false)) ready.append(host);
    return ready;
}

QString LocalAgentHosts::withoutLocalSuffix(const QString& hostName)
{
    // The 6 is the length of ".local": "desk.local" becomes "desk", and a name without that ending
    // is returned unchanged.
    return hostName.endsWith(QStringLiteral(".local")) ? hostName.chopped(6) : hostName;
}

QString LocalAgentHosts::deviceHostname()
{
    return withoutLocalSuffix(QSysInfo::machineHostName());
}
