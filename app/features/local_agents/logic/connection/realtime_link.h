#pragma once
// The agent account's own realtime connection: the client and its subscriptions, the tokens
// and their periodic refresh (a rotation reconnects and saves the binding).

#include "app/core/models/envelope.h"
#include "app/core/network/ws/broadcast.h"
#include "app/core/network/ws/ws_conn_status.h"
#include "app/features/local_agents/logic/runtime/local_agent_connection_port.h"
#include "platform/async/task.h"
#include "platform/time/clock.h"

#include <QString>

#include <functional>
#include <memory>

class EncryptionSwitch;
class WsV2Client;
struct AgentTokens;

class RealtimeLink {
public:
    static constexpr int64_t kRefreshIntervalMs = 21'600'000;

    struct Ports {
        const LocalAgentConnectionDeps& deps;
        std::function<const LocalAgentBinding&()> binding;
        // Writes rotated tokens into the binding.
        std::function<void(const AgentTokens&)> adoptTokens;
        std::function<bool()> disposed;
        // Held weakly by the client's callbacks: while it locks, this object and the ports are there.
        std::function<std::weak_ptr<void>()> liveness;
        std::function<void(const Envelope&)> onEnvelope;
        std::function<void(WsConnStatus)> onStatus;
        // The whole connection's drop, (re)connect and refresh, which the refresh goes through.
        std::function<void()> disconnect;
        std::function<Task<void>()> reconnect;
        std::function<Task<void>()> refresh;
    };

    explicit RealtimeLink(Ports ports);
    ~RealtimeLink();

    WsV2Client* client() const { return client_.get(); }
    bool connected() const;
    QString accessToken() const { return accessToken_; }
    // Opens the client; the caller checks that none is open.
    Task<void> open();
    Task<void> refreshTokens();
    void close();

private:
    void scheduleRefresh();

    Ports ports_;
    QString accessToken_;
    QString refreshToken_;
    bool bindingUnsaved_ = false;
    std::unique_ptr<EncryptionSwitch> plainEnvelopes_;
    std::shared_ptr<WsV2Client> client_;
    Broadcast<Envelope>::Subscription envelopeSub_;
    Broadcast<WsConnStatus>::Subscription statusSub_;
    TimerHandle refreshTimer_;
};
