#pragma once
// The chat tools of a turn: media, reactions, mentions, texts, the conversation and member
// lists and the owner's choice card. They act as the agent account through a port the
// connection fills; every other name goes on to the social tools. Refusals are McpToolError
// texts the agent reads.

#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/connection/ask_registry.h"
#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// What a tool knows of the turn it runs in; shared by all calls of the turn.
struct McpTurnScope {
    QString chatId;
    bool isGroup = false;
    // The message that woke the turn; none for scheduled and event turns.
    std::optional<QString> triggerMessageId;
    bool mentionSent = false;
    // The mention message was the turn's reply: the turn sends no text of its own.
    void markMentionSent() { mentionSent = true; }
};

struct MentionTarget {
    QString userId;
    QString display;
    bool operator==(const MentionTarget&) const = default;
};

// The agent account as the chat tools use it. Sends throw McpToolError when the realtime
// connection is gone.
class McpChatPort {
public:
    virtual ~McpChatPort() = default;
    virtual void sendText(const QString& chatId, const QString& text) = 0;
    virtual void sendMention(const QString& chatId, const QList<MentionTarget>& targets, const QString& text) = 0;
    virtual void react(const QString& chatId, const QString& emoji, const QString& messageId) = 0;
    // Uploads and sends one media message; answers the kind the service gave it.
    virtual Task<QString> sendMedia(QByteArray bytes, QString chatId, QString fileName, QString mime, QString caption,
                                    std::optional<qint64> durationMs) = 0;
    virtual Task<QList<AgentConversationRow>> listConversations() = 0;
    virtual Task<QList<AgentGroupMember>> groupMembers(QString chatId) = 0;
    // No answer at once when the agent has no conversation with its owner.
    virtual Task<AskAnswer> askOwnerChoice(QList<AskOption> options, QString question, McpTurnScope scope) = 0;
    virtual BoundSocialApi social() = 0;
};

namespace chattools {

inline constexpr qint64 kToolFileCapBytes = 104'857'600;

// The media type of a path by its extension (lower case), else the fallback.
QString mimeForPath(const QString& path, const QString& fallback);
// Size checks of a local file, then its bytes.
QByteArray readCapped(const QString& path, qint64 capBytes = kToolFileCapBytes);
QList<MentionTarget> normalizeMentions(const Json& value);
QList<AskOption> parseAskOptions(const Json& value);
// Display width of a button label: 2 per wide code point, else 1.
int labelWidth(const QString& label);

// Runs one tool of the turn; names it does not know go to runSocialTool.
Task<QString> runChatTool(std::shared_ptr<McpChatPort> port, std::shared_ptr<McpTurnScope> scope, QString name,
                          Json arguments);

} // namespace chattools
