// The staged check-up and probe of the Codex host.
#include "app/core/services/local_agent/codex_host.h"

#include "app/core/services/local_agent/connectivity_probe.h"
#include "platform/log/logger.h"

#include <QDir>
#include <QTemporaryDir>

namespace {

// Finds out whether the Codex tool can be used, in stages that each depend on the one before: the
// executable runs, the login holds, the service is reachable, and a real one-prompt trial answers.
// A growing HostCheckup is passed to the progress callback after every step, and the first failed
// stage marks the later ones as skipped and ends the run. The trial works in a temporary folder,
// and a prober, if given, lends it a tool surface and observes its use. The probe functions run
// the same stages without a prober and reduce the final checkup to one HostProbe.
const Logger kCodexCheckLog{"local_agent.codex_checkup"};

constexpr auto kCodexVersionLimit = std::chrono::seconds(15);
constexpr auto kCodexLoginLimit = std::chrono::seconds(10);
constexpr auto kCodexConnectLimit = std::chrono::seconds(10);
// Larger than the other limits because the trial waits for a whole model turn. The timeout text in
// classifyProbeTrial spells out 90s by hand, so change both together.
constexpr auto kCodexTrialLimit = std::chrono::seconds(90);

HostCheck codexCheck(HostCheckKind kind, HostCheckStatus status, std::optional<QString> detail = std::nullopt,
                     std::optional<HostCheckHint> hint = std::nullopt)
{
    return HostCheck{kind, status, std::move(detail), std::move(hint)};
}

HostCheckHint codexHint(HostCheckHintKind kind)
{
    return HostCheckHint{kind, {}, {}};
}

// Copies the process environment into the map type probeConnectivity takes, so the reachability
// test sees the same variables, proxy settings included, that were prepared for a codex child.
ChildEnvironment codexEnvMap(const QProcessEnvironment& env)
{
    ChildEnvironment map;
    for (const QString& key : env.keys()) map.insert(key, env.value(key));
    return map;
}

// Runs one "codex exec" turn, read-only and confined to the given folder, with the prompt sent on
// stdin. Arguments are taken by value because the coroutine still needs them after it suspends.
// Without a surface no token is set.
Task<ChildRunResult> codexTrialRun(QString executable, CodexIsolation isolation, std::optional<QString> codexHome,
                                   std::optional<QString> keep, QString path, std::optional<HostToolSurface> surface)
{
    QStringList args{"exec"};
    args << CodexHost::isolationArgs(isolation) << "--skip-git-repo-check" << CodexHost::toolSurfaceArgs(surface)
         << "--ephemeral" << "--sandbox" << "read-only" << "--json" << "-C" << path;
    CodexHost::ExecOptions options;
    options.workdir = path;
    options.stdinText = QString("reply with exactly: ok");
    if (surface) options.mcpToken = surface->token;
    options.codexHome = codexHome;
    options.keepEnvVar = keep;
    ChildRunResult run = co_await CodexHost::exec(executable, args, kCodexTrialLimit, std::move(options));
    co_return run;
}

// Runs the trial while a tool surface is lent and leaves the classified result in the shared
// outcome, since the task itself returns nothing. The outcome stays empty until the run has
// finished, which is how trialRoundTrip tells that no trial took place.
QCoro::Task<void> codexTrialObserved(QString executable, CodexIsolation isolation, std::optional<QString> codexHome,
                                     std::optional<QString> keep, QString path, HostToolSurface surface,
                                     std::shared_ptr<std::optional<HostProbe>> outcome, QString version)
{
    const ChildRunResult run = co_await codexTrialRun(executable, isolation, codexHome, keep, path, surface);
    *outcome = CodexHost::classifyProbeTrial(run.exitCode, run.startError, run.stderrText, run.stdoutText, run.timedOut,
                                             version);
}

} // namespace

// Looks for the logged-out phrases in any letter case; text without them, empty text included,
// gives false. The other login tests here use notLoggedInPattern, so a phrase added to this
// pattern does not reach them.
bool CodexHost::isLoggedOut(const QString& text)
{
    static const QRegularExpression p("not logged in|not signed in|no credentials", QRegularExpression::CaseInsensitiveOption);
    return p.match(text).hasMatch();
}

// Takes the first dotted number with an optional pre-release suffix: "codex-cli 1.20.3-beta.1"
// gives "1.20.3-beta.1". A lone "7" has no dot and does not match, so the first meaningful line is
// returned instead.
QString CodexHost::extractVersion(const QString& text)
{
    static const QRegularExpression p("\\d+(?:\\.\\d+)+(?:-[0-9A-Za-z.]+)?");
    const QRegularExpressionMatch m = p.match(text);
    return m.hasMatch() ? m.captured(0) : ::firstMeaningfulLine(text);
}

// A custom provider passes before the login output is looked at, because it uses an API credential
// rather than the tool's own login. Otherwise the first meaningful line of the output becomes the
// detail, whether the check passes or fails.
HostCheck CodexHost::loginCheckFor(const CodexOwnerConfig& owner, const QString& loginOutput)
{
    if (owner.isCustomProvider())
        return codexCheck(HostCheckKind::login, HostCheckStatus::pass,
                          "API credential · provider: " + owner.modelProvider.value_or(QString()));
    if (isLoggedOut(loginOutput))
        return codexCheck(HostCheckKind::login, HostCheckStatus::fail, ::firstMeaningfulLine(loginOutput),
                          codexHint(HostCheckHintKind::runLogin));
    return codexCheck(HostCheckKind::login, HostCheckStatus::pass, ::firstMeaningfulLine(loginOutput));
}

// Reduces a custom provider's base URL to scheme, host and port: an https base with port 8443 and
// path /v1 keeps https, the host and 8443, but gets the path "/". A base without scheme or host
// falls back to the default probe URL.
QUrl CodexHost::probeUrlFor(const CodexOwnerConfig& owner)
{
    if (owner.isCustomProvider()) {
        const QUrl base(*owner.providerBaseUrl);
        if (base.isValid() && !base.scheme().isEmpty() && !base.host().isEmpty()) {
            QUrl url;
            url.setScheme(base.scheme());
            url.setHost(base.host());
            // QUrl reports -1 when the URL names no port; leaving it unset then keeps the scheme's
            // default.
            if (base.port() != -1) url.setPort(base.port());
            url.setPath("/");
            return url;
        }
    }
    return defaultProbeUrl();
}

// The order of the tests decides the result: a start error or timeout comes first, then login text
// in either stream, which wins even over exit code 0. Ready needs both exit code 0 and an agent
// message; the wording of that message is not compared with the requested "ok".
HostProbe CodexHost::classifyProbeTrial(int exitCode, const std::optional<QString>& startError, const QString& stderrText,
                                        const QString& stdoutText, bool timedOut, const QString& version)
{
    if (startError) return HostProbe{HostProbeState::failed, version, *startError};
    if (timedOut) return HostProbe{HostProbeState::failed, version, QString("codex exec: timed out after 90s")};
    const QString combined = stdoutText + u'\n' + stderrText;
    if (notLoggedInPattern().match(combined).hasMatch())
        return HostProbe{HostProbeState::needsLogin, version, ::firstMeaningfulLine(combined)};
    const QList<Json> events = parseEvents(stdoutText);
    if (exitCode == 0 && lastAgentMessage(events)) return HostProbe{HostProbeState::ready, version, {}};
    // An error found in the JSON events is preferred; without one, the first meaningful line of
    // stdout followed by stderr is shown.
    const std::optional<QString> detail = errorDetail(events);
    return HostProbe{HostProbeState::failed, version, ::firstMeaningfulLine(detail ? *detail : combined)};
}

Task<std::pair<HostProbe, std::optional<ToolSurfaceObservation>>>
CodexHost::trialRoundTrip(QString executable, QString version, CodexOwnerConfig owner, ToolSurfaceProber* prober) const
{
    // Lives in the coroutine frame, so the folder exists for as long as the trial is awaited and
    // is removed when the coroutine ends.
    QTemporaryDir folder(QDir::temp().filePath("halvorn-codex-probe-XXXXXX"));
    // Turns a standard exception from any awaited step into a failed probe, so the checkup can
    // still report its last stages.
    try {
        if (!folder.isValid())
            co_return std::pair{HostProbe{HostProbeState::failed, version, QString("cannot create a trial folder")},
                                std::optional<ToolSurfaceObservation>()};
        std::optional<QString> home;
        if (wantsControlledHome(owner)) {
            const CodexHomeSlot trialSlot;
            home = co_await CodexControlledHome::ensure(trialSlot);
        }
        const std::optional<QString> codexHome = controlledHomeFor(owner, home);
        // Isolation depends on whether a controlled home is really in use, so it is resolved only
        // after codexHome is known.
        const CodexIsolation isolation = resolveIsolation(owner, codexHome.has_value());
        const std::optional<QString> keep = keepEnvVarFor(owner);
        const QString path = folder.path();
        if (!prober) {
            const ChildRunResult run = co_await codexTrialRun(executable, isolation, codexHome, keep, path, std::nullopt);
            co_return std::pair{classifyProbeTrial(run.exitCode, run.startError, run.stderrText, run.stdoutText,
                                                   run.timedOut, version),
                                std::optional<ToolSurfaceObservation>()};
        }
        auto outcome = std::make_shared<std::optional<HostProbe>>();
        // The lambda is not a coroutine itself: it passes its captures by value to
        // codexTrialObserved, whose own frame then holds them. The running trial therefore does
        // not depend on the lambda staying alive. The outcome is shared for the same reason.
        std::function<QCoro::Task<void>(HostToolSurface)> lent = [=](HostToolSurface surface) {
            return codexTrialObserved(executable, isolation, codexHome, keep, path, surface, outcome, version);
        };
        Task<std::optional<ToolSurfaceObservation>> observing = prober->observe(std::move(lent));
        std::optional<ToolSurfaceObservation> observation = co_await observing;
        // Still empty if the prober finished without a completed trial, for instance because it
        // never called the function it was lent.
        if (!*outcome)
            co_return std::pair{HostProbe{HostProbeState::failed, version, QString("the trial tool server did not start")},
                                std::optional<ToolSurfaceObservation>()};
        co_return std::pair{**outcome, observation};
    } catch (const std::exception& e) {
        co_return std::pair{HostProbe{HostProbeState::failed, version, QString::fromUtf8(e.what())},
                            std::optional<ToolSurfaceObservation>()};
    }
}

Task<HostCheckup> CodexHost::checkup(std::function<void(const HostCheckup&)> onProgress, ToolSurfaceProber* toolSurface) const
{
    HostCheckup result = co_await checkupWith(std::move(onProgress), toolSurface, std::nullopt);
    co_return result;
}

// Without an ownerConfig the configuration is read here, but only once the version check has
// passed. A caller that already holds one passes it in, so that both work from the same settings.
Task<HostCheckup> CodexHost::checkupWith(std::function<void(const HostCheckup&)> onProgress, ToolSurfaceProber* toolSurface,
                                         std::optional<CodexOwnerConfig> ownerConfig) const
{
    HostCheckup state = HostCheckup::pending();
    // Each new state is built from the previous one and stored before the callback sees it, so
    // checks add up over the run and the callback always gets the latest state.
    auto report = [&](HostCheckup next) {
        state = std::move(next);
        if (onProgress) onProgress(state);
    };
    auto skipAfter = [&](HostCheckKind kind) { report(state.skippingAfter(kind)); };
    report(state);

    const std::optional<QString> executable = co_await resolveExecutable();
    if (!executable) {
        report(state.withCheck(codexCheck(HostCheckKind::executable, HostCheckStatus::fail, {}, codexHint(HostCheckHintKind::install))));
        skipAfter(HostCheckKind::executable);
        co_return state;
    }
    const QStringList versionArgs{"--version"};
    const QStringList loginArgs{"login", "status"};
    // Both tasks are created before either is awaited, so the two commands can overlap. The login
    // result is awaited even when the version run failed, and is used only after the version check
    // passes.
    Task<ChildRunResult> versionRun = exec(*executable, versionArgs, kCodexVersionLimit, ExecOptions());
    Task<ChildRunResult> loginRun = exec(*executable, loginArgs, kCodexLoginLimit, ExecOptions());
    const ChildRunResult version = co_await versionRun;
    const ChildRunResult login = co_await loginRun;
    const HostCheckHint pick = codexHint(HostCheckHintKind::pickExecutable);
    if (version.timedOut || version.startError) {
        const QString detail = version.timedOut ? QString("codex --version: timed out") : "codex --version: " + *version.startError;
        report(state.withCheck(codexCheck(HostCheckKind::executable, HostCheckStatus::fail, detail, pick)));
        skipAfter(HostCheckKind::executable);
        co_return state;
    }
    if (version.exitCode != 0) {
        const QString joined = version.stdoutText + u'\n' + version.stderrText;
        // A login complaint shows that the program did start, so the executable passes and the
        // login fails. For example, exit code 1 with a login message asks for a login rather than
        // for another executable.
        if (notLoggedInPattern().match(joined).hasMatch()) {
            report(state.withCheck(codexCheck(HostCheckKind::executable, HostCheckStatus::pass, *executable)));
            report(state.withCheck(codexCheck(HostCheckKind::login, HostCheckStatus::fail, ::firstMeaningfulLine(joined),
                                              codexHint(HostCheckHintKind::runLogin))));
            skipAfter(HostCheckKind::login);
            co_return state;
        }
        report(state.withCheck(codexCheck(HostCheckKind::executable, HostCheckStatus::fail,
                                          QString("codex --version (exit %1): %2").arg(version.exitCode).arg(::firstMeaningfulLine(joined)),
                                          pick)));
        skipAfter(HostCheckKind::executable);
        co_return state;
    }
    const QString detected = extractVersion(version.stdoutText);
    report(state.withCheck(codexCheck(HostCheckKind::executable, HostCheckStatus::pass, *executable), detected));

    CodexOwnerConfig owner;
    if (ownerConfig) owner = *ownerConfig;
    else owner = co_await CodexOwnerConfig::read();
    const HostCheck loginCheck = loginCheckFor(owner, login.stdoutText + u'\n' + login.stderrText);
    report(state.withCheck(loginCheck));
    if (loginCheck.status == HostCheckStatus::fail) {
        skipAfter(HostCheckKind::login);
        co_return state;
    }

    const QProcessEnvironment env = co_await childEnv(keepEnvVarFor(owner), std::nullopt, std::nullopt);
    const QUrl target = probeUrlFor(owner);
    const ChildEnvironment envMap = codexEnvMap(env);
    const ConnectivityResult reach = co_await probeConnectivity(target, envMap, kCodexConnectLimit);
    if (reach.outcome == ConnectivityOutcome::reachable) {
        report(state.withCheck(codexCheck(HostCheckKind::connectivity, HostCheckStatus::pass,
                                          QString::number(reach.elapsed.count()) + "ms")));
    } else {
        std::optional<HostCheckHint> hint;
        // The proxy hint needs both this outcome and a known proxy; any other connection failure
        // is reported with its error alone.
        if (reach.outcome == ConnectivityOutcome::unreachableWithSystemProxy && reach.proxy)
            hint = HostCheckHint{HostCheckHintKind::setProxyEnv, proxyEnvCommand(*reach.proxy), reach.proxy->authority()};
        report(state.withCheck(codexCheck(HostCheckKind::connectivity, HostCheckStatus::fail, reach.error, hint)));
        skipAfter(HostCheckKind::connectivity);
        co_return state;
    }

    const auto [trial, observation] = co_await trialRoundTrip(*executable, detected, owner, toolSurface);
    if (trial.state == HostProbeState::ready) {
        report(state.withCheck(codexCheck(HostCheckKind::roundTrip, HostCheckStatus::pass, detected)));
    } else if (trial.state == HostProbeState::needsLogin && !owner.isCustomProvider()) {
        report(state.withCheck(codexCheck(HostCheckKind::login, HostCheckStatus::fail, trial.detail, codexHint(HostCheckHintKind::runLogin))));
        report(state.withCheck(codexCheck(HostCheckKind::roundTrip, HostCheckStatus::fail, trial.detail)));
    } else {
        report(state.withCheck(codexCheck(HostCheckKind::roundTrip, HostCheckStatus::fail, trial.detail)));
    }
    const bool ready = trial.state == HostProbeState::ready;
    // The observation counts only if the trial was ready; otherwise it is dropped, and the tool
    // surface check is made from the failed state alone.
    report(state.withCheck(toolSurfaceCheck(ready ? observation : std::nullopt, ready)));
    co_return state;
}

// Calls onVersion at most once, at the first progress report with a passed login and a non-empty
// version, which comes before the slower connectivity and trial stages. The result can still be a
// failure afterwards. Capturing locals by reference works because this coroutine stays suspended,
// with its frame alive, until checkupWith finishes.
QCoro::Task<HostProbe> CodexHost::probeStaged(std::function<void(const QString& version)> onVersion) const
{
    const CodexOwnerConfig owner = co_await CodexOwnerConfig::read();
    bool staged = false;
    const HostCheckup final = co_await checkupWith(
        [&](const HostCheckup& progress) {
            if (staged || !onVersion) return;
            if (progress.byKind(HostCheckKind::login).status != HostCheckStatus::pass) return;
            if (!progress.version() || progress.version()->isEmpty()) return;
            staged = true;
            onVersion(*progress.version());
        },
        nullptr, owner);
    co_return projectToProbe(final);
}

QCoro::Task<HostProbe> CodexHost::probe() const
{
    HostProbe result = co_await probeStaged([](const QString&) {});
    co_return result;
}
