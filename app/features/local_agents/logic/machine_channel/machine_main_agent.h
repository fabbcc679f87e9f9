#pragma once
// Rules of a scope's main agent and of the services that sessions declare: which service id a
// declaration keeps, which attach ids are undeclared, and moving the agent folder "halvorn"
// from a session's project into the main agent's own workspace.
//
//   const QString id = declaredServiceIdFor(previous, nativeUsed, mainHostId, added, declarations);
//   if (!migrateMainAgentWorkspace(serveFolder, workspace)) keepOldRoot();

#include "app/core/services/local_agent/api_service_config.h"
#include "app/core/services/local_agent/local_agent_binding.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_server.h"
#include "platform/async/task.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class LocalAgentsNotifier;

inline constexpr const char* kMachineChannelAdapterId = "machine-channel";

// The same items in the same order.
bool sameVocabulary(const QStringList& a, const QStringList& b);
// A "machine-channel" host id that no declaration names as its service or native service.
bool isUndeclaredAttachInstance(const QString& hostId, const MachineDeclarationList& declarations);
// The service id a new declaration of a scope keeps. A scope that ran on a native host and now
// falls back to its run command gets a fresh instance id, never the empty one (an entry with
// neither id would be dropped at the next read).
QString declaredServiceIdFor(const std::optional<MachineServiceDeclaration>& previous, bool nativeUsed,
                             const QString& mainAgentHostId, const QStringList& addedServiceIds,
                             const MachineDeclarationList& declarations);
// Moves serveFolder/halvorn to workspace/halvorn unless the workspace has one already; false
// (nothing moved) when a step fails.
bool migrateMainAgentWorkspace(const QString& serveFolder, const QString& workspace);

// The first binding whose conversation is this one; none for an empty id.
std::optional<LocalAgentBinding> mainAgentBindingOf(const QList<LocalAgentBinding>& bindings,
                                                    const QString& conversationId);
// Adds the scope's main agent on a fresh "machine-channel" instance id unless its conversation
// already has a binding.
Task<void> ensureMainAgentBinding(std::shared_ptr<LocalAgentsNotifier> agents, QList<LocalAgentBinding> bindings,
                                  MachineChannelCreds creds, QString createdAt, QSet<QString> takenHostIds,
                                  QString workspace);
// Moves the main agent onto the declared service, the serve folder and its own workspace.
Task<void> upgradeMainAgentService(std::shared_ptr<LocalAgentsNotifier> agents, QList<LocalAgentBinding> bindings,
                                   MachineChannelCreds creds, MachineDeclarationList declarations, QString serviceId,
                                   QString serveFolder, QString workspace);

// The service a declaration offers on the local agents page, with the warning when a named
// native tool could not be used.
struct DeclaredServiceOutcome {
    QString serviceId;
    std::optional<QString> note;
    bool operator==(const DeclaredServiceOutcome&) const = default;
};

// What syncing a declaration reads and writes besides the declarations file.
struct DeclaredServiceSync {
    QString supportDir;
    QStringList addedServiceIds;
    std::function<Task<void>(QString serviceId)> addService;
    InsertionMap<ApiServiceConfig> configs;
    std::function<Task<void>(QString serviceId, ApiServiceConfig config)> saveConfig;
    // The built-in host a session's program name stands for, or none.
    std::function<std::shared_ptr<const LocalAgentHost>(QString programName)> resolveNativeHost;
    MachineChannelCreds creds;
    QString mainAgentHostId;
    QString scope;
    DeclaredServiceSpec spec;
};
Task<DeclaredServiceOutcome> syncDeclaredService(DeclaredServiceSync sync);

// Records a session's text in the transcript of the attach-host main agent of the conversation;
// never fails.
Task<void> recordChannelAgentOutbound(QList<LocalAgentBinding> bindings, QString conversationId, QString text);

// <support>/machine_channel/workspaces/<agent id>
QString machineMainAgentWorkspace(const QString& supportDir, const QString& agentId);
