/*
 * Keeps one WebSocket client open for the agent account and renews its tokens on a timer. open()
 * builds the client, passes its envelopes and status changes on to the ports and, once connected,
 * starts the timer, whose ticks go out through the ports. refreshTokens() trades the refresh token
 * for a new pair, then drops and reopens the connection through the ports. close() ends the timer,
 * the subscriptions and the client.
 */
#include "app/features/local_agents/logic/connection/realtime_link.h"

#include "app/core/network/env.h"
#include "app/core/network/ws/handshake.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/connection/connection_log.h"
#include "app/features/local_agents/logic/connection/ws_device_id.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

namespace {


// The agent account's realtime connection carries plain envelopes only.
class PlainEnvelopes final : public EncryptionSwitch {
public:
    bool isEnabledSync() const override { return false; }
};

// Tells a final refusal from a failure worth another try. Code 400 counts whatever the tokens are;
// 10003 counts only while the token that was sent is still the current one. If A was sent and the
// link holds B by the time the answer comes, a 10003 for A says nothing about B.
bool isAgentConnectRefusal(const AgentConnectException& e, const QString& usedToken, const QString& currentToken)
{
    if (!e.code())
        return false;
    return *e.code() == 400 || (*e.code() == 10003 && currentToken == usedToken);
}

} // namespace

// The later initialisers read ports_, so it must stay the first member declared in the class.
RealtimeLink::RealtimeLink(Ports ports)
    : ports_(std::move(ports)),
      accessToken_(ports_.binding().accessToken),
      refreshToken_(ports_.binding().refreshToken),
      plainEnvelopes_(std::make_unique<PlainEnvelopes>())
{
}

// Defined here because the header only forward-declares EncryptionSwitch, and the unique_ptr needs
// the complete type to delete it.
RealtimeLink::~RealtimeLink()
{
    if (client_)
        client_->close();
}

bool RealtimeLink::connected() const
{
    return client_ && client_->status() == WsConnStatus::connected;
}

Task<void> RealtimeLink::open()
{
    const LocalAgentBinding& binding = ports_.binding();
    const LocalAgentConnectionDeps& deps = ports_.deps;
    const QString deviceId = deriveWsDeviceId(binding.userId, binding.ownerId);
    // The API's own origin wins; the environment's is used when there is no API or its origin is
    // empty.
    const QString origin = deps.api && !deps.api->origin().isEmpty() ? deps.api->origin() : Env::apiOrigin();
    const QUrl url(Env::wsBaseUrlFor(origin));
    std::weak_ptr<void> alive = ports_.liveness();
    WsV2Client::Options options;
    options.handshakeCapabilities = buildAgentHandshakeCapabilities();
    auto client = std::make_shared<WsV2Client>(
        [deviceId]() -> Task<QString> { co_return QString(deviceId); },
        [url]() -> Task<std::shared_ptr<WsChannelAdapter>> { co_return openWsChannel(url); }, *plainEnvelopes_,
        [alive, self = this]() -> Task<std::optional<QString>> {
            const std::shared_ptr<void> keep = alive.lock();
            if (!keep)
                co_return std::nullopt;
            // Read at each call instead of being captured, so a later call gets the rotated token.
            co_return std::optional<QString>(self->accessToken_);
        },
        options);
    // Stored and subscribed before connecting, so that close() can reach a client that is still
    // connecting and early events have a listener.
    client_ = client;
    envelopeSub_ = client->envelopes().listen([alive, this](const Envelope& e) {
        if (const std::shared_ptr<void> keep = alive.lock())
            ports_.onEnvelope(e);
    });
    statusSub_ = client->statusChanges().listen([alive, this](WsConnStatus s) {
        if (const std::shared_ptr<void> keep = alive.lock())
            ports_.onStatus(s);
    });
    co_await client->connect();
    // During the wait close() may have dropped this client or another open() replaced it; only the
    // client still in place starts the timer.
    if (!ports_.disposed() && client_ == client)
        scheduleRefresh();
}

// The interval of 21,600,000 ms is 6 hours.
void RealtimeLink::scheduleRefresh()
{
    // The timer is ours and dies with us, so it may hold this.
    refreshTimer_ = Clock::current().periodic(kRefreshIntervalMs, [this] {
        fireAndForget("local_agents.refresh", ports_.refresh());
    });
}

Task<void> RealtimeLink::refreshTokens()
{
    const LocalAgentConnectionDeps& deps = ports_.deps;
    if (ports_.disposed() || refreshToken_.isEmpty() || !deps.api)
        co_return;
    // Kept as a copy because refreshToken_ can change while the request is under way, and the
    // refusal check compares the two.
    const QString used = refreshToken_;
    AgentTokens tokens;
    try {
        tokens = co_await deps.api->refresh(used);
    } catch (const AgentConnectException& e) {
        if (isAgentConnectRefusal(e, used, refreshToken_)) {
            kConnectionLog.w("the agent account's tokens were refused; staying offline");
            ports_.disconnect();
        }
        co_return;
    } catch (const std::exception& e) {
        kConnectionLog.w("token refresh failed; trying again at the next interval", e);
        co_return;
    }
    // The service has rotated the tokens: the old refresh token is spent, so the new ones are
    // adopted even when saving them fails, and the save is tried again after the reconnect.
    ports_.adoptTokens(tokens);
    accessToken_ = tokens.accessToken;
    refreshToken_ = tokens.refreshToken;
    bool saved = false;
    try {
        if (deps.onBindingChanged)
            co_await deps.onBindingChanged(ports_.binding());
        // Also reached when there is no save callback, so that case counts as saved.
        saved = true;
    } catch (const std::exception& e) {
        kConnectionLog.w("the refreshed tokens could not be saved yet", e);
    }
    // The drop comes before the reconnect because open() expects that no client is open.
    ports_.disconnect();
    try {
        co_await ports_.reconnect();
    } catch (const std::exception& e) {
        kConnectionLog.w("reconnect after the token refresh failed", e);
    }
    if (!saved && deps.onBindingChanged && !ports_.disposed()) {
        try {
            co_await deps.onBindingChanged(ports_.binding());
        } catch (const std::exception& e) {
            bindingUnsaved_ = true;
            kConnectionLog.w("the refreshed tokens are still unsaved", e);
        }
    }
}

void RealtimeLink::close()
{
    // The subscriptions end before the client closes, so that its closing is not reported to the
    // ports.
    refreshTimer_.cancel();
    envelopeSub_.cancel();
    statusSub_.cancel();
    if (client_) {
        client_->close();
        client_.reset();
    }
}
