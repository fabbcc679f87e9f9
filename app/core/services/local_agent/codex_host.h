/*
 * Offers one host object behind three interfaces, with most of a turn split into static functions
 * that work from their arguments. run() joins them: the owner's configuration and the split skills
 * lead to a CodexIsolation, which shapes the arguments, while ExecOptions carries what the child
 * needs beside them. The child's output goes through parseEvents(), whose list the reply, thread
 * id, error and advisory readers share. The one data member is the store pointer; the cached
 * executable belongs to the process, not to the object.
 */
#pragma once
// The host that runs a local agent's turn on the Codex command-line tool: a fresh "exec
// --json" child per turn with the prompt on standard input and its JSON events read for the
// reply, or, when the owner is asked for approvals, an app-server child per turn. It also
// gives the staged check-up and probe of the tool.

#include "app/core/services/local_agent/codex_owner_config.h"
#include "app/core/services/local_agent/host_checkup.h"
#include "app/core/services/local_agent/host_executable_store.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/local_agent_process.h"
#include "platform/json/json.h"

#include <QList>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

// How much of the owner's setup the child sees. inherited leaves it in force and is used for
// custom providers; controlledHome runs with a separate CODEX_HOME and ignores rules;
// ignoreUserConfig ignores both config and rules, so the owner's model has to be passed as
// arguments.
enum class CodexIsolation { inherited, controlledHome, ignoreUserConfig };

// The two groups are kept apart because the first can be installed in a controlled home, while the
// second always goes into the prompt. promptSkillsFor() makes that choice.
struct CodexSkillSplit {
    // Skill folder name ("halvorn-…") to its "SKILL.md" text, in the order read.
    QList<std::pair<QString, QString>> halvornSkills;
    // Texts without folder names, in sorted path order. Nothing is merged here, so several files
    // from one folder all stay.
    QStringList otherSkills;
    bool operator==(const CodexSkillSplit&) const = default;
};

class CodexHost final : public LocalAgentHost, public StagedProbeHost, public CheckupHost {
public:
    // None: the preference store of the application.
    explicit CodexHost(std::shared_ptr<HostExecutableStore> store = nullptr);

    QString id() const override { return "codex"; }
    QString displayName() const override { return "ChatGPT"; }
    std::optional<QString> brandAsset() const override { return QString("assets/brands/openai.svg"); }
    std::optional<QString> installUrl() const override;
    std::optional<QString> loginCommand() const override { return QString("codex login"); }
    std::optional<QString> terminalCommand() const override { return QString("codex"); }
    std::optional<QString> subscriptionName() const override { return QString("ChatGPT"); }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::openSourceCli; }
    std::optional<LocalAgentServiceCredit> serviceCredit() const override { return LocalAgentServiceCredit::subscription; }

    QCoro::Task<HostTurn> run(HostRunRequest request) const override;
    QCoro::Task<HostProbe> probe() const override;
    QCoro::Task<HostProbe> probeStaged(std::function<void(const QString& version)> onVersion) const override;
    Task<HostCheckup> checkup(std::function<void(const HostCheckup&)> onProgress, ToolSurfaceProber* toolSurface) const override;
    Task<HostCheckup> checkupWith(std::function<void(const HostCheckup&)> onProgress, ToolSurfaceProber* toolSurface,
                                  std::optional<CodexOwnerConfig> ownerConfig) const;
    void setManualExecutablePath(const std::optional<QString>& path) const override;

    // Const for the host, yet it updates the process-wide cache and the remembered path in the
    // store.
    Task<std::optional<QString>> resolveExecutable() const;
    // Static because the cache is shared: clearing it makes every host look for the executable
    // again.
    static void clearExecutableCache();

    // The connectivity target without a custom provider (a setting).
    static QUrl defaultProbeUrl();
    // Changes the value for the whole process, not for one host.
    static void setDefaultProbeUrl(const QUrl& url);

    // Pure parts of a turn.
    static QStringList buildCandidatePaths(const CodexEnvironment& env, const std::optional<QString>& manual,
                                           const std::optional<QString>& remembered);
    static QString composeStdin(const QString& prompt, const QStringList& skills, const std::optional<QString>& systemPromptAppend);
    static QProcessEnvironment buildChildEnv(const CodexEnvironment& env, const std::optional<QString>& codexHome,
                                             const std::optional<QString>& keepEnvVar, const std::optional<QString>& mcpToken);
    // Takes its arguments by value, as the other static coroutines here do, so they live in the
    // coroutine frame while it is suspended.
    static Task<QProcessEnvironment> childEnv(std::optional<QString> keepEnvVar, std::optional<QString> mcpToken,
                                              std::optional<QString> codexHome);
    static QStringList execArgsFor(const CodexOwnerConfig& owner, CodexIsolation isolation, const HostRunRequest& request);
    static QStringList isolationArgs(CodexIsolation isolation);
    static QStringList modelArgsFor(const CodexOwnerConfig& owner, CodexIsolation isolation);
    static QStringList overrideArgs(const std::optional<QString>& reasoningEffort, const std::optional<QString>& model);
    static QStringList toolSurfaceArgs(const std::optional<HostToolSurface>& surface);

    // The event order matters to the readers below: threadIdOf() and detectAdvisory() take the
    // first match, lastAgentMessage() the last.
    static QList<Json> parseEvents(const QString& stdoutText);
    static std::optional<QString> threadIdOf(const QList<Json>& events);
    static std::optional<QString> lastAgentMessage(const QList<Json>& events);
    static std::optional<QString> errorDetail(const QList<Json>& events);
    static std::optional<HostAdvisory> detectAdvisory(const QList<Json>& events);
    static QString unwrapApiError(const QString& text);
    static QString firstMeaningfulLine(const QString& text);
    // Parses one line as it arrives and passes it to activityOf(); blank, broken or unrelated
    // lines give nullopt.
    static std::optional<HostActivity> activityFromLine(const QString& line);
    static std::optional<HostActivity> activityOf(const Json& event);
    static HostTurn classifyRun(bool customProvider, int exitCode, const std::optional<QString>& spawnError,
                                const QString& stderrText, const QString& stdoutText, bool timedOut);

    static Task<CodexSkillSplit> readSkills(std::optional<QString> agentWorkspace);
    static std::optional<QString> skillDirName(const QString& skillsFolder, const QString& filePath);
    static QStringList promptSkillsFor(const CodexSkillSplit& split, bool controlled);
    // run() asks this before it prepares a home, so none is made for a custom provider.
    // controlledHomeFor() applies the same condition again to the result; keep the two in step.
    static bool wantsControlledHome(const CodexOwnerConfig& owner) { return !owner.isCustomProvider(); }
    static std::optional<QString> controlledHomeFor(const CodexOwnerConfig& owner, const std::optional<QString>& home);
    // Gives nullopt without a custom provider, and buildChildEnv() then drops OPENAI_API_KEY.
    static std::optional<QString> keepEnvVarFor(const CodexOwnerConfig& owner);
    static CodexIsolation resolveIsolation(const CodexOwnerConfig& owner, bool controlled);

    static const QRegularExpression& notLoggedInPattern();

    // What exec() needs beyond program, arguments and timeout. The token, home and kept variable
    // shape the environment through childEnv(); the other fields go to the child runner. Unset
    // fields leave that part out.
    struct ExecOptions {
        std::optional<QString> workdir;
        std::optional<QString> stdinText;
        std::optional<QString> mcpToken;
        std::optional<QString> codexHome;
        std::optional<QString> keepEnvVar;
        std::function<void(const QString&)> onLine;
        // Receives a function from the runner that the caller can keep in order to cancel the
        // child.
        std::function<void(std::function<void()>)> onCancelable;
    };
    static Task<ChildRunResult> exec(QString executable, QStringList arguments, std::chrono::milliseconds timeout,
                                     ExecOptions options);

    // Check-up parts.
    static HostCheck loginCheckFor(const CodexOwnerConfig& owner, const QString& loginOutput);
    static bool isLoggedOut(const QString& text);
    static QString extractVersion(const QString& text);
    static QUrl probeUrlFor(const CodexOwnerConfig& owner);
    static HostProbe classifyProbeTrial(int exitCode, const std::optional<QString>& startError, const QString& stderrText,
                                        const QString& stdoutText, bool timedOut, const QString& version);

private:
    Task<std::pair<HostProbe, std::optional<ToolSurfaceObservation>>> trialRoundTrip(QString executable, QString version,
                                                                                    CodexOwnerConfig owner,
                                                                                    ToolSurfaceProber* prober) const;
    std::shared_ptr<HostExecutableStore> store() const;

    // Mutable because store() is const and fills it on first use when the constructor was given
    // null. Shared ownership lets the caller keep using the store it passed in.
    mutable std::shared_ptr<HostExecutableStore> store_;
};
