#pragma once
// Rules of a scope's main agent and of the services that sessions declare: which service id a
// declaration keeps, which attach ids are undeclared, and moving the agent folder "halvorn"
// from a session's project into the main agent's own workspace.
//
//   const QString id = declaredServiceIdFor(previous, nativeUsed, mainHostId, added, declarations);
//   if (!migrateMainAgentWorkspace(serveFolder, workspace)) keepOldRoot();

#include "app/features/local_agents/data/machine_channel_stores.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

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
