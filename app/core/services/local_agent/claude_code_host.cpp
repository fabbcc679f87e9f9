/*
 * Turns one prompt into one child process of the `claude` program, and the output of that child
 * into a HostTurn or a HostProbe. Turns and probes take the same path: find the executable, build
 * arguments and a filtered environment, start the child through exec, then pass the finished
 * ChildRunResult to static classify functions that only read text. A turn also parses the lines as
 * they stream and reports tool activity, while a probe climbs from version and sign-in checks to a
 * real trial prompt. The executable path and the once-only sweep flag are shared by the whole
 * process; the set of open background tasks belongs to a single turn.
 */
#include "app/core/services/local_agent/claude_code_host.h"

#include "app/core/platform_channels/exit_request.h"
#include "app/core/services/local_agent/login_shell_proxy_env.h"
#include "platform/log/logger.h"
#include "platform/process/process_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

namespace {

const Logger kClaudeLog{"local_agent.claude_code"};

// Counted in QString units before the ellipsis: a line of 1000 comes out as its first 300 plus
// "…", 301 in all.
constexpr qsizetype kDetailLimit = 300;

// Once a process: the trial folders of processes that ended mid-trial go, and this process's
// own goes at its clean exit (a trial cut short by the exit leaves its folder behind).
void sweepProbeFoldersOnce(const QString& parent)
{
    static bool swept = false;
    if (swept) return;
    // Set before the work, so later trials neither sweep again nor register a second exit cleanup.
    swept = true;
    removeFoldersOfEndedProcesses(parent);
    // The folder name is captured by value because the cleanup runs long after this call's
    // argument is gone.
    addExitCleanup([parent] { removeOwnProcessFolder(parent); });
}

// Hands out the one static string by reference, so resolveExecutable and clearExecutableCache
// change the same value. Empty means that nothing is cached.
QString& cachedExecutable()
{
    static QString path;
    return path;
}

// Variables the child must not inherit. Entries have to be upper case, because buildChildEnv
// upper-cases the parent's names before it looks them up here. An inherited API key or base URL
// would otherwise take the place of the user's own sign-in.
const QStringList& strippedVariables()
{
    static const QStringList names{"CLAUDECODE",           "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_SSE_PORT",
                                   "CLAUDE_CODE_SESSION_ID", "CLAUDE_CODE_ACTION",   "ANTHROPIC_API_KEY",
                                   "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL"};
    return names;
}

// Malformed text, arrays and bare values all give none, so callers can look up members without
// testing the type first.
std::optional<Json> parseObject(const QString& text)
{
    std::optional<Json> doc = json::tryParse(text.toStdString());
    if (!doc || !doc->is_object()) return std::nullopt;
    return doc;
}

// A missing member, one of another type and an empty string all read as empty. Where absence
// matters, as for the session id, optionalTextOf keeps it apart.
QString textOf(const Json& object, const char* key)
{
    const Json* v = json::find(object, key);
    return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString();
}

std::optional<QString> optionalTextOf(const Json& object, const char* key)
{
    const Json* v = json::find(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

// Only a literal true marks an error; a missing or non-boolean member counts as success.
bool isErrorResult(const Json& result)
{
    const Json* v = json::find(result, "is_error");
    return v && v->is_boolean() && v->get<bool>();
}

// The statuses that let parseActivityLine close a background task. With any other status the task
// stays open and its tool results stay held back.
bool isTerminalTaskStatus(const Json& line)
{
    const QString status = textOf(line, "status");
    return status == "stopped" || status == "completed" || status == "failed" || status == "killed";
}

// The text reported for a started tool call. A command stands alone; otherwise the first non-empty
// member in the listed order follows the tool's name. A "Read" with file_path "/a/b.txt" and
// pattern "x" gives "Read /a/b.txt". Bash without a command stays "Bash", whatever else its input
// holds.
QString activityCommand(const QString& name, const Json& input)
{
    const QString command = textOf(input, "command");
    if (!command.isEmpty()) return command;
    if (name == "Bash") return name;
    for (const char* key : {"file_path", "notebook_path", "path", "pattern", "url"}) {
        const QString value = textOf(input, key);
        if (!value.isEmpty()) return name + u' ' + value;
    }
    return name;
}

// The search is unanchored, so a phrase anywhere in the text counts. Each caller must therefore
// choose which output it passes in.
bool patternMatches(const QString& text)
{
    return ClaudeCodeHost::notLoggedInPattern().match(text).hasMatch();
}

} // namespace

std::optional<QString> ClaudeCodeHost::installUrl() const
{
    return QString("https://docs.anthropic.com/en/docs/claude-code/quickstart");
}

// Phrases that mean the user has to sign in, shared by turns, the sign-in check and the trial.
// Case is ignored, and the optional groups accept both "OAuth token expired" and "oauth access
// token has expired". The word boundaries keep "unauthorized_client" from matching, as the
// underscore is a word character.
const QRegularExpression& ClaudeCodeHost::notLoggedInPattern()
{
    // \b and the rest stay ASCII, as in ECMAScript without Unicode mode.
    static const QRegularExpression pattern(
        "not logged in|please run /login|run /login|invalid api key|oauth (?:access )?token (?:has )?expired|"
        "re-authenticate to continue|authentication_error|authentication_failed|\\bunauthorized\\b",
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

void ClaudeCodeHost::clearExecutableCache()
{
    cachedExecutable().clear();
}

Task<std::optional<QString>> ClaudeCodeHost::resolveExecutable()
{
    QString& cached = cachedExecutable();
    if (!cached.isEmpty()) {
        // The cached path is tested on each call, since the program can be moved or removed while
        // the application runs. A stale path is cleared and the search runs again.
        if (isExecutableFile(cached)) co_return QString(cached);
        cached.clear();
    }
    const QString found = searchExecutable("claude", {});
    // A failed search is not cached, so a program installed later is found by the next call.
    if (found.isEmpty()) co_return std::nullopt;
    cached = found;
    co_return found;
}

// run asks this before it writes the configuration file, and toolSurfaceArgs before it names that
// file. Both must use the same test, or the arguments would point at an empty path.
bool ClaudeCodeHost::needsMcpConfig(const std::optional<HostToolSurface>& surface)
{
    return surface && !surface->toolNames.isEmpty();
}

QByteArray ClaudeCodeHost::mcpConfigJson(const HostToolSurface& surface)
{
    Json server = Json::object();
    server["type"] = "http";
    server["url"] = surface.endpoint.toString(QUrl::FullyEncoded).toStdString();
    server["headers"] = Json::object({{"Authorization", ("Bearer " + surface.token).toStdString()}});
    Json servers = Json::object();
    // The server is keyed by the same name that toolSurfaceArgs puts in its prefix. If the two
    // differed, the allowed tool names would match nothing.
    servers[surface.serverName.toStdString()] = server;
    Json config = Json::object();
    config["mcpServers"] = servers;
    return QByteArray::fromStdString(config.dump());
}

QStringList ClaudeCodeHost::toolSurfaceArgs(const std::optional<HostToolSurface>& surface, bool allowOwnerCapabilities,
                                            const QString& mcpConfigPath)
{
    if (!needsMcpConfig(surface)) return {};
    // The program names a server's tool "mcp__server__tool": server "app" with tools "read" and
    // "write" gives "mcp__app__read,mcp__app__write". The permission tool takes the same prefix,
    // but it joins the allowed list only if toolNames holds it too.
    const QString prefix = "mcp__" + surface->serverName + "__";
    QStringList allowed;
    for (const QString& name : surface->toolNames) allowed.append(prefix + name);
    // This entry names a whole server instead of one tool, and it pairs with the "--chrome" flag
    // that runArgs adds under the same condition.
    if (allowOwnerCapabilities) allowed.append("mcp__claude-in-chrome");
    // The strict flag limits the child to the servers of this file, so servers configured
    // elsewhere on the computer do not join the turn.
    QStringList args{"--mcp-config", mcpConfigPath, "--strict-mcp-config", "--allowedTools", allowed.join(u',')};
    if (surface->permissionTool && !surface->permissionTool->isEmpty())
        args << "--permission-prompt-tool" << prefix + *surface->permissionTool;
    return args;
}

QStringList ClaudeCodeHost::runArgs(const HostRunRequest& r, const QString& mcpConfigPath)
{
    // Print mode answers once and exits, and it accepts stream-json only together with
    // "--verbose". The streamed lines are what parseActivityLine reads. The prompt is absent here
    // because run sends it on standard input.
    QStringList args{"-p", "--output-format", "stream-json", "--verbose", "--permission-mode", "acceptEdits",
                     "--setting-sources", "project"};
    if (r.allowOwnerCapabilities) args << "--chrome";
    if (r.model && !r.model->isEmpty()) args << "--model" << *r.model;
    if (r.reasoningEffort && !r.reasoningEffort->isEmpty()) args << "--effort" << *r.reasoningEffort;
    if (r.resumeSessionId) args << "--resume" << *r.resumeSessionId;
    if (r.systemPromptAppend && !r.systemPromptAppend->isEmpty()) args << "--append-system-prompt" << *r.systemPromptAppend;
    if (r.agentWorkspace && !r.agentWorkspace->isEmpty()) args << "--plugin-dir" << *r.agentWorkspace;
    args << toolSurfaceArgs(r.toolSurface, r.allowOwnerCapabilities, mcpConfigPath);
    // Access is given by folder, once for each distinct parent: "/a/x.png", "/a/y.png" and
    // "/b/z.txt" yield "--add-dir /a --add-dir /b". The grant covers the whole folder, not just
    // the listed file.
    QStringList parents;
    for (const QString& path : r.readablePaths) {
        const QString parent = QFileInfo(path).dir().path();
        if (!parents.contains(parent)) parents.append(parent);
    }
    for (const QString& parent : parents) args << "--add-dir" << parent;
    return args;
}

QProcessEnvironment ClaudeCodeHost::buildChildEnv(const QProcessEnvironment& parent,
                                                  std::optional<std::chrono::milliseconds> toolTimeout)
{
    QProcessEnvironment env;
    for (const QString& name : parent.keys())
        if (!strippedVariables().contains(name.toUpper())) env.insert(name, parent.value(name));
    // Inserted after the copy so that it replaces an inherited value. The unit is milliseconds: a
    // limit of 60 s becomes "60000".
    if (toolTimeout) env.insert("MCP_TOOL_TIMEOUT", QString::number(toolTimeout->count()));
    return env;
}

// Follows a tool call through the stream: a tool_use item starts it, and the tool_result with the
// same id completes it. A background task differs: task_started puts its id in openTasks, its
// tool_result is skipped, and a closing task_notification reports the completion. The caller must
// pass the same set for each line of a turn, in stream order. Lines that are not JSON objects give
// no activities.
QList<HostActivity> ClaudeCodeHost::parseActivityLine(const QString& line, QSet<QString>& openTasks,
                                                      const std::optional<QString>& serverName)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(u'{')) return {};
    const std::optional<Json> doc = parseObject(trimmed);
    if (!doc) return {};
    const QString type = textOf(*doc, "type");
    if (type == "system") {
        const QString id = textOf(*doc, "tool_use_id");
        if (id.isEmpty()) return {};
        const QString subtype = textOf(*doc, "subtype");
        if (subtype == "task_started") {
            openTasks.insert(id);
            return {};
        }
        if (subtype == "task_notification" && isTerminalTaskStatus(*doc)) {
            openTasks.remove(id);
            // Only the id and the phase are known here, so the receiver has to match the
            // completion to its start by id.
            return {HostActivity{id, HostActivityPhase::completed, {}, {}, {}, {}, {}}};
        }
        return {};
    }
    if (type != "assistant" && type != "user") return {};
    const Json* message = json::find(*doc, "message");
    if (!message || !message->is_object()) return {};
    const Json* content = json::find(*message, "content");
    if (!content || !content->is_array()) return {};
    QList<HostActivity> out;
    for (const Json& item : *content) {
        if (!item.is_object()) continue;
        QString id = optionalTextOf(item, "id").value_or(QString());
        // A tool_use carries "id" and a tool_result "tool_use_id". The second is read only when
        // "id" is absent; an "id" that is not a string leaves the text empty, and the item is
        // skipped.
        if (!json::find(item, "id")) id = textOf(item, "tool_use_id");
        if (id.isEmpty()) continue;
        const QString itemType = textOf(item, "type");
        if (itemType == "tool_use") {
            const QString name = textOf(item, "name");
            if (name.isEmpty()) continue;
            // Calls to the turn's own tool server are not reported as started. Their results carry
            // no tool name and still pass below, so a completion can arrive for an id that was
            // never announced.
            if (serverName && name.startsWith("mcp__" + *serverName + "__")) continue;
            const Json* inputValue = json::find(item, "input");
            const Json input = inputValue && inputValue->is_object() ? *inputValue : Json::object();
            out.append(HostActivity{id, HostActivityPhase::started, activityCommand(name, input), {}, {}, name, {}});
        } else if (itemType == "tool_result") {
            // While the task is open, this result does not mean that its work has ended; the
            // notification reports that.
            if (openTasks.contains(id)) continue;
            const Json* flag = json::find(item, "is_error");
            // Stays unset when the result has no boolean flag, which keeps "not stated" apart from
            // "no error".
            std::optional<bool> isError;
            if (flag && flag->is_boolean()) isError = flag->get<bool>();
            out.append(HostActivity{id, HostActivityPhase::completed, {}, {}, {}, {}, isError});
        }
    }
    return out;
}

std::optional<Json> ClaudeCodeHost::tryParseResultJson(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    // Covers the trial's "json" format, where the output is one object. Streamed output of several
    // lines fails to parse as a whole and goes on to the walk.
    if (auto whole = parseObject(trimmed)) return whole;
    // One walk from the last line: the first result line wins; else the first untyped object.
    const QStringList lines = splitTextLines(trimmed);
    std::optional<Json> untyped;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString line = lines[i].trimmed();
        if (!line.startsWith(u'{')) continue;
        std::optional<Json> object = parseObject(line);
        if (!object) continue;
        if (textOf(*object, "type") == "result") return object;
        // Remembers only the untyped object nearest the end and keeps walking, as a result line
        // further up still beats it. With a result line followed by {"a":1}, the result is
        // returned. Objects of other types, such as "assistant", are never chosen.
        if (!untyped && !json::find(*object, "type")) untyped = std::move(object);
    }
    return untyped;
}

QString ClaudeCodeHost::firstMeaningfulOutputLine(const QString& text)
{
    std::optional<QString> fallback;
    QString chosen;
    for (const QString& raw : splitTextLines(text)) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        // The init line opens a stream and says nothing about a failure. Output of an init line
        // and "Error: x" gives "Error: x"; the init line itself is returned only when nothing else
        // was printed.
        if (line.startsWith(u'{') && line.contains("\"subtype\":\"init\"")) {
            if (!fallback) fallback = line;
            continue;
        }
        chosen = line;
        break;
    }
    if (chosen.isEmpty() && fallback) chosen = *fallback;
    if (chosen.size() > kDetailLimit) chosen = chosen.left(kDetailLimit) + QStringLiteral("…");
    return chosen;
}

// The order matters: a run that timed out or never started has no meaningful exit code, so both
// cases are settled before the output is read.
HostTurn ClaudeCodeHost::classifyRun(const ChildRunResult& run)
{
    if (run.timedOut) return HostTurn{{}, {}, HostTurnFailure::timeout, {}, {}};
    if (run.startError) return HostTurn{{}, {}, HostTurnFailure::other, *run.startError, {}};
    return classifyTurnOutput(run.exitCode, run.stderrText, run.stdoutText);
}

HostTurn ClaudeCodeHost::classifyTurnOutput(int exitCode, const QString& stderrText, const QString& stdoutText)
{
    const QString combined = stdoutText + u'\n' + stderrText;
    const std::optional<Json> result = tryParseResultJson(stdoutText);
    // Read before the outcome is known, so a failed turn hands back its session id as well.
    const std::optional<QString> sessionId = result ? optionalTextOf(*result, "session_id") : std::nullopt;
    // A good reply may well mention "unauthorized" (a tool's 401, a discussion of it): the
    // sign-in test only reads failed runs.
    if (exitCode == 0 && result && !isErrorResult(*result)) {
        // A successful result object without a "result" text is an empty reply, not a failure.
        return HostTurn{optionalTextOf(*result, "result").value_or(QString()), sessionId, {}, {}, {}};
    }
    const std::optional<QString> resultText = result ? optionalTextOf(*result, "result") : std::nullopt;
    // Reads standard error and the result text but not the raw standard output, because the stream
    // also holds tool output and conversation that may mention these phrases.
    if (patternMatches(stderrText) || (resultText && patternMatches(*resultText)))
        return HostTurn{{}, sessionId, HostTurnFailure::notLoggedIn, {}, {}};
    // The program's own result text is the better explanation; when it is missing or blank, the
    // first telling line of all the output stands in.
    const QString source = resultText && !resultText->trimmed().isEmpty() ? *resultText : combined;
    return HostTurn{{}, sessionId, HostTurnFailure::other, firstMeaningfulOutputLine(source), {}};
}

// A boolean "loggedIn" settles the matter, whatever phrases the text holds. Without one the
// phrases decide, and output that matches none counts as not logged out, which leaves the verdict
// to the trial.
bool ClaudeCodeHost::isLoggedOut(const QString& text)
{
    if (const std::optional<Json> object = tryParseResultJson(text)) {
        const Json* loggedIn = json::find(*object, "loggedIn");
        if (loggedIn && loggedIn->is_boolean()) return !loggedIn->get<bool>();
    }
    return patternMatches(text);
}

// Takes the first number with at least one dot: "2.1.3 (Claude Code)" gives "2.1.3", while a lone
// "7" is passed over. Without such a number the first telling line serves as the version.
QString ClaudeCodeHost::extractVersion(const QString& text)
{
    static const QRegularExpression version("\\d+(?:\\.\\d+)+");
    const QRegularExpressionMatch match = version.match(text);
    return match.hasMatch() ? match.captured(0) : firstMeaningfulOutputLine(text);
}

HostProbe ClaudeCodeHost::classifyProbeTrial(const ChildRunResult& run, const QString& version)
{
    if (run.startError) return HostProbe{HostProbeState::failed, version, *run.startError};
    // The 60 s in this text repeats the limit that trialRoundTrip passes to exec; change both
    // together.
    if (run.timedOut) return HostProbe{HostProbeState::failed, version, QString("claude -p: timed out after 60s")};
    const QString combined = run.stdoutText + u'\n' + run.stderrText;
    // Tested before success, the reverse of classifyTurnOutput. The trial's prompt is fixed and
    // asks for one word, so a sign-in phrase here is not a topic of conversation.
    if (patternMatches(combined)) return HostProbe{HostProbeState::needsLogin, version, firstMeaningfulOutputLine(combined)};
    const std::optional<Json> result = tryParseResultJson(run.stdoutText);
    // Any result without an error proves that the program can answer; the reply is not compared
    // with the requested "ok".
    if (run.exitCode == 0 && result && !isErrorResult(*result)) return HostProbe{HostProbeState::ready, version, {}};
    return HostProbe{HostProbeState::failed, version, firstMeaningfulOutputLine(combined)};
}

Task<ChildRunResult> ClaudeCodeHost::exec(QString executable, QStringList arguments, std::chrono::milliseconds timeout,
                                          ChildRunOptions extra)
{
    // Other hosts merge the login shell's proxy variables; this one only waits for them, as
    // the program reads its own settings.
    co_await LoginShellProxyEnv::capture();
    // The caller's `extra` supplies the environment, folder, input and callbacks. The fields set
    // from here on are the same for each run or come from the parameters, so values a caller put
    // in them are overwritten.
    extra.program = std::move(executable);
    extra.arguments = std::move(arguments);
    extra.timeout = timeout;
    extra.splitLines = true;
    extra.drainLimit = std::chrono::seconds(5);
    extra.dropUnfinishedStderr = true;
    ChildRunResult run = co_await runChild(std::move(extra));
    co_return run;
}

QCoro::Task<HostProbe> ClaudeCodeHost::probe() const
{
    HostProbe result = co_await probeStaged([](const QString&) {});
    co_return result;
}

QCoro::Task<HostProbe> ClaudeCodeHost::probeStaged(std::function<void(const QString& version)> onVersion) const
{
    const std::optional<QString> executable = co_await resolveExecutable();
    if (!executable) co_return HostProbe{HostProbeState::notInstalled, {}, {}};

    ChildRunOptions versionOptions;
    versionOptions.environment = buildChildEnv(QProcessEnvironment::systemEnvironment());
    ChildRunOptions authOptions = versionOptions;
    const QStringList versionArgs{"--version"};
    const QStringList authArgs{"auth", "status"};
    // Both checks run at once.
    Task<ChildRunResult> versionRun = exec(*executable, versionArgs, std::chrono::seconds(15), versionOptions);
    Task<ChildRunResult> authRun = exec(*executable, authArgs, std::chrono::seconds(10), authOptions);
    // Both results are collected before either is judged, so no early return below leaves a check
    // unawaited. As the two overlap, their limits of 15 s and 10 s do not add up.
    const ChildRunResult version = co_await versionRun;
    const ChildRunResult auth = co_await authRun;

    if (version.timedOut) co_return HostProbe{HostProbeState::failed, {}, QString("claude --version: timed out")};
    if (version.startError) co_return HostProbe{HostProbeState::failed, {}, "claude --version: " + *version.startError};
    if (version.exitCode != 0) {
        const QString combined = version.stdoutText + u'\n' + version.stderrText;
        if (patternMatches(combined))
            co_return HostProbe{HostProbeState::needsLogin, {}, firstMeaningfulOutputLine(combined)};
        co_return HostProbe{HostProbeState::failed, {},
                            QString("claude --version (exit %1): %2").arg(version.exitCode).arg(firstMeaningfulOutputLine(combined))};
    }
    const QString detected = extractVersion(version.stdoutText);
    const QString authText = auth.stdoutText + u'\n' + auth.stderrText;
    // Only the text of the sign-in check is used. Its time-out, start error or exit code does not
    // fail the probe; unless the text says signed out, the trial decides.
    if (isLoggedOut(authText)) co_return HostProbe{HostProbeState::needsLogin, detected, firstMeaningfulOutputLine(authText)};
    // Called at most once, after the sign-in check and before the trial, which can take a minute.
    // A caller can show the version meanwhile.
    if (onVersion) onVersion(detected);
    HostProbe trial = co_await trialRoundTrip(*executable, detected);
    co_return trial;
}

Task<HostProbe> ClaudeCodeHost::trialRoundTrip(QString executable, QString version)
{
    try {
        // The trial may leave files where it runs: a folder of its own, gone with the trial.
        const QString parent = ownProcessFolder(QDir::temp().filePath("halvorn-host-probe"));
        // The sweep gets the folder one level above this process's own, where the folders of other
        // processes lie.
        sweepProbeFoldersOnce(QFileInfo(parent).path());
        std::unique_ptr<QTemporaryDir> folder;
        // QTemporaryDir does not create missing parents, hence mkpath first. The object lives
        // until the coroutine returns, so the child's working folder outlasts the child and is
        // then deleted.
        if (QDir().mkpath(parent)) folder = std::make_unique<QTemporaryDir>(QDir(parent).filePath("XXXXXX"));
        if (!folder || !folder->isValid()) co_return HostProbe{HostProbeState::failed, version, "cannot create a folder in " + parent};
        ChildRunOptions options;
        options.environment = buildChildEnv(QProcessEnvironment::systemEnvironment());
        options.workdir = folder->path();
        options.stdinText = QString("reply with exactly: ok");
        // The trial needs one answer and no live activity: plain "json" output, the "haiku" model
        // and no tool server.
        const QStringList args{"-p", "--model", "haiku", "--output-format", "json", "--setting-sources", "project"};
        const ChildRunResult run = co_await exec(executable, args, std::chrono::seconds(60), options);
        co_return classifyProbeTrial(run, version);
    } catch (const std::exception& e) {
        // An exception becomes a failed probe that keeps the detected version, so the caller still
        // gets a state to show.
        co_return HostProbe{HostProbeState::failed, version, QString::fromUtf8(e.what())};
    }
}

QCoro::Task<HostTurn> ClaudeCodeHost::run(HostRunRequest request) const
{
    const std::optional<QString> executable = co_await resolveExecutable();
    if (!executable) co_return HostTurn{{}, {}, HostTurnFailure::other, QString("Claude Code not found"), {}};
    // Checked before the configuration file is written and the child is started, so the message
    // can name the folder.
    if (!QFileInfo(request.cwd).isDir())
        co_return HostTurn{{}, {}, HostTurnFailure::other, "directory not found: " + request.cwd, {}};

    // The bearer of the turn's tool server travels in a file only the user can read, removed
    // with the turn.
    std::unique_ptr<QTemporaryFile> mcpConfig;
    if (needsMcpConfig(request.toolSurface)) {
        mcpConfig = std::make_unique<QTemporaryFile>(QDir::temp().filePath("halvorn-mcp-XXXXXX.json"));
        // The order is deliberate: the permissions are narrowed before the bearer is written, so
        // it never lies in a file with wider access. The flush makes a failed write show up here
        // and not as a child that reads half a file.
        if (!mcpConfig->open() || !mcpConfig->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || mcpConfig->write(mcpConfigJson(*request.toolSurface)) < 0 || !mcpConfig->flush()) {
            kClaudeLog.w("cannot write the tool configuration");
            co_return HostTurn{{}, {}, HostTurnFailure::other, QString("cannot write the tool configuration"), {}};
        }
        // Closing does not delete the file; the QTemporaryFile removes it when destroyed. The
        // child opens it by name.
        mcpConfig->close();
    }

    // Shared ownership lets the line callback change the set between calls and keeps it alive for
    // as long as any copy of the callback exists.
    auto openTasks = std::make_shared<QSet<QString>>();
    const QStringList args = runArgs(request, mcpConfig ? mcpConfig->fileName() : QString());
    const std::optional<std::chrono::milliseconds> toolTimeout =
        request.toolSurface ? request.toolSurface->toolTimeout : std::nullopt;

    ChildRunOptions options;
    options.environment = buildChildEnv(QProcessEnvironment::systemEnvironment(), toolTimeout);
    options.workdir = request.cwd;
    options.stdinText = request.prompt;
    options.onCancelable = request.onCancelable;
    if (request.onActivity) {
        std::optional<QString> serverName;
        if (request.toolSurface) serverName = QString("halvorn");
        options.onLine = [onActivity = request.onActivity, openTasks, serverName](const QString& line) {
            for (const HostActivity& activity : parseActivityLine(line, *openTasks, serverName)) {
                // An exception from the receiver costs one activity; the remaining ones and the
                // turn itself go on.
                try {
                    onActivity(activity);
                } catch (const std::exception& e) {
                    kClaudeLog.w("activity callback failed", errorText(e));
                }
            }
        };
    }
    const ChildRunResult result = co_await exec(*executable, args, request.timeout, std::move(options));
    // Not before the child has ended, as the child reads the file by its path. On an early return
    // or an exception the unique_ptr removes it instead.
    mcpConfig.reset();
    co_return classifyRun(result);
}
