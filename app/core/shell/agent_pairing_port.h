#pragma once
// What the agent pairing pages and their entries need from features beside them: the common
// end of a pairing (close the flow, reload the lists, open the new agent's chat), the
// continue-on-desktop gate before registering, and the way into the create-agent page for
// screens that cannot include it. Unbound, nothing opens and the gate lets the flow go on.

#include "platform/async/task.h"
#include "platform/state/ports.h"
#include "platform/state/state.h"

#include <QString>

#include <functional>

class QWidget;

struct AgentPairingPort {
    std::function<void(QWidget* context, QString name, QString userId, int popCount, QString conversationId)>
        finishAndOpenChat;
    // True to go on to the create-agent page; fromChatListEmpty shows the sheet every time.
    std::function<Task<bool>(QWidget* context, bool fromChatListEmpty)> desktopHandoffGate;
    // The create-agent page as a sheet over the context's window.
    std::function<void(QWidget* context)> openCreateAgent;
};

inline const Provider<AgentPairingPort> agentPairingPortProvider{"agentPairingPort",
                                                                 [](Ref&) { return AgentPairingPort{}; }};
inline const PortDeclaration agentPairingPortDeclared = declarePort(agentPairingPortProvider, PORT_MEMBER(AgentPairingPort, finishAndOpenChat), PORT_MEMBER(AgentPairingPort, desktopHandoffGate), PORT_MEMBER(AgentPairingPort, openCreateAgent));
