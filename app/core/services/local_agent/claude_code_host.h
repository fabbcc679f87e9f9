#pragma once
// The host that runs a local agent's turn through the Claude Code command-line program: a
// fresh child per turn in print mode with the prompt on standard input, the app's tool server
// for the turn, its streamed JSON lines read for live activity and its result object for the
// reply. It also probes whether the program is installed, signed in and able to answer.

#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/local_agent_process.h"
#include "platform/json/json.h"

#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>

#include <chrono>
#include <optional>

class ClaudeCodeHost final : public LocalAgentHost, public StagedProbeHost {
public:
    QString id() const override { return "claudecode"; }
    QString displayName() const override { return "Claude Code"; }
    std::optional<QString> brandAsset() const override { return QString("assets/brands/claude.svg"); }
    std::optional<QString> installUrl() const override;
    std::optional<QString> loginCommand() const override { return QString("/login"); }
    std::optional<QString> terminalCommand() const override { return QString("claude"); }
    std::optional<QString> subscriptionName() const override { return QString("Claude"); }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::proprietaryCli; }
    std::optional<LocalAgentServiceCredit> serviceCredit() const override { return LocalAgentServiceCredit::subscription; }
    bool withholdsPageReader() const override { return true; }

    QCoro::Task<HostProbe> probe() const override;
    QCoro::Task<HostProbe> probeStaged(std::function<void(const QString& version)> onVersion) const override;
    QCoro::Task<HostTurn> run(HostRunRequest request) const override;

    // The program: the cached path while it still exists, else the executable search.
    static Task<std::optional<QString>> resolveExecutable();
    // Forgets the cached path (tests that change the search path).
    static void clearExecutableCache();

    // The command line of a turn; the tool server's configuration is read from `mcpConfigPath`.
    static QStringList runArgs(const HostRunRequest& request, const QString& mcpConfigPath);
    // No arguments without a surface or without tool names.
    static QStringList toolSurfaceArgs(const std::optional<HostToolSurface>& surface, bool allowOwnerCapabilities,
                                       const QString& mcpConfigPath);
    // The tool server's configuration, which carries the turn's bearer: it goes into a file
    // only the user can read, never onto the command line (any local user can read those).
    static QByteArray mcpConfigJson(const HostToolSurface& surface);
    static bool needsMcpConfig(const std::optional<HostToolSurface>& surface);

    // The parent environment without Claude Code's own session and key variables, plus the
    // tool time-out when one is given.
    static QProcessEnvironment buildChildEnv(const QProcessEnvironment& parent,
                                             std::optional<std::chrono::milliseconds> toolTimeout = std::nullopt);

    // The activities of one stream-json line; `openTasks` holds the background tasks of the turn.
    static QList<HostActivity> parseActivityLine(const QString& line, QSet<QString>& openTasks,
                                                 const std::optional<QString>& serverName);

    static HostTurn classifyRun(const ChildRunResult& run);
    static HostTurn classifyTurnOutput(int exitCode, const QString& stderrText, const QString& stdoutText);
    static HostProbe classifyProbeTrial(const ChildRunResult& run, const QString& version);
    static bool isLoggedOut(const QString& text);
    static QString extractVersion(const QString& text);
    // The result object of the output: the whole text, else the last line of type "result",
    // else the last object line without a type.
    static std::optional<Json> tryParseResultJson(const QString& text);
    // The first non-empty line that is not an init line (that one only as a fallback), cut at
    // 300 characters.
    static QString firstMeaningfulOutputLine(const QString& text);
    static const QRegularExpression& notLoggedInPattern();

private:
    static Task<ChildRunResult> exec(QString executable, QStringList arguments, std::chrono::milliseconds timeout,
                                     ChildRunOptions extra);
    static Task<HostProbe> trialRoundTrip(QString executable, QString version);
};
