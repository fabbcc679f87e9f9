/*
 * Keeps one agent account's realtime connection: envelopes that pass the inbound filter go into
 * retention, and the owner's direct messages also go to a callback. Outgoing fragments are wrapped
 * in a "message.send" envelope and handed to the same websocket client. A timer started by connect
 * renews the token pair, and the client picks up the new access token through a callback when it
 * next asks for one. The link must be held by a shared_ptr, because its coroutines and callbacks
 * use shared_from_this and weak pointers. Once disposed, it cannot be connected again.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"

#include "app/core/models/envelope.h"
#include "app/core/network/env.h"
#include "app/core/network/ws/handshake.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/connection/inbound_filter.h"
#include "app/features/local_agents/logic/connection/ws_device_id.h"
#include "platform/async/fire_and_forget.h"
#include "platform/ids/ids.h"
#include "platform/log/logger.h"

#include <QRandomGenerator>
#include <QUrl>

namespace {

constexpr Logger kMachineLinkLog("machine_channel.link");

// The client gets this object by reference, so it has to outlive the client's use of it. In the
// link, plain_ is declared before client_ and is therefore destroyed after it.
class MachineLinkPlainEnvelopes final : public EncryptionSwitch {
public:
    bool isEnabledSync() const override { return false; }
};

} // namespace

Task<MachineChannelCreds> createMachineIdentity(std::shared_ptr<AgentConnectApi> api,
                                                std::function<Task<QString>()> connectCode, QString nickname)
{
    QString code;
    // A missing connectCode function leaves the code empty and ends in the same exception as a
    // source that returns an empty code.
    if (connectCode) code = co_await connectCode();
    if (code.isEmpty()) throw AgentConnectException(QStringLiteral("server returned no connect code"));
    const QString platform = QStringLiteral("claudecode");
    Task<AgentActivation> activating = api->connect(code, platform);
    const AgentActivation a = co_await activating;
    MachineChannelCreds creds{a.agentId, a.userId, a.ownerId, a.conversationId, nickname, a.accessToken, a.refreshToken};
    // The account already exists at this point, so a failed rename is only logged and the
    // credentials are still returned. They carry the requested nickname even then.
    try {
        co_await api->setNickname(a.accessToken, nickname);
    } catch (const std::exception& e) {
        kMachineLinkLog.w("the new identity keeps the name the service gave it", e);
    }
    co_return creds;
}

// The tokens are copied from creds_, not from the parameter, which has been moved from by then.
// This relies on creds_ being declared before token_ and refreshToken_ in the class.
MachineChannelLink::MachineChannelLink(std::shared_ptr<AgentConnectApi> api, MachineChannelCreds creds,
                                       OnTokens onTokens, OnOwnerText onOwnerText)
    : api_(std::move(api)),
      onTokens_(std::move(onTokens)),
      onOwnerText_(std::move(onOwnerText)),
      creds_(std::move(creds)),
      token_(creds_.accessToken),
      refreshToken_(creds_.refreshToken),
      plain_(std::make_unique<MachineLinkPlainEnvelopes>())
{
}

MachineChannelLink::~MachineChannelLink()
{
    if (client_) client_->close();
}

Task<void> MachineChannelLink::connect()
{
    auto self = shared_from_this();
    // client_ is set before the first wait below, so a second call made while the first is still
    // connecting returns here instead of opening another connection.
    if (disposed_ || client_) co_return;
    const QString deviceId = deriveWsDeviceId(creds_.userId, creds_.ownerId, QStringLiteral("machine-channel"));
    const QString origin = api_ && !api_->origin().isEmpty() ? api_->origin() : Env::apiOrigin();
    const QUrl url(Env::wsBaseUrlFor(origin));
    // The link owns the client, so a strong pointer in the client's callbacks would form a cycle
    // and neither would be freed.
    std::weak_ptr<MachineChannelLink> weak = self;
    WsV2Client::Options options;
    options.handshakeCapabilities = buildAgentHandshakeCapabilities();
    auto client = std::make_shared<WsV2Client>(
        [deviceId]() -> Task<QString> { co_return QString(deviceId); },
        [url]() -> Task<std::shared_ptr<WsChannelAdapter>> { co_return openWsChannel(url); }, *plain_,
        [weak]() -> Task<std::optional<QString>> {
            auto me = weak.lock();
            if (!me) co_return std::nullopt;
            co_return std::optional<QString>(me->token_);
        },
        options);
    client_ = client;
    envelopeSub_ = client->envelopes().listen([weak](const Envelope& e) {
        if (auto me = weak.lock()) me->handleEnvelope(e);
    });
    statusSub_ = client->statusChanges().listen([weak](WsConnStatus) {
        if (auto me = weak.lock(); me && me->onStatusChanged) me->onStatusChanged();
    });
    co_await client->connect();
    // dispose may have run while this coroutine was waiting. Without this check the refresh timer
    // would start on a link that has already been shut down.
    if (disposed_ || client_ != client) co_return;
    refreshTimer_ = Clock::current().periodic(kRefreshIntervalMs, [weak] {
        if (auto me = weak.lock()) fireAndForget("machine_channel.refresh", me->refreshTokens());
    });
}

Task<void> MachineChannelLink::refreshTokens()
{
    auto self = shared_from_this();
    AgentTokens fresh;
    try {
        // On failure the old pair stays in place, so the next attempt sends the same refresh
        // token.
        fresh = co_await api_->refresh(refreshToken_);
    } catch (const std::exception& e) {
        kMachineLinkLog.w("token refresh failed; the next tick tries again", e);
        co_return;
    }
    // The old refresh token is spent once the service answered: hold the new pair even when
    // saving it fails, and try the save once more.
    creds_ = creds_.withTokens(fresh.accessToken, fresh.refreshToken);
    token_ = fresh.accessToken;
    refreshToken_ = fresh.refreshToken;
    if (!onTokens_) co_return;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            co_await onTokens_(creds_);
            co_return;
        } catch (const std::exception& e) {
            kMachineLinkLog.w("the refreshed tokens could not be saved", e);
        }
    }
}

void MachineChannelLink::handleEnvelope(const Envelope& e)
{
    InboundResult result;
    try {
        result = filterInbound(inboundContextOf(e), e.event, creds_.userId, e.payload);
    } catch (const std::exception& error) {
        kMachineLinkLog.w("an inbound event of an unreadable shape was dropped", error);
        return;
    }
    if (!result.acceptedInbound) return;
    const AcceptedInbound& m = *result.acceptedInbound;
    // Retention happens before the owner check, so group messages and messages from other senders
    // are kept as well, though only the owner's direct ones reach onOwnerText_.
    retention_.add({m.chatId, m.senderName, m.text, Clock::current().now(), m.messageId});
    if (!m.isGroup && m.senderId == creds_.ownerId && onOwnerText_)
        onOwnerText_(m.text, m.messageId, m.replyToMsgId, m.senderName);
}

Task<QString> MachineChannelLink::sendText(QString text)
{
    Json fragment = Json::object();
    fragment["kind"] = "text";
    fragment["text"] = text.toStdString();
    Json fragments = Json::array();
    fragments.push_back(std::move(fragment));
    co_return co_await sendTo(creds_.conversationId, std::move(fragments));
}

Task<QString> MachineChannelLink::sendTo(QString conversationId, Json fragments, Json mentions)
{
    if (!isConnected()) throw MachineChannelNotConnected();
    // The id is made here and returned right after the envelope is handed to the client. No server
    // reply is awaited, so having an id does not prove delivery.
    const QString messageId = QStringLiteral("msg-") + newUlid();
    Envelope e;
    e.version = QStringLiteral("2");
    e.event = QStringLiteral("message.send");
    e.traceId = QStringLiteral("trace-%1-%2")
                    .arg(Clock::current().nowMs())
                    .arg(QString::number(QRandomGenerator::global()->generate(), 36));
    e.emittedAt = Clock::current().nowMs();
    e.chatId = conversationId;
    e.payload = Json{{"message_id", messageId.toStdString()},
                     {"message_mode", "normal"},
                     {"message", {{"body", {{"fragments", fragments}}}, {"context", {{"mentions", mentions}, {"reply", nullptr}}}}}};
    client_->send(e);
    co_return messageId;
}

bool MachineChannelLink::isConnected() const
{
    return client_ && client_->status() == WsConnStatus::connected;
}

Task<void> MachineChannelLink::dispose()
{
    // Set first, so that a connect still waiting sees it and starts no timer. The subscriptions
    // are dropped before the close so that closing does not call back into the link.
    disposed_ = true;
    refreshTimer_.cancel();
    envelopeSub_ = {};
    statusSub_ = {};
    if (client_) {
        client_->close();
        client_.reset();
    }
    co_return;
}

Task<void> sendTextQuietly(std::shared_ptr<MachineChannelLink> link, QString text, Logger log, std::string what)
{
    if (!link) co_return;
    // The error for a link that is not connected derives from std::runtime_error, so it is logged
    // here like other failures.
    try {
        Task<QString> sending = link->sendText(std::move(text));
        co_await sending;
    } catch (const std::exception& e) {
        log.w(what, e);
    }
}
