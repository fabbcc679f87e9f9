#pragma once
// What every local agent host fulfils: an adapter that drives one outside agent program or model
// service for one turn and reports the reply as a value. The records here cross that boundary.

#include "platform/json/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

enum class LocalAgentServiceKind { openSourceCli, proprietaryCli, modelApi, localModel, channelAgent };
enum class LocalAgentServiceCredit { subscription, ownIdentity, ownApiKey, anyEndpoint, offlineFree };
enum class HostProbeState { ready, notInstalled, notRunning, needsLogin, failed };
enum class HostTurnFailure { timeout, notLoggedIn, quotaExhausted, other };
enum class HostAdvisoryKind {
    browserOriginNotAuthorised,
    browserOriginStaleDenial,
    toolSurfaceNotMounted,
    toolSurfaceNeverConnected,
};
enum class HostActivityPhase { started, completed };

// The app's tool server as handed to a host for one turn (or for a probe, with the first four).
struct HostToolSurface {
    QUrl endpoint;
    QString token;
    QStringList toolNames;
    QString serverName;
    std::optional<QString> permissionTool;
    std::optional<std::chrono::milliseconds> toolTimeout;
    std::optional<QString> listingToken;
    bool operator==(const HostToolSurface&) const = default;
};

struct HostApprovalRequest {
    QString kind;
    QString summary;
    Json details = Json::object();
};

// A tool call or command of a turn; `id` pairs a start with its completion.
struct HostActivity {
    QString id;
    HostActivityPhase phase = HostActivityPhase::started;
    std::optional<QString> command;
    std::optional<QString> processId;
    std::optional<QString> cwd;
    std::optional<QString> kind;
    std::optional<bool> isError;
    bool operator==(const HostActivity&) const = default;
};

struct HostRunRequest {
    QString cwd;
    QString workspaceRoot;
    QString agentId;
    QString agentName;
    QString prompt;
    std::optional<QString> resumeSessionId;
    std::optional<QString> hostProfile;
    QStringList readablePaths;
    QString conversationId;
    std::optional<QString> runCommand;
    std::chrono::milliseconds timeout{std::chrono::minutes(10)};
    std::optional<QString> systemPromptAppend;
    std::optional<QString> agentWorkspace;
    std::optional<HostToolSurface> toolSurface;
    std::optional<QString> model;
    std::optional<QString> character;
    std::optional<QString> reasoningEffort;
    bool allowOwnerCapabilities = false;
    // The owner's decision, true to allow.
    std::function<QCoro::Task<bool>(HostApprovalRequest)> onApproval;
    std::function<void(const HostActivity&)> onActivity;
    // Receives the host's cancel operation so the owner's stop can end the turn.
    std::function<void(std::function<void()>)> onCancelable;
};

struct HostAdvisory {
    HostAdvisoryKind kind = HostAdvisoryKind::toolSurfaceNotMounted;
    std::optional<QString> detail;
    bool operator==(const HostAdvisory&) const = default;
};

// The result of one turn; it failed exactly when `failure` is present.
struct HostTurn {
    std::optional<QString> text;
    std::optional<QString> sessionId;
    std::optional<HostTurnFailure> failure;
    std::optional<QString> detail;
    std::optional<HostAdvisory> advisory;

    bool failed() const { return failure.has_value(); }
    // A success without text is an empty reply.
    QString reply() const { return text.value_or(QString()); }
    bool operator==(const HostTurn&) const = default;
};

struct HostProbe {
    HostProbeState state = HostProbeState::failed;
    std::optional<QString> version;
    // For notRunning the command that starts the program; otherwise a one-line reason.
    std::optional<QString> detail;
    bool operator==(const HostProbe&) const = default;
};

struct HostProfileOption {
    QString id;
    QString label;
    QString homePath;
    bool isDefault = false;
    bool operator==(const HostProfileOption&) const = default;
};

class LocalAgentHost : public std::enable_shared_from_this<LocalAgentHost> {
public:
    virtual ~LocalAgentHost() = default;

    virtual QString id() const = 0;
    virtual QString displayName() const = 0;
    virtual std::optional<QString> brandAsset() const { return std::nullopt; }
    virtual std::optional<QString> installUrl() const { return std::nullopt; }
    virtual std::optional<QString> loginCommand() const { return std::nullopt; }
    virtual std::optional<QString> terminalCommand() const { return std::nullopt; }
    virtual std::optional<QString> subscriptionName() const { return std::nullopt; }
    virtual LocalAgentServiceKind serviceKind() const = 0;
    virtual std::optional<LocalAgentServiceCredit> serviceCredit() const { return std::nullopt; }
    virtual bool allowsInstances() const { return false; }
    virtual bool usesListingToken() const { return false; }
    virtual bool withholdsPageReader() const { return false; }
    // Whether the agent's help text offers "/new" (a fresh conversation from the next message).
    virtual bool showsNewChainHelp() const { return true; }

    virtual QCoro::Task<HostProbe> probe() const = 0;
    // Failures of the outside program are HostTurn values, never exceptions.
    virtual QCoro::Task<HostTurn> run(HostRunRequest request) const = 0;
    virtual QCoro::Task<QList<HostProfileOption>> listProfiles() const;
    // Absent or empty clears the remembered path.
    virtual void setManualExecutablePath(const std::optional<QString>& path) const;
    // A host of the same adapter answering for `instanceId`; the default is this host.
    virtual std::shared_ptr<const LocalAgentHost> forInstance(const QString& instanceId,
                                                              const std::optional<QString>& name) const;
};

// Hosts that report the detected program version before their probe ends.
class StagedProbeHost {
public:
    virtual ~StagedProbeHost() = default;
    virtual QCoro::Task<HostProbe> probeStaged(std::function<void(const QString& version)> onVersion) const = 0;
};

struct ToolSurfaceObservation {
    bool mounted = false;
    int toolCount = 0;
    bool operator==(const ToolSurfaceObservation&) const = default;
};

// Starts a temporary tool server, lets `use` run the host against it, and reports whether the
// host listed its tools; none when no tool server could be started.
class ToolSurfaceProber {
public:
    virtual ~ToolSurfaceProber() = default;
    virtual QCoro::Task<std::optional<ToolSurfaceObservation>> observe(
        std::function<QCoro::Task<void>(HostToolSurface)> use) = 0;
};

// The adapter id of a service id: the text before its first "#" unless that "#" leads.
QString adapterIdOf(const QString& serviceId);
// n of an instance id "adapter#n" with n >= 2; none for anything else.
std::optional<int> instanceNumberOf(const QString& serviceId);
