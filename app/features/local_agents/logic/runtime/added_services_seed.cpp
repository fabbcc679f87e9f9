/*
 * Works out which hosts the stored local agents use by decoding the binding file and keeping the
 * host ids the registry resolves. The detector reads when it is called, not when it is made, so it
 * sees the file of that moment.
 */
#include "app/features/local_agents/logic/runtime/added_services_seed.h"

#include "app/core/services/local_agent/local_agent_store.h"

#include <QFile>

QList<QString> resolvableHostIds(const QList<LocalAgentBinding>& bindings, const LocalAgentHosts& hosts)
{
    // Bindings on hosts a, b, a with b unresolvable give just a.
    QList<QString> ids;
    for (const LocalAgentBinding& binding : bindings)
        if (!ids.contains(binding.hostId) && hosts.localAgentHostById(binding.hostId)) ids.append(binding.hostId);
    return ids;
}

AddedLocalAgentServicesNotifier::Detector addedServicesDetector(std::function<QString()> directory,
                                                                std::shared_ptr<const LocalAgentHosts> hosts)
{
    return [directory = std::move(directory), hosts = std::move(hosts)]() -> Task<QList<QString>> {
        // Only the host ids are needed: the file is read as it stands, tokens stay where they are.
        QFile file(LocalAgentStore(nullptr, directory).filePath());
        // A file that cannot be opened counts as no agents.
        if (!file.open(QIODevice::ReadOnly)) co_return QList<QString>();
        const QList<LocalAgentBinding> bindings = LocalAgentStore::decode(QString::fromUtf8(file.readAll()));
        // Without a registry handed in, one is built for each call.
        const std::shared_ptr<const LocalAgentHosts> registry =
            hosts ? hosts : std::make_shared<const LocalAgentHosts>(LocalAgentHosts::forApplication());
        co_return resolvableHostIds(bindings, *registry);
    };
}
