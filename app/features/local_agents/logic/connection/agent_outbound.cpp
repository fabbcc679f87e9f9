/*
 * Builds the envelopes a local agent sends over the realtime client, keeps its typing signal alive
 * and writes what it sent into the transcript. The client is asked for anew at each send, so
 * anything sent while there is none is dropped here, not queued. Sending and recording are
 * separate calls: sendText leaves no transcript entry, and recordOutbound sends nothing.
 * startTyping, stopTyping and setWaitingForOwner share one remembered typing target and one timer,
 * and both recording methods draw their entry ids from one counter.
 */
#include "app/features/local_agents/logic/connection/agent_outbound.h"

#include "app/core/models/envelope.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "app/core/services/local_agent/local_agent_binding.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/ids/ids.h"

#include <QRandomGenerator>

#include <algorithm>

namespace {

// The random base-36 part tells apart envelopes made within the same millisecond.
QString mintTraceId()
{
    return QStringLiteral("trace-%1-%2")
        .arg(Clock::current().nowMs())
        .arg(QString::number(QRandomGenerator::global()->generate(), 36));
}

Envelope outboundEnvelope(const QString& event, const QString& chatId, Json payload)
{
    Envelope e;
    e.event = event;
    e.traceId = mintTraceId();
    e.emittedAt = Clock::current().nowMs();
    e.chatId = chatId;
    e.payload = std::move(payload);
    return e;
}

} // namespace

AgentOutbound::AgentOutbound(Ports ports) : ports_(std::move(ports)) {}

// The result of sendFragments is not passed on, so a caller that must know whether a client was
// there has to use sendFragments itself.
void AgentOutbound::sendText(const QString& chatId, const QString& text)
{
    sendFragments(chatId, Json::array({Json{{"kind", "text"}, {"text", text.toStdString()}}}));
}

bool AgentOutbound::sendFragments(const QString& chatId, Json fragments, Json mentions)
{
    WsV2Client* client = ports_.client();
    if (!client)
        return false;
    // A new message id is minted on each call, so sending the same fragments twice makes two
    // messages.
    Json payload{{"message_id", ("msg-" + newUlid()).toStdString()},
                 {"message_mode", "normal"},
                 {"message", {{"body", {{"fragments", std::move(fragments)}}}, {"context", {{"mentions", std::move(mentions)}, {"reply", nullptr}}}}}};
    client->send(outboundEnvelope(QStringLiteral("message.send"), chatId, std::move(payload)));
    return true;
}

bool AgentOutbound::react(const QString& chatId, const QString& emoji, const QString& messageId)
{
    WsV2Client* client = ports_.client();
    if (!client)
        return false;
    client->send(outboundEnvelope(
        QStringLiteral("message.reaction"), chatId,
        Json{{"target_message_id", messageId.toStdString()}, {"emoji", emoji.toStdString()}, {"removed", false}}));
    return true;
}

void AgentOutbound::sendAdvisory(const QString& chatId, const std::optional<HostAdvisory>& advisory)
{
    if (!advisory)
        return;
    const AppLocalizations& l = appL10n();
    // There is no default branch: a kind added to the enum sends nothing until it gets a case
    // here.
    switch (advisory->kind) {
    case HostAdvisoryKind::browserOriginNotAuthorised:
        sendText(chatId, l.localAgentAdvisoryBrowserOrigin(advisory->detail.value_or(QString())));
        return;
    case HostAdvisoryKind::browserOriginStaleDenial:
        sendText(chatId, l.localAgentAdvisoryBrowserOriginStale(advisory->detail.value_or(QString())));
        return;
    case HostAdvisoryKind::toolSurfaceNotMounted:
        sendText(chatId, l.localAgentAdvisoryDshToolSurface());
        return;
    case HostAdvisoryKind::toolSurfaceNeverConnected:
        sendText(chatId, l.localAgentAdvisoryToolSurfaceNeverConnected(advisory->detail.value_or(QString())));
        return;
    }
}

// The parameters are taken by value because the coroutine outlives the call across its waits. One
// id serves both the archived bytes and the transcript entry, so it is drawn before archiving
// starts.
Task<void> AgentOutbound::recordMedia(QString chatId, QByteArray bytes, QString caption, QString name)
{
    const QString id = nextOutboundEntryId();
    const qint64 size = bytes.size();
    Task<std::optional<QString>> archiving = ports_.transcripts().archiveBytes(chatId, bytes, id, name);
    const std::optional<QString> stored = co_await std::move(archiving);
    // Fetched after the archive wait and used up before the next one, so the reference is not held
    // across a suspension.
    const LocalAgentBinding& binding = ports_.binding();
    // The entry is written even when archiving gave no stored path; the name and the size still
    // show what was sent. A blank caption becomes "[file] " and the name, as in "[file] plan.pdf".
    TranscriptEntry entry{TranscriptStore::stamp(), id, binding.userId, binding.nickname, TranscriptRole::self,
                          caption.trimmed().isEmpty() ? QStringLiteral("[file] ") + name : caption,
                          {TranscriptFile{name, stored, size}}};
    Task<void> appending = ports_.transcripts().append(chatId, entry);
    co_await std::move(appending);
    // Runs last, when the new file and its entry are already handed to the store.
    Task<void> quota = ports_.transcripts().enforceMediaQuota();
    co_await std::move(quota);
}

void AgentOutbound::sendTyping(const QString& chatId, const QString& peerId, bool typing, bool inGroup)
{
    WsV2Client* client = ports_.client();
    if (!client)
        return;
    Envelope e = outboundEnvelope(QStringLiteral("typing.update"), chatId, Json{{"is_typing", typing}});
    // Without a peer id the envelope goes out with no recipient set, addressed by its chat id
    // alone.
    if (!peerId.isEmpty())
        e.to = ChatRef{peerId, inGroup ? QStringLiteral("group") : QStringLiteral("direct")};
    client->send(e);
}

// A pause stops the timer and withdraws the signal but keeps typingTarget_, which is what lets the
// later call with false start it again. After stopTyping there is no target, so a late resume does
// nothing.
void AgentOutbound::setWaitingForOwner(bool waiting)
{
    if (!typingTarget_)
        return;
    // Copies, not references into typingTarget_, because startTyping assigns that member while
    // still using its arguments.
    const auto [chatId, peerId] = *typingTarget_;
    if (waiting) {
        typingTimer_.cancel();
        sendTyping(chatId, peerId, false, typingInGroup_);
        return;
    }
    startTyping(chatId, peerId, typingInGroup_);
}

// Signals at once and then every 4 seconds until stopped. Only the latest target is remembered, so
// a pause or resume acts on that one.
void AgentOutbound::startTyping(const QString& chatId, const QString& peerId, bool inGroup)
{
    typingTarget_ = std::make_pair(chatId, peerId);
    typingInGroup_ = inGroup;
    sendTyping(chatId, peerId, true, inGroup);
    // The timer is ours and dies with us, so it may hold this.
    typingTimer_ = Clock::current().periodic(kTypingIntervalMs, [this, chatId, peerId, inGroup] {
        sendTyping(chatId, peerId, true, inGroup);
    });
}

void AgentOutbound::stopTyping(const QString& chatId, const QString& peerId)
{
    // The timer goes first, so that no repeat can follow the final "not typing".
    typingTimer_.cancel();
    typingTarget_.reset();
    sendTyping(chatId, peerId, false, typingInGroup_);
}

// At 1000 ms the first id is out-1000000 and a second one in the same millisecond out-1000001. A
// clock that steps back also just adds one to the last value.
QString AgentOutbound::nextOutboundEntryId()
{
    // The transcript keeps one entry per id: two sends within one microsecond (or one virtual
    // millisecond) still get ids of their own.
    lastOutboundMicros_ = std::max(Clock::current().nowMs() * 1000, lastOutboundMicros_ + 1);
    return QStringLiteral("out-%1").arg(lastOutboundMicros_);
}

void AgentOutbound::recordOutbound(const QString& chatId, const QString& text)
{
    if (chatId.isEmpty())
        return;
    const LocalAgentBinding& binding = ports_.binding();
    TranscriptEntry entry{TranscriptStore::stamp(), nextOutboundEntryId(), binding.userId, binding.nickname,
                          TranscriptRole::self, text, {}};
    // The id and the time stamp are fixed above, before the append runs, so the caller need not
    // wait for the write to keep entries numbered in call order.
    fireAndForget("local_agents.record", ports_.transcripts().append(chatId, entry));
}
