/*
 * Runs one agent turn by finding the codex executable, starting it as a child and turning the JSON
 * lines it prints into a HostTurn. run() drives the work: skills and the owner's configuration
 * decide the home folder, the isolation level and which skills join the prompt. An app server gets
 * the turn first when approvals are wanted and a controlled home exists; otherwise, or if it gives
 * no turn, exec() starts the plain child and classifyRun() judges the outcome. The found
 * executable and default probe address are function statics, shared by every host in the process.
 */
#include "app/core/services/local_agent/codex_host.h"

#include "app/core/services/local_agent/codex_app_server.h"
#include "app/core/services/local_agent/login_shell_proxy_env.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

const Logger kCodexLog{"local_agent.codex"};

// Counted in QString units, before the ellipsis is added: a 450-unit line becomes 300 units plus
// one.
constexpr qsizetype kCodexDetailLimit = 300;

// Empty means nothing is cached. The reference stays valid across a co_await because the string is
// static.
QString& codexCachedExecutable()
{
    static QString path;
    return path;
}

QUrl& codexProbeUrlSetting()
{
    static QUrl url("https://chatgpt.com/");
    return url;
}

// Valid JSON that is not an object, such as an array or a number, is turned down too, so callers
// can look up keys at once.
std::optional<Json> codexParseObject(const QString& text)
{
    std::optional<Json> doc = json::tryParse(text.toStdString());
    if (!doc || !doc->is_object()) return std::nullopt;
    return doc;
}

// A missing key, a value of another type and an empty string all give nullopt. Callers can
// therefore compare the result directly with an expected text: an event whose "type" is the number
// 5 simply equals no known type.
std::optional<QString> codexNonEmptyText(const Json& object, const char* key)
{
    if (!object.is_object()) return std::nullopt;
    const Json* v = json::find(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    QString text = json::toQString(v->get<std::string>());
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// The pointer points into the given object, so it must not outlive that object or a change to it.
const Json* codexObjectMember(const Json& object, const char* key)
{
    if (!object.is_object()) return nullptr;
    const Json* v = json::find(object, key);
    return v && v->is_object() ? v : nullptr;
}

// A variable that is set but empty counts as unset. Otherwise an empty HOME would yield a relative
// candidate path that depends on the current folder.
std::optional<QString> codexEnvNonEmpty(const CodexEnvironment& env, const QString& name)
{
    const auto it = env.find(name);
    if (it == env.end() || it->isEmpty()) return std::nullopt;
    return *it;
}

// Capture 1 is the refused origin. The lazy match ends at the first following " because", and \S
// keeps blanks out of the captured text.
const QRegularExpression& codexRefusedOriginPattern()
{
    static const QRegularExpression p("cannot access (https?://\\S+?) because", QRegularExpression::CaseInsensitiveOption);
    return p;
}
const QRegularExpression& codexOwnerFixableDenialPattern()
{
    static const QRegularExpression p("user (?:declined|denied) permission|saved user permission setting",
                                      QRegularExpression::CaseInsensitiveOption);
    return p;
}
// The "saved user permission setting" wording also matches the owner-fixable pattern, so
// detectAdvisory() asks this pattern first and lets it decide the kind.
const QRegularExpression& codexStaleDenialPattern()
{
    static const QRegularExpression p("saved user permission setting|saved preference that blocks",
                                      QRegularExpression::CaseInsensitiveOption);
    return p;
}

} // namespace

CodexHost::CodexHost(std::shared_ptr<HostExecutableStore> store) : store_(std::move(store)) {}

// Builds the default store on first use, so a host constructed without one creates no
// PreferenceStore until a path is read or written.
std::shared_ptr<HostExecutableStore> CodexHost::store() const
{
    if (!store_) store_ = std::make_shared<HostExecutableStore>(std::make_shared<PreferenceStore>());
    return store_;
}

std::optional<QString> CodexHost::installUrl() const
{
    return QString("https://developers.openai.com/codex/cli");
}

QUrl CodexHost::defaultProbeUrl()
{
    return codexProbeUrlSetting();
}

void CodexHost::setDefaultProbeUrl(const QUrl& url)
{
    codexProbeUrlSetting() = url;
}

// classifyRun() searches the joined error detail, stderr and stdout with this. The back quote is
// optional, so the login hint matches whether or not the command is quoted.
const QRegularExpression& CodexHost::notLoggedInPattern()
{
    static const QRegularExpression p("not logged in|run `?codex login|please (?:sign|log) in|token (?:has )?expired|"
                                      "\\bunauthorized\\b|401",
                                      QRegularExpression::CaseInsensitiveOption);
    return p;
}

void CodexHost::clearExecutableCache()
{
    codexCachedExecutable().clear();
}

void CodexHost::setManualExecutablePath(const std::optional<QString>& path) const
{
    // Without this, resolveExecutable() would go on returning the cached file while it stays
    // executable and never look at the new manual path.
    clearExecutableCache();
    fireAndForget("codex.manual_path", store()->setManualPath("codex", path));
}

// List order is priority, since resolveExecutable() takes the first entry that is executable:
// manual, remembered, CODEX_HOME, then HOME. A remembered path equal to the manual one is left
// out. With manual "/a/codex", the same path remembered and only HOME set to "/h", the list is
// "/a/codex" and "/h/.codex/plugins/.plugin-appserver/codex".
QStringList CodexHost::buildCandidatePaths(const CodexEnvironment& env, const std::optional<QString>& manual,
                                           const std::optional<QString>& remembered)
{
    QStringList candidates;
    if (manual && !manual->isEmpty()) candidates.append(*manual);
    if (remembered && !remembered->isEmpty() && remembered != manual) candidates.append(*remembered);
    if (auto home = codexEnvNonEmpty(env, "CODEX_HOME")) candidates.append(QDir(*home).filePath("plugins/.plugin-appserver/codex"));
    if (auto home = codexEnvNonEmpty(env, "HOME"))
        candidates.append(QDir(*home).filePath(".codex/plugins/.plugin-appserver/codex"));
    return candidates;
}

// Tries the cache, then the candidate paths, then a general search for "codex". A hit is cached
// and written to the store; nullopt means that none of the three found an executable file, and
// nothing is cached then, so the next call searches again.
Task<std::optional<QString>> CodexHost::resolveExecutable() const
{
    QString& cached = codexCachedExecutable();
    if (!cached.isEmpty()) {
        // The file is checked on each call because it may have been moved or removed since it was
        // cached.
        if (isExecutableFile(cached)) co_return QString(cached);
        cached.clear();
    }
    HostExecutablePaths paths;
    // A store that cannot be read costs only the manual and remembered entries: paths stays
    // default-constructed and the environment candidates and the search still run.
    try {
        paths = co_await store()->pathsFor("codex");
    } catch (const std::exception& e) {
        kCodexLog.w("stored paths unreadable", errorText(e));
    }
    const CodexEnvironment env = codexSystemEnvironment();
    QString found;
    for (const QString& candidate : buildCandidatePaths(env, paths.manual, paths.remembered))
        if (isExecutableFile(candidate)) {
            found = candidate;
            break;
        }
    if (found.isEmpty()) found = searchExecutable("codex", {});
    if (found.isEmpty()) co_return std::nullopt;
    cached = found;
    // The executable is already found and cached here, so a failed write is logged and does not
    // fail the turn.
    try {
        co_await store()->rememberPath("codex", found);
    } catch (const std::exception& e) {
        kCodexLog.w("path not remembered", errorText(e));
    }
    co_return found;
}

// Puts the system text first, then the trimmed skills, and the prompt last, with a rule between
// parts. Blank skills vanish, so system text "A", skills "s" and " " and prompt "P" give three
// parts: A, s, P. The prompt is added even when empty.
QString CodexHost::composeStdin(const QString& prompt, const QStringList& skills, const std::optional<QString>& systemPromptAppend)
{
    QStringList parts;
    if (systemPromptAppend && !systemPromptAppend->isEmpty()) parts.append(*systemPromptAppend);
    for (const QString& skill : skills)
        if (!skill.trimmed().isEmpty()) parts.append(skill.trimmed());
    parts.append(prompt);
    return parts.join("\n\n---\n\n");
}

// Copies the environment with some names filtered, then applies this turn's own values. Names are
// compared in upper case but copied with their original spelling.
QProcessEnvironment CodexHost::buildChildEnv(const CodexEnvironment& env, const std::optional<QString>& codexHome,
                                             const std::optional<QString>& keepEnvVar, const std::optional<QString>& mcpToken)
{
    const QString keep = keepEnvVar ? keepEnvVar->toUpper() : QString();
    QProcessEnvironment out;
    for (auto it = env.begin(); it != env.end(); ++it) {
        const QString upper = it.key().toUpper();
        if (upper == "CODEX_INTERNAL_ORIGINATOR_OVERRIDE" || upper == "CODEX_CI") continue;
        // An API key in the inherited environment reaches the child only when keepEnvVar names
        // that variable, which keepEnvVarFor() does just for a custom provider. Other provider key
        // variables are not filtered here.
        if (upper == "OPENAI_API_KEY" && upper != keep) continue;
        out.insert(it.key(), it.value());
    }
    // Set after the copy, so it replaces an inherited CODEX_HOME. With no home given, the
    // inherited value stays.
    if (codexHome && !codexHome->isEmpty()) out.insert("CODEX_HOME", *codexHome);
    if (mcpToken && !mcpToken->isEmpty()) out.insert("HALVORN_MCP_TOKEN", *mcpToken);
    else out.remove("HALVORN_MCP_TOKEN");
    return out;
}

// Adds the variables captured from the login shell before buildChildEnv() filters, so captured
// names pass through the same rules as inherited ones.
Task<QProcessEnvironment> CodexHost::childEnv(std::optional<QString> keepEnvVar, std::optional<QString> mcpToken,
                                              std::optional<QString> codexHome)
{
    CodexEnvironment env = codexSystemEnvironment();
    const QMap<QString, QString> captured = co_await LoginShellProxyEnv::capture();
    // Captured values only fill gaps; a variable already in the process environment keeps its
    // value.
    for (auto it = captured.begin(); it != captured.end(); ++it)
        if (!env.contains(it.key())) env.insert(it.key(), it.value());
    co_return buildChildEnv(env, codexHome, keepEnvVar, mcpToken);
}

// The levels add up: inherited gives no flag, controlledHome gives "--ignore-rules", and
// ignoreUserConfig gives both flags.
QStringList CodexHost::isolationArgs(CodexIsolation isolation)
{
    QStringList args;
    if (isolation == CodexIsolation::ignoreUserConfig) args << "--ignore-user-config";
    if (isolation != CodexIsolation::inherited) args << "--ignore-rules";
    return args;
}

// Under ignoreUserConfig the tool does not read the owner's config file, so the owner's model and
// effort are handed over on the command line. At the other levels this returns nothing.
QStringList CodexHost::modelArgsFor(const CodexOwnerConfig& owner, CodexIsolation isolation)
{
    if (isolation != CodexIsolation::ignoreUserConfig) return {};
    QStringList args;
    if (owner.model) args << "-c" << "model=" + tomlBasicString(*owner.model);
    if (owner.reasoningEffort) args << "-c" << "model_reasoning_effort=" + tomlBasicString(*owner.reasoningEffort);
    return args;
}

// Unlike modelArgsFor(), this applies at every isolation level, because the values come from the
// request. Empty strings count as not set.
QStringList CodexHost::overrideArgs(const std::optional<QString>& reasoningEffort, const std::optional<QString>& model)
{
    QStringList args;
    if (model && !model->isEmpty()) args << "-c" << "model=" + tomlBasicString(*model);
    if (reasoningEffort && !reasoningEffort->isEmpty())
        args << "-c" << "model_reasoning_effort=" + tomlBasicString(*reasoningEffort);
    return args;
}

// Describes the tool server as one inline TOML table in a single "-c" value. The command line
// carries only the name of the token variable; the token itself travels in the environment through
// buildChildEnv(). Tool names "a" and "b" become enabled_tools=["a", "b"]. No surface, or one
// without tools, adds no server.
QStringList CodexHost::toolSurfaceArgs(const std::optional<HostToolSurface>& surface)
{
    if (!surface || surface->toolNames.isEmpty()) return {};
    QStringList names;
    for (const QString& name : surface->toolNames) names.append(tomlBasicString(name));
    const QStringList settings{"url=" + tomlBasicString(surface->endpoint.toString(QUrl::FullyEncoded)),
                               "bearer_token_env_var=" + tomlBasicString("HALVORN_MCP_TOKEN"),
                               "default_tools_approval_mode=" + tomlBasicString("approve"),
                               "enabled_tools=[" + names.join(", ") + "]"};
    return {"-c", "mcp_servers." + surface->serverName + "={" + settings.join(", ") + "}"};
}

// Builds the arguments in a fixed order: the exec options come before the optional "resume"
// subcommand and its session id. The prompt is never an argument, since composeStdin() sends it on
// standard input.
QStringList CodexHost::execArgsFor(const CodexOwnerConfig& owner, CodexIsolation isolation, const HostRunRequest& r)
{
    QStringList args{"exec"};
    args << isolationArgs(isolation);
    args << "--skip-git-repo-check" << "--sandbox" << "workspace-write" << "--json" << "-C" << r.cwd;
    args << modelArgsFor(owner, isolation);
    // Placed after the owner's values, so when both name a model the request's setting is the
    // later one.
    args << overrideArgs(r.reasoningEffort, r.model);
    args << toolSurfaceArgs(r.toolSurface);
    // After "resume" the lone "-" stands for a prompt read from standard input.
    if (r.resumeSessionId) args << "resume" << *r.resumeSessionId << "-";
    return args;
}

// Keeps the JSON objects in output order and drops other lines. Plain text or a line cut off when
// the child was stopped therefore does not spoil the events around it.
QList<Json> CodexHost::parseEvents(const QString& stdoutText)
{
    QList<Json> events;
    for (const QString& raw : splitTextLines(stdoutText)) {
        const QString line = raw.trimmed();
        if (!line.startsWith(u'{')) continue;
        if (auto event = codexParseObject(line)) events.append(std::move(*event));
    }
    return events;
}

// The first thread.started event with a usable id wins; one without an id is passed over.
std::optional<QString> CodexHost::threadIdOf(const QList<Json>& events)
{
    for (const Json& e : events)
        if (codexNonEmptyText(e, "type") == std::optional<QString>("thread.started"))
            if (auto id = codexNonEmptyText(e, "thread_id")) return id;
    return std::nullopt;
}

// Later messages replace earlier ones, so the reply is the final non-empty agent_message of the
// run. Started or updated items are not considered, only completed ones.
std::optional<QString> CodexHost::lastAgentMessage(const QList<Json>& events)
{
    std::optional<QString> last;
    for (const Json& e : events) {
        if (codexNonEmptyText(e, "type") != std::optional<QString>("item.completed")) continue;
        const Json* item = codexObjectMember(e, "item");
        if (!item || codexNonEmptyText(*item, "type") != std::optional<QString>("agent_message")) continue;
        if (auto text = codexNonEmptyText(*item, "text")) last = text;
    }
    return last;
}

// Top-level errors beat errors inside an item, wherever they occur. Among top-level errors the
// last one counts, among item errors the first: item error "a", top-level "b", then top-level "c"
// gives "c".
std::optional<QString> CodexHost::errorDetail(const QList<Json>& events)
{
    std::optional<QString> topLevel;
    std::optional<QString> itemLevel;
    for (const Json& e : events) {
        if (const Json* error = codexObjectMember(e, "error"))
            if (auto m = codexNonEmptyText(*error, "message")) topLevel = m;
        if (codexNonEmptyText(e, "type") == std::optional<QString>("error"))
            if (auto m = codexNonEmptyText(e, "message")) topLevel = m;
        // Stands after the top-level checks, so a found item error does not stop later events from
        // supplying a top-level one.
        if (itemLevel) continue;
        const Json* item = codexObjectMember(e, "item");
        if (!item) continue;
        if (codexNonEmptyText(*item, "type") == std::optional<QString>("error")) itemLevel = codexNonEmptyText(*item, "message");
        if (!itemLevel)
            if (const Json* error = codexObjectMember(*item, "error")) itemLevel = codexNonEmptyText(*error, "message");
    }
    const std::optional<QString> chosen = topLevel ? topLevel : itemLevel;
    if (!chosen) return std::nullopt;
    return unwrapApiError(*chosen);
}

// Digs the readable message out of an error that is itself JSON text. The error.message branch
// recurses, because that message may again hold JSON: an outer error.message whose text is
// {"message":"quota"} ends as "quota". Each level is shorter than the one around it, so this ends.
// Text that is not an object, or has no message, comes back unchanged.
QString CodexHost::unwrapApiError(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(u'{')) return text;
    const std::optional<Json> object = codexParseObject(trimmed);
    if (!object) return text;
    if (const Json* error = codexObjectMember(*object, "error"))
        if (auto m = codexNonEmptyText(*error, "message")) return unwrapApiError(*m);
    if (auto m = codexNonEmptyText(*object, "message")) return *m;
    return text;
}

QString CodexHost::firstMeaningfulLine(const QString& text)
{
    // The leading :: picks the free function; without it this method would call itself without
    // end.
    QString line = ::firstMeaningfulLine(text);
    if (line.size() > kCodexDetailLimit) line = line.left(kCodexDetailLimit) + QStringLiteral("…");
    return line;
}

// Looks through the text parts of tool call results for a refused browser origin and returns the
// first that fits. A part needs both a denial wording and an origin; one that lacks either is
// skipped and the scan goes on.
std::optional<HostAdvisory> CodexHost::detectAdvisory(const QList<Json>& events)
{
    for (const Json& e : events) {
        const Json* item = codexObjectMember(e, "item");
        if (!item || codexNonEmptyText(*item, "type") != std::optional<QString>("mcp_tool_call")) continue;
        const Json* result = codexObjectMember(*item, "result");
        const Json* content = result ? json::find(*result, "content") : nullptr;
        if (!content || !content->is_array()) continue;
        for (const Json& part : *content) {
            const std::optional<QString> text = codexNonEmptyText(part, "text");
            if (!text) continue;
            const bool stale = codexStaleDenialPattern().match(*text).hasMatch();
            if (!stale && !codexOwnerFixableDenialPattern().match(*text).hasMatch()) continue;
            const QRegularExpressionMatch origin = codexRefusedOriginPattern().match(*text);
            if (!origin.hasMatch() || origin.captured(1).isEmpty()) continue;
            return HostAdvisory{stale ? HostAdvisoryKind::browserOriginStaleDenial : HostAdvisoryKind::browserOriginNotAuthorised,
                                origin.captured(1)};
        }
    }
    return std::nullopt;
}

// Reports command executions only, and needs an item id so that a caller can pair the completed
// phase with the started one. A start without a command is dropped; a completion carries no
// command text.
std::optional<HostActivity> CodexHost::activityOf(const Json& event)
{
    const std::optional<QString> type = codexNonEmptyText(event, "type");
    const Json* item = codexObjectMember(event, "item");
    if (!type || !item || codexNonEmptyText(*item, "type") != std::optional<QString>("command_execution")) return std::nullopt;
    const std::optional<QString> id = codexNonEmptyText(*item, "id");
    if (!id) return std::nullopt;
    if (*type == "item.started") {
        const std::optional<QString> command = codexNonEmptyText(*item, "command");
        if (!command || command->trimmed().isEmpty()) return std::nullopt;
        HostActivity a;
        a.id = *id;
        a.phase = HostActivityPhase::started;
        a.command = command->trimmed();
        return a;
    }
    if (*type == "item.completed") {
        HostActivity a;
        a.id = *id;
        a.phase = HostActivityPhase::completed;
        const Json* code = json::find(*item, "exit_code");
        // Exit code 0 sets false and 1 sets true. With a missing or non-integer code isError keeps
        // its default.
        if (code && code->is_number_integer()) a.isError = code->get<int64_t>() != 0;
        return a;
    }
    return std::nullopt;
}

std::optional<HostActivity> CodexHost::activityFromLine(const QString& line)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(u'{')) return std::nullopt;
    const std::optional<Json> event = codexParseObject(trimmed);
    if (!event) return std::nullopt;
    return activityOf(*event);
}

// Turns the raw outcome of a child into a HostTurn. The tests run in order: timeout, failed start,
// then the events. An advisory is attached to successful and failed turns alike once the events
// are read.
HostTurn CodexHost::classifyRun(bool customProvider, int exitCode, const std::optional<QString>& spawnError,
                                const QString& stderrText, const QString& stdoutText, bool timedOut)
{
    // The output up to the timeout may already name the thread, so its id is still passed on.
    if (timedOut) return HostTurn{{}, threadIdOf(parseEvents(stdoutText)), HostTurnFailure::timeout, {}, {}};
    if (spawnError) return HostTurn{{}, {}, HostTurnFailure::other, *spawnError, {}};
    const QList<Json> events = parseEvents(stdoutText);
    const std::optional<QString> threadId = threadIdOf(events);
    const std::optional<QString> message = lastAgentMessage(events);
    const std::optional<HostAdvisory> advisory = detectAdvisory(events);
    // Exit code 0 alone is not success: without an agent message there is no reply to return. A
    // message from a run that exits with 3 is likewise not returned.
    if (exitCode != 0 || !message) {
        const std::optional<QString> detail = errorDetail(events);
        QStringList combined;
        if (detail) combined.append(*detail);
        combined << stderrText << stdoutText;
        // Skipped for a custom provider, whose failure would not be cured by logging in to the
        // tool, so it is reported as other with its detail.
        if (!customProvider && notLoggedInPattern().match(combined.join(u'\n')).hasMatch())
            return HostTurn{{}, threadId, HostTurnFailure::notLoggedIn, {}, advisory};
        return HostTurn{{}, threadId, HostTurnFailure::other, firstMeaningfulLine(detail ? *detail : stderrText), advisory};
    }
    return HostTurn{message, threadId, {}, {}, advisory};
}

std::optional<QString> CodexHost::skillDirName(const QString& skillsFolder, const QString& filePath)
{
    QString rest = filePath.startsWith(skillsFolder) ? filePath.mid(skillsFolder.size()) : filePath;
    const QStringList parts = rest.split(u'/', Qt::SkipEmptyParts);
    if (parts.size() < 2) return std::nullopt;
    return parts.first();
}

Task<CodexSkillSplit> CodexHost::readSkills(std::optional<QString> agentWorkspace)
{
    CodexSkillSplit split;
    if (!agentWorkspace || agentWorkspace->isEmpty()) co_return split;
    const QString skills = QDir(*agentWorkspace).filePath("skills");
    if (!QFileInfo(skills).isDir()) co_return split;
    QStringList files;
    QDirIterator it(skills, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith("SKILL.md")) files.append(path);
    }
    // QDirIterator promises no order. Sorting keeps the prompt the same from turn to turn and
    // settles which file of a folder counts first.
    std::sort(files.begin(), files.end());
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) break;
        const QString text = QString::fromUtf8(file.readAll());
        const std::optional<QString> dir = skillDirName(skills, path);
        if (dir && dir->startsWith("halvorn-")) {
            bool seen = false;
            for (const auto& entry : split.halvornSkills) seen = seen || entry.first == *dir;
            if (!seen) split.halvornSkills.append({*dir, text});
        } else {
            split.otherSkills.append(text);
        }
    }
    co_return split;
}

// In a controlled home the halvorn skills were already given to CodexControlledHome::ensure(), so
// putting them in the prompt as well would repeat them. Without such a home the prompt is their
// way to the model, and they come first.
QStringList CodexHost::promptSkillsFor(const CodexSkillSplit& split, bool controlled)
{
    if (controlled) return split.otherSkills;
    QStringList texts;
    for (const auto& entry : split.halvornSkills) texts.append(entry.second);
    texts << split.otherSkills;
    return texts;
}

std::optional<QString> CodexHost::controlledHomeFor(const CodexOwnerConfig& owner, const std::optional<QString>& home)
{
    return owner.isCustomProvider() ? std::nullopt : home;
}

std::optional<QString> CodexHost::keepEnvVarFor(const CodexOwnerConfig& owner)
{
    return owner.isCustomProvider() ? owner.providerKeyVariable : std::nullopt;
}

// A custom provider is defined in the owner's own configuration, so that must stay in force.
// Otherwise a controlled home is preferred, and ignoreUserConfig is the fallback when none was
// obtained.
CodexIsolation CodexHost::resolveIsolation(const CodexOwnerConfig& owner, bool controlled)
{
    if (owner.isCustomProvider()) return CodexIsolation::inherited;
    return controlled ? CodexIsolation::controlledHome : CodexIsolation::ignoreUserConfig;
}

// Fills in the process options and waits for the child. The parameters are taken by value because
// the coroutine suspends and must not depend on the caller's objects.
Task<ChildRunResult> CodexHost::exec(QString executable, QStringList arguments, std::chrono::milliseconds timeout,
                                     ExecOptions o)
{
    ChildRunOptions options;
    options.program = std::move(executable);
    options.arguments = std::move(arguments);
    options.timeout = timeout;
    options.workdir = o.workdir;
    options.environment = co_await childEnv(o.keepEnvVar, o.mcpToken, o.codexHome);
    options.stdinText = o.stdinText;
    // onLine receives output line by line while the child runs; activityFromLine() relies on
    // getting one whole JSON object at a time.
    options.splitLines = true;
    options.drainLimit = std::chrono::seconds(5);
    options.dropUnfinishedStderr = true;
    options.onLine = std::move(o.onLine);
    options.onCancelable = std::move(o.onCancelable);
    ChildRunResult run = co_await runChild(std::move(options));
    co_return run;
}

// Exceptions from any step end as a HostTurn with failure other and the exception text, so callers
// need not catch std::exception.
QCoro::Task<HostTurn> CodexHost::run(HostRunRequest request) const
{
    try {
        const std::optional<QString> executable = co_await resolveExecutable();
        if (!executable) co_return HostTurn{{}, {}, HostTurnFailure::other, QString("Codex not found"), {}};
        if (!QFileInfo(request.cwd).isDir())
            co_return HostTurn{{}, {}, HostTurnFailure::other, "directory not found: " + request.cwd, {}};
        const CodexSkillSplit split = co_await readSkills(request.agentWorkspace);
        const CodexOwnerConfig owner = co_await CodexOwnerConfig::read();
        std::optional<QString> home;
        // ensure() may yield no home; codexHome is then empty and the turn goes on under
        // ignoreUserConfig with all skills in the prompt.
        if (wantsControlledHome(owner)) {
            CodexHomeSlot slot;
            slot.agentId = request.agentId;
            slot.allowOwnerCapabilities = request.allowOwnerCapabilities;
            home = co_await CodexControlledHome::ensure(slot, split.halvornSkills);
        }
        const std::optional<QString> codexHome = controlledHomeFor(owner, home);
        const bool controlled = codexHome.has_value();
        const std::optional<QString> keepEnvVar = keepEnvVarFor(owner);
        const CodexIsolation isolation = resolveIsolation(owner, controlled);
        const QStringList skills = promptSkillsFor(split, controlled);

        if (request.onApproval && codexHome && isolation != CodexIsolation::ignoreUserConfig) {
            CodexAppServer server(*codexHome, *executable, keepEnvVar, skills);
            // The server gets a copy because the request is still needed below if it returns no
            // turn.
            HostRunRequest forServer = request;
            std::optional<HostTurn> turn = co_await server.run(std::move(forServer));
            if (turn) co_return *turn;
        }

        ExecOptions options;
        options.workdir = request.cwd;
        options.stdinText = composeStdin(request.prompt, skills, request.systemPromptAppend);
        if (request.toolSurface) options.mcpToken = request.toolSurface->token;
        options.codexHome = codexHome;
        options.keepEnvVar = keepEnvVar;
        options.onCancelable = request.onCancelable;
        if (request.onActivity) {
            // The callback is captured by value, so the lambda does not refer to the request.
            // Lines that are no command activity are dropped silently.
            options.onLine = [onActivity = request.onActivity](const QString& line) {
                if (auto activity = activityFromLine(line)) onActivity(*activity);
            };
        }
        const QStringList args = execArgsFor(owner, isolation, request);
        const ChildRunResult result = co_await exec(*executable, args, request.timeout, std::move(options));
        co_return classifyRun(owner.isCustomProvider(), result.exitCode, result.startError, result.stderrText,
                              result.stdoutText, result.timedOut);
    } catch (const std::exception& e) {
        kCodexLog.w("turn failed", errorText(e));
        co_return HostTurn{{}, {}, HostTurnFailure::other, QString::fromUtf8(e.what()), {}};
    }
}
