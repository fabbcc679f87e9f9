#include "app/features/chat/logic/conversation_tools/conversation_tool_ports.h"

const Provider<ConversationToolPorts> conversationToolPortsProvider{"conversationToolPorts", [](Ref&) { return ConversationToolPorts{}; }};
