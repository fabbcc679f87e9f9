/*
 * Carries out a session's send request: it checks the arguments, passes the scope's gate, resolves
 * the recipient to a conversation, uploads the files and sends one or more messages over the
 * agent's link. Mistakes in the request come back as outcome.error, while failures of lookup,
 * upload or delivery come back as outcome.blocked. Once sending is attempted, extra["sent"] tells
 * how many messages went out.
 */
#include "app/features/local_agents/logic/machine_channel/machine_send_verb.h"

#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_send.h"

#include <QFile>

namespace {

// A type of its own lets send report a malformed address as the caller's error, apart from the
// network failures that the same lookup can throw.
class MachineBadRecipient : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Accepts values that are not strings by using their JSON text, so 42 becomes "42". A missing or
// null key gives an empty string, and so does one of blanks only.
QString sendBodyText(const Json& body, std::string_view key)
{
    const Json* v = json::find(body, key);
    if (!v || v->is_null()) return QString();
    return (v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString::fromStdString(v->dump())).trimmed();
}

QString sendQuoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

MachineSendVerb::MachineSendVerb(MachineSendVerbDeps deps) : deps_(std::move(deps)) {}

// No recipient, or the owner's own id, means the agent's owner conversation. A cnv_ id is taken as
// it is, without asking the service, so a wrong one shows up only when sending. A usr_ id is
// looked up among the account's direct conversations, and nullopt means there is none.
Task<std::optional<QString>> MachineSendVerb::resolveRecipient(MachineChannelCreds identity, QString to)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    if (to.isEmpty() || to == identity.ownerId) co_return identity.conversationId;
    if (to.startsWith(QStringLiteral("cnv_"))) co_return to;
    if (!to.startsWith(QStringLiteral("usr_")))
        throw MachineBadRecipient(("recipient must be a cnv_… conversation id or usr_… user id (got " + sendQuoted(to) +
                                   ") — titles are not addresses. Ask your partner for the id, or call token and GET "
                                   "/v1/conversations to list what this account can reach.")
                                      .toStdString());
    const QString token = deps_.tokenOf(identity);
    Task<QList<AgentConversationRow>> listing = deps_.api->conversations(token);
    const QList<AgentConversationRow> rows = co_await listing;
    for (const AgentConversationRow& row : rows)
        if (row.type == QStringLiteral("direct") && row.peerId && *row.peerId == to) co_return row.id;
    co_return std::nullopt;
}

Task<MachineVerbOutcome> MachineSendVerb::send(Json body, QString sessionId, QString scope)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    MachineVerbOutcome outcome;
    const QString to = sendBodyText(body, "to");
    const QString text = sendBodyText(body, "text");
    QStringList files;
    // A "files" value that is not an array counts as no files, and blank entries are dropped
    // before the count and path checks.
    if (const Json* list = json::find(body, "files"); list && list->is_array())
        for (const Json& item : *list) {
            const QString path =
                (item.is_string() ? QString::fromStdString(item.get<std::string>()) : QString::fromStdString(item.dump()))
                    .trimmed();
            if (!path.isEmpty()) files << path;
        }
    const std::pair<Json, std::optional<QString>> parsedMentions = parseSendMentions(json::find(body, "mentions"));
    const Json mentions = parsedMentions.first;
    const std::optional<QString> mentionError = parsedMentions.second;
    if (mentionError) {
        outcome.error = mentionError;
        co_return outcome;
    }
    if (text.isEmpty() && files.isEmpty() && mentions.empty()) {
        outcome.error = QStringLiteral("give text, files, mentions, or any mix");
        co_return outcome;
    }
    // The message spells out 9 itself, so it has to change together with the constant.
    if (files.size() > kMachineSendMaxFiles) {
        outcome.error = QStringLiteral("at most 9 files per send — split into several calls instead");
        co_return outcome;
    }
    for (const QString& path : files)
        if (!isAbsoluteSendPath(path)) {
            outcome.error = QStringLiteral("file paths must be absolute (got ") + sendQuoted(path) +
                            QStringLiteral(") — the app and your session have different working directories");
            co_return outcome;
        }
    // The argument checks above need no agent, so a malformed request is answered before the gate
    // is asked. The reference below points into gated, which lives in this coroutine's frame and
    // so keeps the agent alive through the later awaits.
    const MachineVerbGate gated = co_await deps_.gate(scope);
    if (!gated.agent) co_return gated.stopped;
    const std::shared_ptr<MachineScopeAgent>& agent = gated.agent;
    if (const std::optional<QString> bad = validateSendFiles(files)) {
        outcome.error = bad;
        co_return outcome;
    }
    std::optional<QString> conversation;
    try {
        Task<std::optional<QString>> resolving = resolveRecipient(agent->creds, to);
        conversation = co_await resolving;
    } catch (const MachineBadRecipient& e) {
        outcome.error = QString::fromUtf8(e.what());
        co_return outcome;
    } catch (const std::exception& e) {
        outcome.blocked = QStringLiteral("SEND_FAILED: could not resolve recipient ") + sendQuoted(to) +
                          QStringLiteral(": ") + QString::fromUtf8(e.what());
        co_return outcome;
    }
    if (!conversation) {
        outcome.blocked = QStringLiteral("SEND_FAILED: this agent account has no direct conversation with ") +
                          sendQuoted(to) +
                          QStringLiteral(". Ask your partner to add it as a friend of that user, or pass a cnv_… "
                                         "conversation id instead.");
        co_return outcome;
    }
    // Declared outside the try so that the handler can still report how many messages went out
    // before a failure.
    int sent = 0;
    try {
        // Every file is read and uploaded before the first message is sent, so an unreadable file
        // or failed upload ends with sent = 0 and no partial message.
        Json fileFragments = Json::array();
        for (const QString& path : files) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
            const QByteArray bytes = f.readAll();
            const QString name = sendFileNameOf(path);
            // The token is fetched from the link for each file, so one refreshed during a long
            // series of uploads is picked up.
            Task<UploadedMedia> uploading =
                deps_.api->uploadMedia(agent->link->accessToken(), bytes, name, sendMimeTypeOf(name));
            const UploadedMedia media = co_await uploading;
            Json fragment = {{"kind", media.kind.toStdString()},
                             {"url", media.url.toStdString()},
                             {"name", media.name.toStdString()},
                             {"mime", media.mime.toStdString()}};
            if (media.size) fragment["size"] = *media.size;
            fileFragments.push_back(fragment);
        }
        // The first message carries the text, the mentions and the first file; each further file
        // gets a message of its own without mentions. Text with three files therefore makes three
        // messages, and text alone makes one.
        std::vector<std::pair<Json, Json>> messages; // fragments, mentions
        Json first = mentionLeadFragments(mentions, text);
        if (!fileFragments.empty()) first.push_back(fileFragments[0]);
        messages.emplace_back(first, mentions);
        for (size_t i = 1; i < fileFragments.size(); ++i)
            messages.emplace_back(Json::array({fileFragments[i]}), Json::array());
        // Only messages in the owner's conversation are remembered with their session, and only if
        // a session id was given. The controller gets the id of each one, not just the first.
        const bool toOwner = *conversation == agent->creds.conversationId;
        for (size_t i = 0; i < messages.size(); ++i) {
            Task<QString> sending = agent->link->sendTo(*conversation, messages[i].first, messages[i].second);
            const QString messageId = co_await sending;
            // Counted after the await, so if the second of three messages fails, the outcome is
            // blocked with sent = 1 and the third is not tried.
            ++sent;
            if (toOwner && !sessionId.isEmpty()) agent->controller->rememberSent(messageId, sessionId);
        }
    } catch (const std::exception& e) {
        outcome.blocked = QStringLiteral("SEND_FAILED: ") + QString::fromUtf8(e.what());
        outcome.extra["sent"] = sent;
        co_return outcome;
    }
    outcome.extra["sent"] = sent;
    // Hands over the text alone, once all messages are out; a send of only files or mentions is
    // not recorded.
    if (!text.isEmpty() && deps_.onChannelOutbound) {
        try {
            Task<void> recording = deps_.onChannelOutbound(*conversation, text);
            co_await std::move(recording);
        } catch (const std::exception&) {
            // The message is out; only the main agent's record of it is missing.
        }
    }
    co_return outcome;
}
