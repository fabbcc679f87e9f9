#pragma once
// The bridge of one local agent as its chat account: it wires the parts (the realtime link,
// the outbound side, the owner's commands, the turn tools, the group side, the host turns),
// filters and dispatches the inbound events, keeps one chain of jobs per chat and records
// what arrives.
//
//   auto connection = std::make_shared<LocalAgentConnection>(std::move(deps));
//   co_await connection->connect();

#include "app/features/local_agents/logic/connection/agent_commands.h"
#include "app/features/local_agents/logic/connection/agent_outbound.h"
#include "app/features/local_agents/logic/connection/ask_registry.h"
#include "app/features/local_agents/logic/connection/capped_id_set.h"
#include "app/features/local_agents/logic/connection/chat_job_chains.h"
#include "app/features/local_agents/logic/connection/group_side.h"
#include "app/features/local_agents/logic/connection/host_turns.h"
#include "app/features/local_agents/logic/connection/inbound_filter.h"
#include "app/features/local_agents/logic/connection/realtime_link.h"
#include "app/features/local_agents/logic/connection/turn_tools.h"
#include "app/features/local_agents/logic/runtime/local_agent_connection_port.h"
#include "app/core/models/envelope.h"
#include "app/core/network/ws/ws_conn_status.h"
#include "platform/time/clock.h"

#include <QHash>
#include <QSet>

#include <memory>

class InboundMediaStore;
class OwnerCommands;
class TranscriptStore;

class LocalAgentConnection final : public LocalAgentConnectionPort,
                                   public std::enable_shared_from_this<LocalAgentConnection> {
public:
    static constexpr int64_t kRefreshIntervalMs = RealtimeLink::kRefreshIntervalMs;
    static constexpr int64_t kTypingIntervalMs = AgentOutbound::kTypingIntervalMs;
    static constexpr int64_t kStopWaitMs = HostTurns::kStopWaitMs;
    static constexpr int kLoopBrakeLimit = HostTurns::kLoopBrakeLimit;
    static constexpr int kPriorLinesPerGroup = GroupSide::kPriorLinesPerGroup;
    // A sign-in door card waits two hours for the owner.
    static constexpr int64_t kDoorPatienceMs = TurnTools::kDoorPatienceMs;

    explicit LocalAgentConnection(LocalAgentConnectionDeps deps);
    ~LocalAgentConnection() override;

    LocalAgentBinding binding() const override { return binding_; }
    Task<void> connect() override;
    Task<void> dispose() override;
    void adoptOwnerKnobs(const LocalAgentBinding& binding) override;
    Task<std::optional<QString>> trySetModel(std::optional<QString> model) override;
    Task<void> runScheduled(std::optional<QString> task, QStringList missedWhileOffline) override;
    Task<bool> runOwnerTurn(QString text, QString messageId, std::optional<QString> replyToId, QString senderName) override;
    Task<void> ensureWorkspace() override;
    bool isRealtimeConnected() const override;
    // What it was built with (the wiring check reads the callbacks).
    const LocalAgentConnectionDeps& deps() const { return deps_; }
    std::optional<QDateTime> lastTurnEndedAt() const override { return turns_->lastTurnEndedAt(); }

    Task<void> refreshTokens();
    void disconnect();
    Task<AgentStopOutcome> cancelCurrentTurn(QString chatId);
    int64_t turnTimeoutSeconds() const;
    bool disposed() const { return disposed_; }
    // Handles one envelope as if it had arrived on the agent's connection.
    void handleEnvelope(const Envelope& envelope);

private:
    friend class LocalAgentChatPort;

    void onStatus(WsConnStatus status);
    void refreshCommunityBehavior();
    void enqueueDirect(const AcceptedInbound& message);
    Task<void> runDirect(AcceptedInbound message);
    // Queues a group batch's turn in the chat's chain.
    void enqueueGroup(const QString& chatId, QList<AcceptedInbound> batch);
    Task<void> runGroup(QString chatId, QList<AcceptedInbound> batch);
    void onPermissionOutcome(const PermissionOutcome& outcome);
    void onRecall(const RecallInstruction& recall);
    void onNotifySignal(const NotifySignal& signal);
    void evictDissolvedChat(const QString& chatId);
    // Queues a turn without a triggering message in the chat's chain.
    void enqueueEventTurn(QString chatId, QString prompt, QString typingPeer, bool inGroup);
    // The rendered recent conversation of the chat without the messages the prompt shows itself.
    Task<QString> recentWindow(QString chatId, QSet<QString> excludeAll);
    Task<void> recordInbound(const AcceptedInbound& message, const QList<LandedMedia>& files);
    Task<void> persistBinding(LocalAgentBinding binding);
    // Records a sent file in the transcript; the connection lives until it is written.
    void recordOutboundMedia(QString chatId, QByteArray bytes, QString caption, QString name);
    TranscriptStore& transcripts();
    QString agentFolder() const;

    LocalAgentConnectionDeps deps_;
    LocalAgentBinding binding_;
    bool disposed_ = false;
    ChatJobChains chains_;
    CappedIdSet seenMessageIds_{512};
    CappedIdSet recalledIds_{512};
    CappedIdSet seenPermissionRequests_{128};
    CappedIdSet seenSignalEvents_{512};
    std::optional<QString> persona_;
    std::optional<QString> communityBehavior_;
    std::unique_ptr<TranscriptStore> transcripts_;
    std::unique_ptr<InboundMediaStore> media_;
    std::unique_ptr<RealtimeLink> link_;
    std::unique_ptr<AgentOutbound> outbound_;
    std::unique_ptr<AskRegistry> asks_;
    std::unique_ptr<OwnerCommands> commands_;
    std::unique_ptr<TurnTools> tools_;
    std::unique_ptr<GroupSide> group_;
    std::unique_ptr<HostTurns> turns_;
};
