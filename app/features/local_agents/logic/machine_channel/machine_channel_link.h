#pragma once
// One scope's realtime link: the scope's agent account on its own connection (device id of
// the role "machine-channel"), sending into the owner conversation, retaining what arrives,
// handing the owner's direct messages on, and refreshing the tokens every 6 hours.
//
//   auto link = std::make_shared<MachineChannelLink>(api, creds, onTokens, onOwnerText);
//   co_await link->connect();
//   const QString messageId = co_await link->sendText("Build finished");

#include "app/core/network/ws/broadcast.h"
#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/machine_channel/inbound_retention.h"
#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AgentConnectApi;
class EncryptionSwitch;
class WsV2Client;
struct Envelope;
enum class WsConnStatus;

// Raised by sends while the realtime connection is not up.
class MachineChannelNotConnected : public std::runtime_error {
public:
    MachineChannelNotConnected() : std::runtime_error("machine channel is not connected") {}
};

// A fresh agent account from a connect code of the owner (platform "claudecode"); raises
// AgentConnectException, "server returned no connect code" when the source gives none.
Task<MachineChannelCreds> createMachineIdentity(std::shared_ptr<AgentConnectApi> api,
                                                std::function<Task<QString>()> connectCode, QString nickname);

class MachineChannelLink : public std::enable_shared_from_this<MachineChannelLink> {
public:
    static constexpr int64_t kRefreshIntervalMs = 21'600'000;
    using OnTokens = std::function<Task<void>(MachineChannelCreds)>;
    using OnOwnerText = std::function<void(QString text, QString messageId, std::optional<QString> replyToId,
                                           QString senderName)>;

    MachineChannelLink(std::shared_ptr<AgentConnectApi> api, MachineChannelCreds creds, OnTokens onTokens,
                       OnOwnerText onOwnerText);
    ~MachineChannelLink();

    Task<void> connect();
    Task<void> refreshTokens();
    void handleEnvelope(const Envelope& envelope);
    Task<QString> sendText(QString text);
    Task<QString> sendTo(QString conversationId, Json fragments, Json mentions = Json::array());
    bool isConnected() const;
    Task<void> dispose();

    const MachineChannelCreds& creds() const { return creds_; }
    const QString& accessToken() const { return token_; }
    InboundRetention& retention() { return retention_; }
    // Every status change of the realtime connection.
    std::function<void()> onStatusChanged;

private:
    std::shared_ptr<AgentConnectApi> api_;
    OnTokens onTokens_;
    OnOwnerText onOwnerText_;
    MachineChannelCreds creds_;
    QString token_;
    QString refreshToken_;
    std::unique_ptr<EncryptionSwitch> plain_;
    std::shared_ptr<WsV2Client> client_;
    Broadcast<Envelope>::Subscription envelopeSub_;
    Broadcast<WsConnStatus>::Subscription statusSub_;
    TimerHandle refreshTimer_;
    bool disposed_ = false;
    InboundRetention retention_;
};

// Sends a text on the link and logs a failure under `what` instead of passing it on: for notices
// whose loss must not stop what sent them. A null link sends nothing.
Task<void> sendTextQuietly(std::shared_ptr<MachineChannelLink> link, QString text, Logger log, std::string what);
