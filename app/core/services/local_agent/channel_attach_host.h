#pragma once
// The host of declared services: a program on this computer that declared itself through the
// machine channel. With a declared run command every turn runs that command (the prompt on
// standard input, the reply on standard output); without one the service is attached to the
// machine channel and answers into the conversation itself, and the turn ends when its first
// new entry shows up in the transcript.

#include "app/core/services/local_agent/local_agent_host.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class TranscriptStore;

struct MachineChannelDiscovery {
    int port = 0;
    QString token;
    bool operator==(const MachineChannelDiscovery&) const = default;
};

class ChannelAttachHost final : public LocalAgentHost, public StagedProbeHost {
public:
    static constexpr const char* kAdapterId = "machine-channel";
    static constexpr const char* kDefaultName = "Device Channel";
    static constexpr const char* kDiscoveryFileName = "machine_channel.json";
    static constexpr const char* kProtocolVersion = "machine_channel/1";
    static constexpr std::chrono::milliseconds kPollInterval{1500};
    static constexpr int kTranscriptBudget = 65'536;
    static constexpr int64_t kPingConnectMs = 3'000;
    static constexpr int64_t kPingAnswerMs = 20'000;

    enum class Ping { alive, unauthorized, dead, timedOut };

    // supportDirectory: where the discovery file lies; without one the application-support folder.
    explicit ChannelAttachHost(std::optional<QString> instanceId = std::nullopt,
                               std::optional<QString> name = std::nullopt,
                               std::function<QString()> supportDirectory = {});

    QString id() const override;
    QString displayName() const override;
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::channelAgent; }
    std::optional<LocalAgentServiceCredit> serviceCredit() const override
    {
        return LocalAgentServiceCredit::ownIdentity;
    }
    bool allowsInstances() const override { return true; }

    QCoro::Task<HostProbe> probe() const override;
    QCoro::Task<HostProbe> probeStaged(std::function<void(const QString& version)> onVersion) const override;
    QCoro::Task<HostTurn> run(HostRunRequest request) const override;
    std::shared_ptr<const LocalAgentHost> forInstance(const QString& instanceId,
                                                      const std::optional<QString>& name) const override;

    // The discovery record, or none when the file is missing or unusable.
    std::optional<MachineChannelDiscovery> channel() const;
    // Asks the channel a question it answers after its bearer check without running a verb.
    static QCoro::Task<Ping> ping(MachineChannelDiscovery discovery);

private:
    QCoro::Task<HostTurn> runDeclaredCommand(HostRunRequest request, QString command) const;
    QCoro::Task<HostTurn> watchTranscript(HostRunRequest request, MachineChannelDiscovery discovery) const;

    std::optional<QString> instanceId_;
    std::optional<QString> name_;
    std::function<QString()> supportDirectory_;
};

// Non-blank lines, trimmed; more than 6 keep the first 2, a count of the rest and the last 3;
// at most 600 characters and "…".
QString condenseProcessOutput(const QString& text);
