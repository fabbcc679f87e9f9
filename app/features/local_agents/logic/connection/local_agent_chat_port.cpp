/*
 * Carries out the chat tools' requests on a connection. Each override first calls live(), which
 * throws once the connection is gone or disposed, and then works through the outbound side, the
 * API client or the ask registry. Messages are built here as JSON fragments with a "kind" each,
 * and a send that is refused becomes an McpToolError. The coroutine methods hold a strong pointer
 * across their waits, so the connection object outlives them, though it may be offline or disposed
 * by the time they resume.
 */
#include "app/features/local_agents/logic/connection/local_agent_chat_port.h"

#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/connection/agent_outbound.h"
#include "app/features/local_agents/logic/connection/ask_registry.h"
#include "app/features/local_agents/logic/connection/local_agent_connection.h"
#include "app/features/local_agents/logic/connection/realtime_link.h"
#include "app/features/local_agents/logic/mcp/chat_tools.h"
#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "app/l10n/app_localizations.h"

// The chat tools' view of the connection; it holds the connection weakly, so a tool call that
// outlives the agent fails instead of touching a gone connection.
class LocalAgentChatPort final : public McpChatPort {
public:
    explicit LocalAgentChatPort(std::weak_ptr<LocalAgentConnection> connection) : connection_(std::move(connection)) {}

    void sendText(const QString& chatId, const QString& text) override
    {
        const auto me = live();
        if (!me->outbound_->sendFragments(chatId, Json::array({Json{{"kind", "text"}, {"text", text.toStdString()}}})))
            throw McpToolError("The connection dropped, so this was not sent.");
        // Recorded only after the send was accepted, so the transcript holds no text that never
        // left.
        me->outbound_->recordOutbound(chatId, text);
    }

    // Mentions are sent twice, as the leading fragments and as a separate list. For one target Ann
    // and the text "hi" the fragments are the mention followed by " hi"; the added space keeps the
    // name and the text apart.
    void sendMention(const QString& chatId, const QList<MentionTarget>& targets, const QString& text) override
    {
        const auto me = live();
        Json mentions = Json::array();
        for (const MentionTarget& t : targets)
            mentions.push_back(Json{{"kind", "mention"}, {"user_id", t.userId.toStdString()}, {"display", t.display.toStdString()}});
        // A copy, because the mentions themselves are moved into the call below as their own
        // argument.
        Json fragments = mentions;
        if (!text.trimmed().isEmpty())
            fragments.push_back(Json{{"kind", "text"}, {"text", (QLatin1Char(' ') + text).toStdString()}});
        if (!me->outbound_->sendFragments(chatId, std::move(fragments), std::move(mentions)))
            throw McpToolError("The connection dropped, so this was not sent.");
    }

    void react(const QString& chatId, const QString& emoji, const QString& messageId) override
    {
        const auto me = live();
        if (!me->outbound_->react(chatId, emoji, messageId))
            throw McpToolError("The connection dropped, so the reaction was not added.");
    }

    // Uploads first and then sends a message that points at the uploaded URL. The returned kind is
    // the one the upload answered with, not one derived here from the mime type.
    Task<QString> sendMedia(QByteArray bytes, QString chatId, QString fileName, QString mime, QString caption,
                            std::optional<qint64> durationMs) override
    {
        std::shared_ptr<LocalAgentConnection> me = live();
        // Checked before the upload, so no bytes are sent for a message that could not follow. The
        // connection can still drop during the upload, which is why the send below is checked
        // again.
        if (!me->link_->client() || !me->deps_.api)
            throw McpToolError("The connection dropped, so this was not sent.");
        Task<UploadedMedia> uploading = me->deps_.api->uploadMedia(me->link_->accessToken(), bytes, fileName, mime);
        const UploadedMedia uploaded = co_await std::move(uploading);
        Json media{{"kind", uploaded.kind.toStdString()},
                   {"url", uploaded.url.toStdString()},
                   {"name", uploaded.name.toStdString()},
                   {"mime", uploaded.mime.toStdString()}};
        // Size and duration are added only when known, so a reader can tell an unknown value from
        // zero.
        if (uploaded.size)
            media["size"] = *uploaded.size;
        if (durationMs)
            media["duration"] = *durationMs;
        Json fragments = Json::array();
        if (!caption.trimmed().isEmpty())
            fragments.push_back(Json{{"kind", "text"}, {"text", caption.toStdString()}});
        fragments.push_back(std::move(media));
        if (!me->outbound_->sendFragments(chatId, std::move(fragments)))
            throw McpToolError("The connection dropped, so this was not sent.");
        // The uploaded name wins over the given one unless it is empty. The recording runs on its
        // own, and the tool does not wait for it.
        me->recordOutboundMedia(chatId, bytes, caption, uploaded.name.isEmpty() ? fileName : uploaded.name);
        co_return uploaded.kind;
    }

    Task<QList<AgentConversationRow>> listConversations() override
    {
        std::shared_ptr<LocalAgentConnection> me = live();
        if (!me->deps_.api)
            throw McpToolError("The connection dropped, so the conversations could not be listed.");
        Task<QList<AgentConversationRow>> listing = me->deps_.api->conversations(me->link_->accessToken());
        QList<AgentConversationRow> rows = co_await std::move(listing);
        // Keeps the first 50 rows in the order the API returned them; a longer list is cut without
        // an error.
        if (rows.size() > 50)
            rows = rows.mid(0, 50);
        co_return rows;
    }

    Task<QList<AgentGroupMember>> groupMembers(QString chatId) override
    {
        std::shared_ptr<LocalAgentConnection> me = live();
        if (!me->deps_.api)
            throw McpToolError("The connection dropped, so the members could not be listed.");
        Task<QList<AgentGroupMember>> listing = me->deps_.api->groupMembers(me->link_->accessToken(), chatId, me->binding_.userId);
        co_return co_await std::move(listing);
    }

    Task<AskAnswer> askOwnerChoice(QList<AskOption> options, QString question, McpTurnScope scope) override
    {
        std::shared_ptr<LocalAgentConnection> me = live();
        // The card goes to the owner's conversation, so without one there is nobody to ask and a
        // default answer is returned at once.
        if (me->binding_.conversationId.isEmpty())
            co_return AskAnswer{};
        const AppLocalizations& l = appL10n();
        // The card itself appears in the owner's conversation, so the group is told why the agent
        // pauses.
        if (scope.isGroup)
            me->outbound_->sendText(scope.chatId, l.localAgentAskingOwnerInGroup());
        // Tells the owner whether the question arose in a group or in a direct chat.
        const std::optional<QString> origin =
            scope.isGroup ? l.localAgentOriginGroup(l.localAgentOriginGroupUnnamed()) : l.localAgentOriginDirect();
        Task<AskAnswer> asking = me->asks_->askChoice(options, origin, question);
        co_return co_await std::move(asking);
    }

    // Uses the access token current at this call, so callers get a fresh one by calling again.
    BoundSocialApi social() override
    {
        const auto me = live();
        if (!me->deps_.api)
            throw McpToolError("The connection dropped, so this was not done.");
        return me->deps_.api->social(me->link_->accessToken());
    }

private:
    // The disposed flag is tested besides the lock because a running coroutine can keep the object
    // alive after dispose(). Callers must keep the returned pointer for as long as they use the
    // connection.
    std::shared_ptr<LocalAgentConnection> live() const
    {
        std::shared_ptr<LocalAgentConnection> me = connection_.lock();
        if (!me || me->disposed_)
            throw McpStateError("the agent is shutting down");
        return me;
    }

    std::weak_ptr<LocalAgentConnection> connection_;
};

std::shared_ptr<McpChatPort> makeLocalAgentChatPort(std::weak_ptr<LocalAgentConnection> connection)
{
    return std::make_shared<LocalAgentChatPort>(std::move(connection));
}
