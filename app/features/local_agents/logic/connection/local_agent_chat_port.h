#pragma once
// The chat tools' view of a local agent's connection: texts, mentions, reactions and files it
// sends, the conversations and members it lists, the owner's choice cards and the social API.

#include <memory>

class LocalAgentConnection;
class McpChatPort;

// Holds the connection weakly, so a tool call that outlives the agent fails instead of
// touching a gone connection.
std::shared_ptr<McpChatPort> makeLocalAgentChatPort(std::weak_ptr<LocalAgentConnection> connection);
