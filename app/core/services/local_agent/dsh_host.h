#pragma once
// The host that runs a local agent's turn on a harness the owner already runs in its web mode:
// it never starts a program, it attaches to the shared harness instance, waits its turn there,
// drives a fresh harness session per turn over RPC and the event socket, answers the harness's
// approval requests with the owner's decision and archives the session afterwards. It also
// gives the check-up, the probe and the harness's model catalogue.

#include "app/core/services/local_agent/dsh_instance.h"
#include "app/core/services/local_agent/host_checkup.h"
#include "app/core/services/local_agent/host_executable_store.h"
#include "app/core/services/local_agent/local_agent_host.h"

#include <QProcessEnvironment>

#include <memory>
#include <optional>

struct DshTurnOutcome {
    QString reason;
    std::optional<QString> text;
    bool operator==(const DshTurnOutcome&) const = default;
};

class DeepseekHarnessHost final : public LocalAgentHost, public CheckupHost {
public:
    // None: the preference store of the application.
    explicit DeepseekHarnessHost(std::shared_ptr<HostExecutableStore> store = nullptr);

    QString id() const override { return "deepseek_harness"; }
    QString displayName() const override { return "DeepSeek Harness"; }
    std::optional<QString> brandAsset() const override { return QString("assets/brands/deepseek.svg"); }
    std::optional<QString> installUrl() const override;
    std::optional<QString> terminalCommand() const override { return QString("npx @deepseek-ai/dsh web"); }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::openSourceCli; }
    std::optional<LocalAgentServiceCredit> serviceCredit() const override { return LocalAgentServiceCredit::ownApiKey; }
    bool usesListingToken() const override { return true; }
    bool withholdsPageReader() const override { return true; }

    // Never raises: every failure is a HostTurn value.
    QCoro::Task<HostTurn> run(HostRunRequest request) const override;
    QCoro::Task<HostProbe> probe() const override;
    Task<HostCheckup> checkup(std::function<void(const HostCheckup&)> onProgress, ToolSurfaceProber* toolSurface) const override;
    // None for no harness, an empty catalogue or any failure.
    Task<std::optional<DshModelCatalog>> listModels() const;
    void setManualExecutablePath(const std::optional<QString>& path) const override;

    Task<std::optional<QString>> resolveExecutable() const;
    Task<std::optional<QString>> startCommand() const;

    // The quick-start guide the add flow links to (a setting).
    static QString defaultInstallUrl();
    static void setDefaultInstallUrl(const QString& url);

    static QString composeBody(const HostRunRequest& request);
    static HostApprovalRequest approvalCard(const Json& payload);
    static HostCheckHint dshSilenceHint(const std::optional<QString>& command);
    static bool dshHomeExists(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
    // The resolved program's start command: its path in double quotes and " web".
    static QString quotedStartCommand(const QString& executable);

private:
    std::shared_ptr<HostExecutableStore> store() const;

    mutable std::shared_ptr<HostExecutableStore> store_;
};
