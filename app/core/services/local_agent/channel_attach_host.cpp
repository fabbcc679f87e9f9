/*
 * Runs one turn of a declared service and reports whether that service can be reached. run
 * branches on the trimmed command: with one, it starts a shell child, feeds it the prompt and
 * turns its exit status and output into a HostTurn. Without one, it reads the discovery file,
 * pings the channel and polls the transcript until an own entry with an unseen id appears. Probing
 * takes the same discovery and ping steps but never looks at a command. No state changes between
 * calls: the discovery file is read afresh each time, and each turn has its own cancel flag,
 * shared with the caller's cancel callback.
 */
#include "app/core/services/local_agent/channel_attach_host.h"

#include "app/core/services/local_agent/local_agent_files.h"
#include "app/core/services/local_agent/local_agent_process.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "platform/http/http_client.h"
#include "platform/json/json.h"
#include "platform/time/clock.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSet>

namespace {

constexpr const char* kNotListening = "machine channel is not listening";
// The dash is not ASCII, so this text must go through fromUtf8; fromLatin1, which suits
// kNotListening, would garble it.
constexpr const char* kStaleToken = "machine channel token is stale — restart Halvorn";

QString notAnswering(int port)
{
    return QStringLiteral("machine channel not answering on 127.0.0.1:") + QString::number(port);
}

HostTurn attachFailure(HostTurnFailure failure, QString detail)
{
    HostTurn turn;
    turn.failure = failure;
    turn.detail = std::move(detail);
    return turn;
}

// The cast cuts off fractions: 90000 ms gives "90", 1999 ms gives "1" and anything under a second
// gives "0".
QString wholeSeconds(std::chrono::milliseconds timeout)
{
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
}

// The HALVORN_ variables of a declared command's turn; none when the turn sets none.
std::optional<QProcessEnvironment> declaredCommandEnvironment(const HostRunRequest& request)
{
    // The variables are added to a copy of this process's environment, so PATH and the rest stay
    // in the result for the command.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    bool any = false;
    // Every variable must be set through put, since it also raises the flag that decides between
    // an environment and none.
    const auto put = [&](const char* name, const QString& value) {
        env.insert(QString::fromLatin1(name), value);
        any = true;
    };
    if (request.model && !request.model->trimmed().isEmpty()) put("HALVORN_MODEL", request.model->trimmed());
    if (request.reasoningEffort && !request.reasoningEffort->trimmed().isEmpty())
        put("HALVORN_EFFORT", request.reasoningEffort->trimmed());
    if (!request.agentId.isEmpty()) put("HALVORN_AGENT_ID", request.agentId);
    if (!request.agentName.isEmpty()) put("HALVORN_AGENT_NAME", request.agentName);
    if (request.agentWorkspace && !request.agentWorkspace->isEmpty())
        put("HALVORN_AGENT_WORKSPACE", *request.agentWorkspace);
    // The tool server is described twice: as one JSON document and as separate variables, so a
    // script can use it without parsing JSON. The document has the shape {"mcpServers": {name:
    // {type, url, headers}}}.
    if (const std::optional<HostToolSurface>& surface = request.toolSurface) {
        const std::string endpoint = surface->endpoint.toString().toStdString();
        Json server = Json::object();
        server["type"] = "http";
        server["url"] = endpoint;
        server["headers"] = Json{{"Authorization", ("Bearer " + surface->token).toStdString()}};
        Json servers = Json::object();
        servers[surface->serverName.toStdString()] = server;
        put("HALVORN_MCP_CONFIG_JSON", QString::fromStdString(Json{{"mcpServers", servers}}.dump()));
        put("HALVORN_MCP_URL", surface->endpoint.toString());
        put("HALVORN_MCP_TOKEN", surface->token);
        put("HALVORN_MCP_SERVER_NAME", QStringLiteral("halvorn"));
        QStringList allowed;
        // Tool names are qualified by their server: tool "read" of server "files" becomes
        // "mcp__files__read". The permission tool below follows the same pattern.
        for (const QString& tool : surface->toolNames) allowed.append("mcp__" + surface->serverName + "__" + tool);
        put("HALVORN_MCP_ALLOWED_TOOLS", allowed.join(u','));
        if (surface->permissionTool && !surface->permissionTool->isEmpty())
            put("HALVORN_MCP_PERMISSION_TOOL", "mcp__" + surface->serverName + "__" + *surface->permissionTool);
    }
    if (!any) return std::nullopt;
    return env;
}

// Collects the ids of the service's own entries among the recent ones that fit the budget. The
// boundary id is left out so that it can't pass for a reply when two of these sets are compared.
QCoro::Task<QSet<QString>> ownEntryIds(TranscriptStore& store, QString conversationId)
{
    const QList<TranscriptEntry> entries = co_await store.recent(conversationId, ChannelAttachHost::kTranscriptBudget);
    QSet<QString> ids;
    for (const TranscriptEntry& entry : entries)
        if (entry.role == TranscriptRole::self && entry.id != TranscriptStore::kBoundaryId) ids.insert(entry.id);
    co_return ids;
}

} // namespace

ChannelAttachHost::ChannelAttachHost(std::optional<QString> instanceId, std::optional<QString> name,
                                     std::function<QString()> supportDirectory)
    : instanceId_(std::move(instanceId)), name_(std::move(name)), supportDirectory_(std::move(supportDirectory))
{
}

QString ChannelAttachHost::id() const
{
    return instanceId_.value_or(QString::fromLatin1(kAdapterId));
}

QString ChannelAttachHost::displayName() const
{
    return name_ && !name_->isEmpty() ? *name_ : QString::fromUtf8(kDefaultName);
}

// The new host gets the same directory function, so all instances find the same discovery file and
// differ in id and name alone.
std::shared_ptr<const LocalAgentHost> ChannelAttachHost::forInstance(const QString& instanceId,
                                                                     const std::optional<QString>& name) const
{
    return std::make_shared<ChannelAttachHost>(instanceId, name, supportDirectory_);
}

std::optional<MachineChannelDiscovery> ChannelAttachHost::channel() const
{
    const QString folder = supportDirectory_ ? supportDirectory_() : localagentfiles::supportDirectory();
    QFile file(QDir(folder).filePath(QString::fromLatin1(kDiscoveryFileName)));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // With exceptions off, malformed text, such as an empty or half-written file, gives a value
    // that is not an object and ends as "none" on the next line.
    const Json doc = Json::parse(file.readAll().toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    const auto port = doc.find("port");
    const auto token = doc.find("token");
    // Both types are checked before get is called, because get throws on a mismatch. A port
    // written as "8080" or 8080.5 makes the whole record unusable.
    if (port == doc.end() || !port->is_number_integer() || token == doc.end() || !token->is_string())
        return std::nullopt;
    // The port is range-checked at 64 bits before it is narrowed to int; otherwise 4294967376
    // could wrap round to 80 and look valid.
    const int64_t portValue = port->get<int64_t>();
    const QString tokenValue = QString::fromStdString(token->get<std::string>());
    if (portValue < 1 || portValue > 65535 || tokenValue.isEmpty()) return std::nullopt;
    return MachineChannelDiscovery{static_cast<int>(portValue), tokenValue};
}

QCoro::Task<ChannelAttachHost::Ping> ChannelAttachHost::ping(MachineChannelDiscovery discovery)
{
    // A GET of the token path passes the bearer check and then finds no verb (404): it proves
    // the channel and the token without asking for a token, which would activate an identity.
    HttpClientOptions options;
    // The request goes to the loopback address of this computer, so a configured proxy must not be
    // put in between.
    options.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    HttpClient client(options);
    HttpRequestOptions request =
        HttpRequestOptions::get(QStringLiteral("http://127.0.0.1:%1/v1/token").arg(discovery.port));
    request.headers.set("authorization", ("Bearer " + discovery.token).toUtf8());
    request.connectTimeoutMs = kPingConnectMs;
    request.receiveTimeoutMs = kPingAnswerMs;
    // The expected 404 has to come back as a response; treated as an error it would land in the
    // catch below and count as dead.
    request.acceptAnyStatus = true;
    request.followRedirects = false;
    try {
        const HttpClientResponse response = co_await client.send(std::move(request));
        // Only 401 speaks against the token. Any other status, even a 500, shows that something
        // answered and counts as alive.
        co_return response.status == 401 ? Ping::unauthorized : Ping::alive;
    } catch (const HttpError& error) {
        const HttpErrorKind kind = error.kind();
        // Timeouts are kept apart from other failures so that probeStaged can word them
        // differently; run reports both as not answering.
        if (kind == HttpErrorKind::connectTimeout || kind == HttpErrorKind::receiveTimeout ||
            kind == HttpErrorKind::sendTimeout)
            co_return Ping::timedOut;
        co_return Ping::dead;
    } catch (...) {
        co_return Ping::dead;
    }
}

QCoro::Task<HostProbe> ChannelAttachHost::probe() const
{
    return probeStaged([](const QString&) {});
}

QCoro::Task<HostProbe> ChannelAttachHost::probeStaged(std::function<void(const QString& version)> onVersion) const
{
    const std::optional<MachineChannelDiscovery> discovery = channel();
    if (!discovery)
        co_return HostProbe{HostProbeState::failed, std::nullopt,
                            QStringLiteral("machine channel is not listening (no discovery file) — is the machine "
                                           "channel enabled?")};
    // The version is a constant and needs no answer from the channel, so the caller hears it
    // before the ping, which can take many seconds.
    if (onVersion) onVersion(QString::fromLatin1(kProtocolVersion));
    const Ping answer = co_await ping(*discovery); // named: see platform/async/task.h
    switch (answer) {
    case Ping::alive:
        co_return HostProbe{HostProbeState::ready, QString::fromLatin1(kProtocolVersion), std::nullopt};
    case Ping::unauthorized:
        co_return HostProbe{HostProbeState::failed, std::nullopt, QString::fromUtf8(kStaleToken)};
    case Ping::timedOut:
        co_return HostProbe{HostProbeState::failed, std::nullopt,
                            QStringLiteral("machine channel accepted the connection on 127.0.0.1:%1 but did not "
                                           "answer within %2s")
                                .arg(discovery->port)
                                .arg(kPingAnswerMs / 1000)};
    case Ping::dead:
        break;
    }
    co_return HostProbe{HostProbeState::failed, std::nullopt, notAnswering(discovery->port)};
}

QCoro::Task<HostTurn> ChannelAttachHost::run(HostRunRequest request) const
{
    // A missing command and one of blanks alone both mean an attached service. The text is copied
    // out here, before the request is moved away on the next line.
    const QString command = request.runCommand.value_or(QString()).trimmed();
    if (!command.isEmpty()) co_return co_await runDeclaredCommand(std::move(request), command);
    if (request.conversationId.isEmpty())
        co_return attachFailure(HostTurnFailure::other,
                                QStringLiteral("conversationId required — this is an attach host, and without the "
                                               "conversation id there is no transcript to watch"));
    const std::optional<MachineChannelDiscovery> discovery = channel();
    if (!discovery) co_return attachFailure(HostTurnFailure::other, QString::fromLatin1(kNotListening));
    // The ping comes before the wait so that a dead channel or stale token fails at once instead
    // of using up the whole turn timeout.
    const Ping answer = co_await ping(*discovery);
    if (answer == Ping::unauthorized) co_return attachFailure(HostTurnFailure::other, QString::fromUtf8(kStaleToken));
    if (answer != Ping::alive) co_return attachFailure(HostTurnFailure::other, notAnswering(discovery->port));
    co_return co_await watchTranscript(std::move(request), *discovery);
}

QCoro::Task<HostTurn> ChannelAttachHost::watchTranscript(HostRunRequest request, MachineChannelDiscovery) const
{
    TranscriptStore store(request.workspaceRoot.isEmpty() ? request.cwd : request.workspaceRoot);
    // This baseline must be taken before the loop: whatever it contains counts as old, and only
    // ids missing from it can end the turn.
    const QSet<QString> before = co_await ownEntryIds(store, request.conversationId);
    // The flag is shared because the caller may keep the cancel callback longer than this
    // coroutine lives.
    auto cancelled = std::make_shared<bool>(false);
    if (request.onCancelable) request.onCancelable([cancelled] { *cancelled = true; });
    Clock& clock = Clock::current();
    const int64_t deadline = clock.nowMs() + request.timeout.count();
    while (!*cancelled) {
        // The deadline is tested between polls, so a turn can overrun by up to one interval. With
        // a 4000 ms timeout, polls fall at about 1500, 3000 and 4500 ms; a reply found at 4500
        // still counts, otherwise the turn then times out.
        if (clock.nowMs() >= deadline)
            co_return attachFailure(HostTurnFailure::timeout, "the service did not reply within " +
                                                                   wholeSeconds(request.timeout) +
                                                                   "s — is it running and connected?");
        co_await delay(kPollInterval.count(), clock);
        // Cancelling during the delay skips another transcript read. A cancelled turn leaves by
        // the same path as an answered one, with an empty HostTurn and no failure.
        if (*cancelled) break;
        const QSet<QString> now = co_await ownEntryIds(store, request.conversationId);
        // The difference is taken one way, so old entries that drop out of the budget are not
        // mistaken for a reply.
        if (!(now - before).isEmpty()) break;
    }
    // The reply is already in the conversation.
    co_return HostTurn{};
}

QCoro::Task<HostTurn> ChannelAttachHost::runDeclaredCommand(HostRunRequest request, QString command) const
{
    auto cancelled = std::make_shared<bool>(false);
    ChildRunOptions options;
    options.program = QStringLiteral("/bin/sh");
    // The command is handed to the shell as one string, so pipes, quotes and variables in it work
    // as they would in a script.
    options.arguments = {QStringLiteral("-c"), command};
    if (!request.cwd.isEmpty()) options.workdir = request.cwd;
    options.environment = declaredCommandEnvironment(request);
    options.stdinText = request.prompt;
    options.timeout = request.timeout;
    const auto onCancelable = request.onCancelable;
    options.onCancelable = [cancelled, onCancelable](std::function<void()> kill) {
        if (onCancelable) onCancelable([cancelled, kill] {
            *cancelled = true;
            kill();
        });
    };
    const ChildRunResult result = co_await runChild(std::move(options));
    if (result.startError)
        co_return attachFailure(HostTurnFailure::other, "declared run command failed to start: " + *result.startError);
    // This must precede the timeout and exit code checks, or a command killed by the user would be
    // reported as a failure.
    if (*cancelled) co_return HostTurn{};
    if (result.timedOut)
        co_return attachFailure(HostTurnFailure::timeout, "the declared command did not finish within " +
                                                              wholeSeconds(request.timeout) + "s");
    if (result.exitCode != 0) {
        const QString err = result.stderrText.trimmed();
        // Error output explains a failure best; standard output is the fallback for commands that
        // print their errors there.
        const QString output = err.isEmpty() ? result.stdoutText.trimmed() : err;
        QString detail = "declared command exited " + QString::number(result.exitCode);
        if (!output.isEmpty()) detail += ": " + condenseProcessOutput(output);
        co_return attachFailure(HostTurnFailure::other, detail);
    }
    HostTurn turn;
    const QString reply = result.stdoutText.trimmed();
    // A command that exits with 0 and prints nothing is still a successful turn, with the text
    // left at its default.
    if (!reply.isEmpty()) turn.text = reply;
    co_return turn;
}

QString condenseProcessOutput(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines.append(trimmed);
    }
    if (lines.isEmpty()) return QString();
    // Six lines stay whole. Seven become the first 2, "… (2 more lines)" and the last 3; the count
    // is 7 - 5, as five lines are kept.
    if (lines.size() > 6) {
        const int count = static_cast<int>(lines.size());
        QStringList shortened = lines.mid(0, 2);
        shortened.append(QStringLiteral("… (%1 more lines)").arg(count - 5));
        shortened.append(lines.mid(count - 3));
        lines = shortened;
    }
    QString joined = lines.join(u'\n');
    // The length is cut after the lines are shortened, since a few very long lines can still
    // exceed it; a cut text has 601 characters with its mark.
    if (joined.size() > 600) joined = joined.left(600) + QStringLiteral("…");
    return joined;
}
