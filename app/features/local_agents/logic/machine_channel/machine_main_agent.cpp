/*
 * Links a scope's main agent to the service its owner declares. A binding is first created with a
 * freshly minted host id and the workspace as its folder. syncDeclaredService then settles which
 * service the declaration stands for, a native host or one of this channel's adapter, and saves
 * the declaration and service config where they changed. upgradeMainAgentService takes a service
 * id and moves the existing binding to it, together with its folders. Outgoing session messages
 * are also written to the main agent's transcript, found through the same conversation id.
 */
#include "app/features/local_agents/logic/machine_channel/machine_main_agent.h"

#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr Logger kMainAgentLog("machine_channel.main_agent");

// These names end up in the note that syncDeclaredService returns when a native host can't be
// used.
QString mainAgentProbeStateName(HostProbeState state)
{
    switch (state) {
    case HostProbeState::ready: return QStringLiteral("ready");
    case HostProbeState::notInstalled: return QStringLiteral("notInstalled");
    case HostProbeState::notRunning: return QStringLiteral("notRunning");
    case HostProbeState::needsLogin: return QStringLiteral("needsLogin");
    case HostProbeState::failed: return QStringLiteral("failed");
    }
    return {};
}

bool isMachineChannelHost(const QString& hostId)
{
    return adapterIdOf(hostId) == QString::fromLatin1(kMachineChannelAdapterId);
}

// A declaration that says nothing new (service id and scope are not compared).
bool sameMachineDeclaration(const MachineServiceDeclaration& a, const MachineServiceDeclaration& b)
{
    return a.workdir == b.workdir && a.name == b.name && a.conversationId == b.conversationId &&
           a.runCommand == b.runCommand && a.nativeId == b.nativeId && a.nativeServiceId == b.nativeServiceId &&
           sameVocabulary(a.models, b.models) && sameVocabulary(a.efforts, b.efforts);
}

} // namespace

bool sameVocabulary(const QStringList& a, const QStringList& b)
{
    // Order counts: the same models listed in another order are a change, and the declaration and
    // config are saved again.
    return a == b;
}

// True for a host id of this channel's adapter that no declaration holds, either as its own or as
// its native service id. upgradeMainAgentService replaces only such ids, so a host of another kind
// or one already declared is left alone.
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
    // With a native host in use no new id is needed, but an earlier one is carried along, so
    // dropping the native host later returns to the same service.
    if (nativeUsed) return previous ? previous->serviceId : QString();
    if (previous && !previous->serviceId.isEmpty()) return previous->serviceId;
    bool declared = false;
    for (const auto& [scope, d] : declarations)
        if (d.serviceId == mainAgentHostId) declared = true;
    // The main agent's own host id is taken over only on the scope's first declaration, and only
    // if it is of this adapter, not yet added as a service and not declared by another scope.
    const bool reusable = !previous && !mainAgentHostId.isEmpty() &&
                          adapterIdOf(mainAgentHostId) == QString::fromLatin1(kMachineChannelAdapterId) &&
                          !addedServiceIds.contains(mainAgentHostId) && !declared;
    if (reusable) return mainAgentHostId;
    // Ids from the added services and from the declarations are both excluded, since a declared
    // service may not have been added.
    QSet<QString> taken(addedServiceIds.begin(), addedServiceIds.end());
    for (const auto& [scope, d] : declarations)
        if (!d.serviceId.isEmpty()) taken.insert(d.serviceId);
    return LocalAgentHosts::mintServiceInstanceId(QString::fromLatin1(kMachineChannelAdapterId), taken);
}

// Moves the "halvorn" folder from the served folder into the workspace. True means the workspace
// can be used, also when there was nothing to move; false means the target could not be created or
// the rename failed.
bool migrateMainAgentWorkspace(const QString& serveFolder, const QString& workspace)
{
    if (serveFolder.isEmpty()) return true;
    const QString source = QDir(serveFolder).filePath(QStringLiteral("halvorn"));
    if (!QFileInfo(source).isDir()) return true;
    const QString target = QDir(workspace).filePath(QStringLiteral("halvorn"));
    // A folder already in the workspace wins, and the one in the served folder is left where it
    // is. This also makes a repeated call harmless.
    if (QFileInfo(target).isDir()) return true;
    // The parent must exist before the rename, which does not create it.
    if (!QDir().mkpath(workspace)) return false;
    return QDir().rename(source, target);
}

QString machineMainAgentWorkspace(const QString& supportDir, const QString& agentId)
{
    return QDir(supportDir).filePath(QStringLiteral("machine_channel/workspaces/") + agentId);
}

std::optional<LocalAgentBinding> mainAgentBindingOf(const QList<LocalAgentBinding>& bindings,
                                                    const QString& conversationId)
{
    // Without this check an empty id would match the first binding that has no conversation.
    if (conversationId.isEmpty()) return std::nullopt;
    for (const LocalAgentBinding& b : bindings)
        if (b.conversationId == conversationId) return b;
    return std::nullopt;
}

Task<void> ensureMainAgentBinding(std::shared_ptr<LocalAgentsNotifier> agents, QList<LocalAgentBinding> bindings,
                                  MachineChannelCreds creds, QString createdAt, QSet<QString> takenHostIds,
                                  QString workspace)
{
    // One binding per conversation: a repeated call with the binding already in the list adds
    // nothing.
    if (mainAgentBindingOf(bindings, creds.conversationId)) co_return;
    LocalAgentBinding binding;
    binding.agentId = creds.agentId;
    binding.userId = creds.userId;
    binding.ownerId = creds.ownerId;
    binding.conversationId = creds.conversationId;
    binding.hostId = LocalAgentHosts::mintServiceInstanceId(QString::fromLatin1(kMachineChannelAdapterId), takenHostIds);
    // Both folders start as the workspace. upgradeMainAgentService later points workdir at the
    // served folder and leaves workspaceRoot for the agent's own files.
    binding.workdir = workspace;
    binding.workspaceRoot = workspace;
    binding.nickname = creds.nickname;
    binding.accessToken = creds.accessToken;
    binding.refreshToken = creds.refreshToken;
    binding.createdAt = createdAt;
    Task<void> adding = agents->add(std::move(binding));
    co_await std::move(adding);
}

Task<void> upgradeMainAgentService(std::shared_ptr<LocalAgentsNotifier> agents, QList<LocalAgentBinding> bindings,
                                   MachineChannelCreds creds, MachineDeclarationList declarations, QString serviceId,
                                   QString serveFolder, QString workspace)
{
    if (serviceId.isEmpty()) co_return;
    const std::optional<LocalAgentBinding> binding = mainAgentBindingOf(bindings, creds.conversationId);
    if (!binding) co_return;
    // If the move failed, the workspace is blanked so that rootChanges is false below, and the
    // binding keeps the root it had.
    if (!workspace.isEmpty() && !migrateMainAgentWorkspace(serveFolder, workspace)) workspace.clear();
    const bool hostChanges = binding->hostId != serviceId && isUndeclaredAttachInstance(binding->hostId, declarations);
    const bool folderChanges = !serveFolder.isEmpty() && serveFolder != binding->workdir;
    const bool rootChanges = !workspace.isEmpty() && workspace != binding->workspaceRoot;
    // Nothing is replaced when the binding already matches, so the call can be repeated.
    if (!hostChanges && !folderChanges && !rootChanges) co_return;
    // Starts from a copy so that the tokens, ids and nickname carry over unchanged.
    LocalAgentBinding next = *binding;
    if (hostChanges) next.hostId = serviceId;
    if (folderChanges) next.workdir = serveFolder;
    if (rootChanges) next.workspaceRoot = workspace;
    Task<void> replacing = agents->replace(std::move(next));
    co_await std::move(replacing);
}

Task<DeclaredServiceOutcome> syncDeclaredService(DeclaredServiceSync sync)
{
    MachineServiceDeclarationStore store(sync.supportDir);
    Task<MachineDeclarationList> loading = store.loadAll();
    const MachineDeclarationList declarations = co_await std::move(loading);
    std::optional<MachineServiceDeclaration> previous;
    for (const auto& [scope, d] : declarations)
        if (scope == sync.scope) previous = d;

    const QString nativeName = sync.spec.native.trimmed();
    QString nativeServiceId;
    std::optional<QString> note;
    // An unchanged native name reuses the stored result, even an empty one, so the host is probed
    // only when the name changes. Two empty names also match here.
    if (previous && previous->nativeId == nativeName) {
        nativeServiceId = previous->nativeServiceId;
    } else if (!nativeName.isEmpty() && sync.resolveNativeHost) {
        // A name that resolves to no host leaves both the id and the note empty, and the declared
        // run command is used without a message.
        if (const std::shared_ptr<const LocalAgentHost> host = sync.resolveNativeHost(nativeName)) {
            Task<HostProbe> probing = host->probe();
            const HostProbe probe = co_await std::move(probing);
            if (probe.state == HostProbeState::ready) {
                nativeServiceId = host->id();
            } else {
                QString reason = mainAgentProbeStateName(probe.state);
                if (probe.detail && !probe.detail->isEmpty()) reason += QStringLiteral(": ") + *probe.detail;
                // A known host that isn't ready gives a note with its state and detail, such as
                // "needsLogin: " followed by the detail, and the sync goes on with the fallback.
                note = QStringLiteral("Halvorn knows \"") + nativeName +
                       QStringLiteral("\" but could not use it on this machine (") + reason +
                       QStringLiteral(") — falling back to your declared --run.");
            }
        }
    }
    const bool nativeUsed = !nativeServiceId.isEmpty();
    const QString serviceId =
        declaredServiceIdFor(previous, nativeUsed, sync.mainAgentHostId, sync.addedServiceIds, declarations);

    MachineServiceDeclaration next;
    next.scope = sync.scope;
    next.serviceId = serviceId;
    next.workdir = sync.spec.serve;
    next.name = sync.creds.nickname;
    next.conversationId = sync.creds.conversationId;
    next.runCommand = sync.spec.run;
    next.models = sync.spec.models;
    next.efforts = sync.spec.efforts;
    next.nativeId = nativeName;
    next.nativeServiceId = nativeServiceId;
    // A service id minted by a fallback is news too: without it the entry would keep neither id.
    if (!previous || !sameMachineDeclaration(*previous, next) || previous->serviceId != serviceId) {
        // Reached only when something differs, so repeating the same declaration does not write
        // the store.
        Task<void> saving = store.saveOne(next);
        co_await std::move(saving);
    }

    QString offered = nativeServiceId;
    if (!nativeUsed) {
        offered = serviceId;
        const ApiServiceConfig* stored = sync.configs.find(serviceId);
        // Starts from the stored config, so fields other than the name, models and efforts keep
        // their values.
        ApiServiceConfig config = stored ? *stored : ApiServiceConfig{};
        // For a new service the defaults are compared, so a config is saved once the declaration
        // differs from them.
        if (config.displayName != sync.creds.nickname || !sameVocabulary(config.knownModels, sync.spec.models) ||
            !sameVocabulary(config.knownEfforts, sync.spec.efforts)) {
            config.displayName = sync.creds.nickname;
            config.knownModels = sync.spec.models;
            config.knownEfforts = sync.spec.efforts;
            if (sync.saveConfig) {
                Task<void> storing = sync.saveConfig(serviceId, config);
                co_await std::move(storing);
            }
        }
    }
    // The native id or the declared one, whichever was chosen above, is added if the caller's list
    // lacks it. This comes after the declaration and config are saved, so both are in place when
    // the service appears.
    if (sync.addService && !sync.addedServiceIds.contains(offered)) {
        Task<void> adding = sync.addService(offered);
        co_await std::move(adding);
    }
    co_return DeclaredServiceOutcome{offered, note};
}

Task<void> recordChannelAgentOutbound(QList<LocalAgentBinding> bindings, QString conversationId, QString text)
{
    if (conversationId.isEmpty()) co_return;
    std::optional<LocalAgentBinding> binding;
    for (const LocalAgentBinding& b : bindings)
        if (isMachineChannelHost(b.hostId) && b.conversationId == conversationId) {
            binding = b;
            break;
        }
    if (!binding) co_return;
    // Falls back to the working folder for a binding that has no workspace root.
    const QString root = binding->workspaceRoot.isEmpty() ? binding->workdir : binding->workspaceRoot;
    try {
        TranscriptEntry entry;
        entry.ts = TranscriptStore::stamp();
        entry.id = QStringLiteral("out-") + QString::number(Clock::current().nowMs() * 1000);
        entry.from = binding->userId;
        entry.name = binding->nickname;
        // Recorded as the agent's own words, under its user id and nickname, so the main agent
        // sees what a session has already said in its conversation.
        entry.role = TranscriptRole::self;
        entry.text = text;
        TranscriptStore transcripts(root);
        Task<void> appending = transcripts.append(conversationId, std::move(entry));
        co_await std::move(appending);
    } catch (const std::exception& e) {
        // A failed write is logged and swallowed, so the caller does not see the error.
        kMainAgentLog.w("a session's message was not recorded for the main agent", e);
    }
}
