/*
 * Turns the calls a coding session makes on the loopback service into actions of its scope's
 * agent. handlers() binds the verbs to this object; ask, token and fetch then wait for gate(),
 * which checks the mute, activates the scope and looks up its agent, while notify runs the same
 * steps itself to report failures differently. otherVerb() passes transcript, prompts and send
 * requests to helpers that received the same gate at construction. An outcome carries blocked or
 * error text on refusal and, for some verbs, extra fields on success. Each coroutine here holds
 * the lifeline while it is suspended.
 */
#include "app/features/local_agents/logic/machine_channel/machine_session_verbs.h"

#include "app/core/network/env.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "app/features/local_agents/logic/machine_channel/machine_transcript_export.h"

namespace {

// Shared by gate() and notifyVerb(), so a muted session reads the same words on either path.
const QString kMutedText = QStringLiteral(
    "CHANNEL_MUTED: your partner turned remote prompts off for this computer, so nothing can reach them from here. "
    "Continue at the terminal and wait for them.");

QString errorTextOf(const std::exception& e)
{
    if (const auto* connect = dynamic_cast<const AgentConnectException*>(&e)) return connect->msg();
    return QString::fromUtf8(e.what());
}

// A missing key and a value that is not a string both give an empty string, so the number 42 under
// "conversation" is refused just like an absent id.
QString bodyText(const Json& body, std::string_view key)
{
    const Json* v = json::find(body, key);
    return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString();
}

} // namespace

// Reads the second dot-separated part of the token as base64url JSON and takes "exp" as seconds. A
// part that is missing or does not parse gives nullopt, and tokenVerb() then leaves out
// "expires_at".
std::optional<QDateTime> machineTokenExpiry(const QString& token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2) return std::nullopt;
    // Without the abort flag Qt skips invalid characters and decodes the rest, so a token that is
    // no JWT could still yield bytes to parse.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const std::optional<Json> claims = json::tryParse(decoded.decoded.toStdString());
    if (!claims || !claims->is_object()) return std::nullopt;
    const Json* exp = json::find(*claims, "exp");
    if (!exp || !exp->is_number()) return std::nullopt;
    // Multiplying before the cast keeps a fractional "exp": 1700000000.5 seconds becomes
    // 1700000000500 ms.
    return QDateTime::fromMSecsSinceEpoch(int64_t(exp->get<double>() * 1000), Qt::UTC);
}

// deps_ is declared before the helpers and so is initialized first; they must read deps_, because
// the parameter is already moved from. The gate lambdas capture this, so the object must stay at
// its address. ownerAssets is dereferenced here and must not be null.
MachineSessionVerbs::MachineSessionVerbs(MachineSessionVerbsDeps deps)
    : deps_(std::move(deps)),
      transcripts_(*deps_.ownerAssets, deps_.ownerAssetsRoot, [this](QString scope) { return gate(std::move(scope)); },
                   deps_.lifeline),
      prompts_(*deps_.ownerAssets, deps_.ownerAssetsRoot, [this](QString scope) { return gate(std::move(scope)); },
               deps_.lifeline, deps_.persist),
      send_(MachineSendVerbDeps{deps_.api, [this](QString scope) { return gate(std::move(scope)); }, deps_.lifeline,
                                deps_.tokenOf, deps_.onChannelOutbound})
{
}

MachineVerbHandlers MachineSessionVerbs::handlers()
{
    MachineVerbHandlers v;
    v.ask = [this](MachineAsk ask) { return askVerb(std::move(ask)); };
    v.notify = [this](QString text, QString source, QString sessionId, QString scope) {
        return notifyVerb(std::move(text), std::move(source), std::move(sessionId), std::move(scope));
    };
    // Away carries no scope, so it goes straight to setAway without a gate in this class.
    v.away = deps_.setAway;
    v.token = [this](QString scope) { return tokenVerb(std::move(scope)); };
    v.fetch = [this](QString scope, QString conversation, int limit) {
        return fetchVerb(std::move(scope), std::move(conversation), limit);
    };
    v.other = [this](QString verb, Json body, QString sessionId, QString scope) {
        return otherVerb(std::move(verb), std::move(body), std::move(sessionId), std::move(scope));
    };
    return v;
}

// Either agent is set and the verb may go on, or agent is null and stopped says why; callers
// return stopped unchanged. The mute is checked first, so a muted scope is not activated.
Task<MachineVerbGate> MachineSessionVerbs::gate(QString scope)
{
    // Kept in the coroutine frame so that the lifeline lasts across the co_await, after which
    // deps_ is read again.
    const std::shared_ptr<void> keep = deps_.lifeline();
    MachineVerbGate gated;
    if (!deps_.settingsOf(scope).remotePrompts) {
        gated.stopped.blocked = kMutedText;
        co_return gated;
    }
    try {
        co_await deps_.ensureActivated(scope);
    } catch (const std::exception& e) {
        gated.stopped.blocked = QStringLiteral("CHANNEL_ERROR: activation failed: ") + errorTextOf(e);
        co_return gated;
    }
    // Must follow the activation. A null agent even then is reported as a stopped channel.
    gated.agent = deps_.agentOf(scope);
    if (!gated.agent) gated.stopped.blocked = QStringLiteral("CHANNEL_ERROR: activation failed: the machine channel stopped");
    co_return gated;
}

Task<MachineVerbOutcome> MachineSessionVerbs::askVerb(MachineAsk ask)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    const auto gated = co_await gate(ask.scope);
    if (!gated.agent) co_return gated.stopped;
    // A reference is enough: gated stays in the coroutine frame and owns the agent until the
    // return.
    const std::shared_ptr<MachineScopeAgent>& agent = gated.agent;
    MachineVerbOutcome outcome;
    outcome.blocked = co_await agent->controller->postAsk(ask);
    co_return outcome;
}

// Repeats the steps of gate() instead of calling it, because a failed activation or a missing
// agent goes into error here, without the CHANNEL_ERROR prefix, where gate() would put it into
// blocked. Only the mute and the controller's own answer use blocked.
Task<MachineVerbOutcome> MachineSessionVerbs::notifyVerb(QString text, QString source, QString sessionId, QString scope)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    MachineVerbOutcome outcome;
    if (!deps_.settingsOf(scope).remotePrompts) {
        outcome.blocked = kMutedText;
        co_return outcome;
    }
    try {
        co_await deps_.ensureActivated(scope);
    } catch (const std::exception& e) {
        outcome.error = errorTextOf(e);
        co_return outcome;
    }
    const auto agent = deps_.agentOf(scope);
    if (!agent) {
        outcome.error = QStringLiteral("the machine channel stopped");
        co_return outcome;
    }
    outcome.blocked = co_await agent->controller->notify(text, source, sessionId);
    co_return outcome;
}

Task<MachineVerbOutcome> MachineSessionVerbs::tokenVerb(QString scope)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    const auto gated = co_await gate(scope);
    if (!gated.agent) co_return gated.stopped;
    const std::shared_ptr<MachineScopeAgent>& agent = gated.agent;
    MachineVerbOutcome outcome;
    // Read once, so that "expires_at" below belongs to the very token that is returned.
    const QString token = agent->link->accessToken();
    outcome.extra["token"] = token.toStdString();
    outcome.extra["api_base"] = Env::apiBaseUrlFor(deps_.origin()).toStdString();
    // An origin ending in a slash would otherwise give "//media/upload".
    outcome.extra["media_upload"] = (Env::stripTrailingSlash(deps_.origin()) + QStringLiteral("/media/upload")).toStdString();
    if (const std::optional<QDateTime> expiry = machineTokenExpiry(token))
        outcome.extra["expires_at"] = expiry->toUTC().toString(Qt::ISODateWithMs).toStdString();
    co_return outcome;
}

Task<MachineVerbOutcome> MachineSessionVerbs::fetchVerb(QString scope, QString conversation, int limit)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    const auto gated = co_await gate(scope);
    if (!gated.agent) co_return gated.stopped;
    const std::shared_ptr<MachineScopeAgent>& agent = gated.agent;
    MachineVerbOutcome outcome;
    // Nothing is awaited after the gate: the messages come from what the link has retained.
    outcome.extra["messages"] =
        renderRetained(agent->link->retention().recent(conversation, limit), conversation).toStdString();
    co_return outcome;
}

// Does not pass the gate itself; transcripts_, prompts_ and send_ hold it. Any verb not matched
// below ends in the error at the bottom.
Task<MachineVerbOutcome> MachineSessionVerbs::otherVerb(QString verb, Json body, QString sessionId, QString scope)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    MachineVerbOutcome outcome;
    if (verb == QStringLiteral("transcript")) {
        const QString conversation = bodyText(body, "conversation").trimmed();
        // Checked before the gate runs, so a title such as "Team chat" is refused without an
        // activation or a card.
        if (!isMachineConversationId(conversation)) {
            outcome.error = QStringLiteral("conversation must be a cnv_… id — list them via the token tool and GET "
                                           "/v1/conversations; titles are not addresses");
            co_return outcome;
        }
        const int days = transcriptDaysOf(json::find(body, "days"));
        const QString source = bodyText(body, "source").trimmed();
        Task<MachineVerbOutcome> requesting = transcripts_.request(conversation, days, scope, sessionId, source);
        co_return co_await requesting;
    }
    if (verb == QStringLiteral("send")) {
        // The body is moved away here, so this branch must return before "source" is read from it
        // below.
        Task<MachineVerbOutcome> sending = send_.send(std::move(body), sessionId, scope);
        co_return co_await sending;
    }
    const QString source = bodyText(body, "source").trimmed();
    if (verb == QStringLiteral("prompts")) {
        Task<MachineVerbOutcome> requesting = prompts_.request(scope, sessionId, source);
        co_return co_await requesting;
    }
    if (verb == QStringLiteral("prompts/submit")) {
        Task<MachineVerbOutcome> submitting = prompts_.submit(scope, sessionId, source);
        co_return co_await submitting;
    }
    outcome.error = verb + QStringLiteral(" is not available in this version");
    co_return outcome;
}
