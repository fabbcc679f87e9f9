/*
 * The default value holds four empty functions; calling one that was never bound throws
 * std::bad_function_call, so a caller must test a member before using it.
 */
#include "app/features/chat/logic/conversation_tools/conversation_tool_ports.h"

#include "platform/state/ports.h"

const Provider<ConversationToolPorts> conversationToolPortsProvider{"conversationToolPorts", [](Ref&) { return ConversationToolPorts{}; }};
const PortDeclaration conversationToolPortsPort = declarePort(conversationToolPortsProvider, PORT_MEMBER(ConversationToolPorts, openAnnouncements), PORT_MEMBER(ConversationToolPorts, openAgentGovernance), PORT_MEMBER(ConversationToolPorts, openAgentConsole), PORT_MEMBER(ConversationToolPorts, openAgentManage));
