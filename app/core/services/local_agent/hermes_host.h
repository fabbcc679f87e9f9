#pragma once
// The host that runs a local agent's turn through the Hermes agent's ACP adapter
// "hermes-acp": a fresh adapter per turn with the chosen profile as its home, spoken to in
// JSON-RPC lines (initialize, a loaded or new session with the app's tool server, the prompt),
// its streamed reply and tool activity collected and its permission requests put to the owner.

#include "app/core/services/local_agent/hermes_homes.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "platform/json/json.h"

#include <chrono>
#include <optional>

enum class AcpFailure { spawn, authRequired, timeout, other };

struct AcpTurnResult {
    std::optional<QString> text;
    std::optional<QString> sessionId;
    std::optional<QString> stopReason;
    std::optional<AcpFailure> failure;
    std::optional<QString> detail;
};

struct AcpHandshake {
    std::optional<QString> agentVersion;
    bool providerConfigured = false;
    std::optional<QString> error;
};

struct AcpTurnCallbacks {
    std::function<void(const HostActivity&)> onActivity;
    std::function<QCoro::Task<bool>(HostApprovalRequest)> onApproval;
    std::function<void(std::function<void()>)> onCancelable;
};

class HermesAcpClient {
public:
    HermesAcpClient(QString executable, QString hermesHome);

    Task<AcpTurnResult> runTurn(QList<Json> mcpServers, std::optional<QString> model, AcpTurnCallbacks callbacks,
                                QString prompt, std::optional<QString> resumeSessionId, std::chrono::milliseconds timeout,
                                QString cwd) const;
    Task<AcpHandshake> handshake() const;

    // The last three non-blank lines joined with " / ", cut at 200 characters.
    static QString lastLinesOf(const QString& text);

private:
    QString executable_;
    QString hermesHome_;
};

class HermesHost final : public LocalAgentHost, public StagedProbeHost {
public:
    explicit HermesHost(HermesHomes homes = HermesHomes());

    QString id() const override { return "hermes"; }
    QString displayName() const override { return "Hermes"; }
    std::optional<QString> brandAsset() const override { return QString("assets/hermes.png"); }
    std::optional<QString> installUrl() const override;
    std::optional<QString> loginCommand() const override { return QString("hermes setup"); }
    std::optional<QString> terminalCommand() const override { return QString("hermes"); }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::openSourceCli; }
    std::optional<LocalAgentServiceCredit> serviceCredit() const override { return LocalAgentServiceCredit::ownIdentity; }

    QCoro::Task<HostTurn> run(HostRunRequest request) const override;
    QCoro::Task<HostProbe> probe() const override;
    QCoro::Task<HostProbe> probeStaged(std::function<void(const QString& version)> onVersion) const override;
    QCoro::Task<QList<HostProfileOption>> listProfiles() const override;

    Task<std::optional<QString>> resolveExecutable() const;
    static QStringList candidatePaths(const QString& defaultHome);
    static QString composePrompt(const HostRunRequest& request);
    static QList<Json> mcpServersFor(const std::optional<HostToolSurface>& surface);
    static QString extractVersion(const QString& text);
    static HostTurn turnOf(const AcpTurnResult& result);

    const HermesHomes& homes() const { return homes_; }

private:
    HermesHomes homes_;
};
