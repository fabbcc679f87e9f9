#include "app/features/local_agents/logic/machine_channel/machine_main_agent.h"

#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/local_agent_hosts.h"

#include <QDir>
#include <QFileInfo>

bool sameVocabulary(const QStringList& a, const QStringList& b)
{
    return a == b;
}

bool isUndeclaredAttachInstance(const QString& hostId, const MachineDeclarationList& declarations)
{
    if (adapterIdOf(hostId) != QString::fromLatin1(kMachineChannelAdapterId)) return false;
    for (const auto& [scope, d] : declarations)
        if (d.serviceId == hostId || d.nativeServiceId == hostId) return false;
    return true;
}

QString declaredServiceIdFor(const std::optional<MachineServiceDeclaration>& previous, bool nativeUsed,
                             const QString& mainAgentHostId, const QStringList& addedServiceIds,
                             const MachineDeclarationList& declarations)
{
    if (nativeUsed) return previous ? previous->serviceId : QString();
    if (previous && !previous->serviceId.isEmpty()) return previous->serviceId;
    bool declared = false;
    for (const auto& [scope, d] : declarations)
        if (d.serviceId == mainAgentHostId) declared = true;
    const bool reusable = !previous && !mainAgentHostId.isEmpty() &&
                          adapterIdOf(mainAgentHostId) == QString::fromLatin1(kMachineChannelAdapterId) &&
                          !addedServiceIds.contains(mainAgentHostId) && !declared;
    if (reusable) return mainAgentHostId;
    QSet<QString> taken(addedServiceIds.begin(), addedServiceIds.end());
    for (const auto& [scope, d] : declarations)
        if (!d.serviceId.isEmpty()) taken.insert(d.serviceId);
    return LocalAgentHosts::mintServiceInstanceId(QString::fromLatin1(kMachineChannelAdapterId), taken);
}

bool migrateMainAgentWorkspace(const QString& serveFolder, const QString& workspace)
{
    if (serveFolder.isEmpty()) return true;
    const QString source = QDir(serveFolder).filePath(QStringLiteral("halvorn"));
    if (!QFileInfo(source).isDir()) return true;
    const QString target = QDir(workspace).filePath(QStringLiteral("halvorn"));
    if (QFileInfo(target).isDir()) return true;
    if (!QDir().mkpath(workspace)) return false;
    return QDir().rename(source, target);
}
