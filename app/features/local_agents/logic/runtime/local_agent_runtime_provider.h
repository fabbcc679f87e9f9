#pragma once
// The app-wide local agent runtime, the rule that keeps it in step with the switches, the
// sign-in and the added services, and the page's in-memory master switch.
//
//   scope.read(localAgentAutoConnectProvider);   // once, from the application root
//   co_await scope.read(localAgentRuntimeProvider)->stop(agentId);

#include "app/features/local_agents/logic/runtime/local_agent_runtime.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <memory>

// The bindings the auto-connect rule connects: those of added services, in list order.
QList<LocalAgentBinding> bindingsOfAddedServices(const QList<LocalAgentBinding>& bindings,
                                                 const QList<QString>& addedServiceIds);

// What the machine channel offers the local agents' connections; empty until the application
// binds the channel: it then owns no conversation, declares no service and retains nothing.
struct LocalAgentChannelRoutes {
    decltype(LocalAgentConnectionDeps::routeOwnerMessage) routeOwnerMessage;
    decltype(LocalAgentConnectionDeps::declaredRunCommand) declaredRunCommand;
    // Keeps a message a local agent received (conversation id, message id, sender name, text)
    // for the sessions of the scope that owns the conversation.
    std::function<void(const QString& chatId, const QString& messageId, const QString& senderName, const QString& text)>
        retainInbound;
};
extern const Provider<LocalAgentChannelRoutes> localAgentChannelRoutesProvider;

// Runs stopAll when disposed.
extern const Provider<std::shared_ptr<LocalAgentRuntime>> localAgentRuntimeProvider;
// Read once by the application root; its value only says whether the rule runs (it does not
// while no connection factory is bound).
extern const Provider<bool> localAgentAutoConnectProvider;
// Flipped by the local agents page together with the persisted switch; true at start.
extern const StateProvider<bool> localAgentsReleasedProvider;
