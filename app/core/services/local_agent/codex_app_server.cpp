/*
 * Drives one agent turn through a child process that exchanges JSON-RPC messages, one per line.
 * The order is initialize, thread/start or thread/resume, then turn/start, after which
 * notifications are collected until the turn ends. One State is shared by run, the child's
 * handlers and the approval and interrupt coroutines; requests awaiting an answer sit in a map by
 * id. Completions are posted to the event loop, so run does not resume inside a handler. run
 * returns none when the session fails before turn/start, and a HostTurn after that; the finished
 * flag is not reset, so a State serves one turn.
 */
#include "app/core/services/local_agent/codex_app_server.h"

#include "app/core/services/local_agent/codex_host.h"
#include "app/core/services/local_agent/json_line_child.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QCoreApplication>
#include <QHash>
#include <QRegularExpression>

namespace {

const Logger kAppServerLog{"local_agent.codex_app_server"};

// Applies to each opening call separately, so initialize and the thread call together may take up
// to 60 seconds before the turn starts.
constexpr int64_t kAppServerOpenLimitMs = 30'000;
constexpr int64_t kAppServerInterruptLimitMs = 10'000;

// Queued delivery means fn runs on a later pass of the application's event loop even when the
// caller is on the same thread. It needs a living QCoreApplication.
void appServerPost(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// Empty text counts as absent, which lets callers chain fallbacks without testing for it.
std::optional<QString> appServerText(const Json& object, const char* key)
{
    if (!object.is_object()) return std::nullopt;
    const Json* v = json::find(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    QString text = json::toQString(v->get<std::string>());
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Returns a reference into the given object or to a shared empty one, so lookups can be nested
// without null tests. The result must not be kept longer than the object passed in.
const Json& appServerObject(const Json& object, const char* key)
{
    static const Json empty = Json::object();
    if (!object.is_object()) return empty;
    const Json* v = json::find(object, key);
    return v && v->is_object() ? *v : empty;
}

// "processId" and "cwd" as trimmed text, none when empty.
std::optional<QString> appServerNonEmptyString(const Json& item, const char* key)
{
    if (!item.is_object()) return std::nullopt;
    const Json* v = json::find(item, key);
    if (!v || v->is_null()) return std::nullopt;
    // A value that is not text is written out as JSON, so a numeric processId 4711 becomes "4711".
    QString text = v->is_string() ? json::toQString(v->get<std::string>()) : json::toQString(v->dump());
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

} // namespace

struct CodexAppServer::State {
    QString codexHome;
    QString executable;
    std::optional<QString> keepEnvVar;
    QStringList skills;

    std::shared_ptr<JsonLineChild> child;
    // Holds one entry for each request still waiting for its answer, keyed by the id from lastId;
    // the first id is 1.
    QHash<int64_t, Completer<std::optional<Json>>> pending;
    int64_t lastId = 0;
    // Item notifications in order of arrival. The same item can be in here more than once, for
    // instance as started and as completed, and buildTurn depends on the order.
    QList<Json> items;
    // The newest form of each item, where an approval request finds the item it refers to.
    QHash<QString, Json> itemsById;
    // Completes once, whatever ended the turn: a notification, an error answer, the child's exit
    // or the time limit.
    Completer<void> turnDone;
    std::optional<QString> failureText;
    std::optional<QString> threadId;
    bool interrupted = false;
    bool turnStarted = false;
    bool timedOut = false;
    // The id of the turn/start request. appServerOnLine treats its answer apart, because a good
    // answer does not end the turn.
    std::optional<int64_t> turnStartId;

    std::function<QCoro::Task<bool>(HostApprovalRequest)> onApproval;
    std::function<void(const HostActivity&)> onActivity;
    std::function<void(std::function<void()>)> onCancelable;

    bool finished = false;

    // Completed on a later turn of the loop, never inside the child's own handlers.
    void finishTurn(std::optional<QString> failure)
    {
        // The first cause wins: a child that exits after turn/completed cannot replace the outcome
        // already stored.
        if (finished) return;
        finished = true;
        failureText = std::move(failure);
        // The lambda holds a copy of the completer, so the State may be gone by the time it runs.
        appServerPost([done = turnDone]() mutable { done.complete(); });
    }
};

namespace {

using AppServerState = CodexAppServer::State;

// False when there is no child, as after dispose, or when the write fails.
bool appServerWrite(AppServerState& s, const Json& message)
{
    return s.child && s.child->writeLine(QByteArray::fromStdString(message.dump()));
}

// The id is returned as the JSON value that came in, so text and numeric ids both work.
void appServerRespond(AppServerState& s, const Json& id, Json result)
{
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["result"] = std::move(result);
    appServerWrite(s, message);
}

// Sends a request; the id it used, none when it could not be written.
std::optional<int64_t> appServerSend(AppServerState& s, const QString& method, Json params)
{
    if (!s.child || !s.child->running()) return std::nullopt;
    const int64_t id = ++s.lastId;
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["method"] = method.toStdString();
    message["params"] = std::move(params);
    // Registered before the write, so an answer always finds its entry; a failed write takes it
    // out again.
    s.pending.insert(id, Completer<std::optional<Json>>());
    if (!appServerWrite(s, message)) {
        s.pending.remove(id);
        return std::nullopt;
    }
    return id;
}

// None means the request was not sent, the limit passed or the child exited. An error answer is
// still a message and is returned as one, so the caller has to look inside it.
Task<std::optional<Json>> appServerCall(std::shared_ptr<AppServerState> s, QString method, Json params, int64_t limitMs)
{
    const std::optional<int64_t> id = appServerSend(*s, method, std::move(params));
    if (!id) co_return std::nullopt;
    // A copy, since dispose can clear the map while this coroutine waits.
    Completer<std::optional<Json>> pending = s->pending.value(*id);
    TimerHandle limit = Clock::current().schedule(limitMs, [pending]() mutable {
        appServerPost([pending]() mutable { pending.complete(std::nullopt); });
    });
    std::optional<Json> response = co_await pending.future();
    // Removed however the wait ended. An answer that comes after the limit finds no entry and is
    // ignored.
    s->pending.remove(*id);
    co_return response;
}

Task<void> appServerAnswerApproval(std::shared_ptr<AppServerState> s, Json id, QString method, Json params)
{
    const Json* item = nullptr;
    // Holds the copy of the stored item that the pointer above refers to; it must live as long as
    // that pointer is used.
    Json filed;
    if (const std::optional<QString> itemId = appServerText(params, "itemId"); itemId && s->itemsById.contains(*itemId)) {
        filed = s->itemsById.value(*itemId);
        item = &filed;
    }
    // Refusal is the default: without a handler, or when the handler throws, the request is
    // declined.
    bool approved = false;
    if (s->onApproval) {
        try {
            HostApprovalRequest request = CodexAppServer::approvalRequestOf(method, params, item);
            approved = co_await s->onApproval(std::move(request));
        } catch (const std::exception& e) {
            kAppServerLog.w("approval failed", errorText(e));
            approved = false;
        }
    }
    // The server waits for an answer, so one is sent on every path. If the session was disposed in
    // the meantime, the write does nothing.
    appServerRespond(*s, id, CodexAppServer::approvalResultFor(method, params, approved));
}

void appServerOnNotification(const std::shared_ptr<AppServerState>& s, const QString& method, const Json& params)
{
    if (method == "item" || method.startsWith("item/")) {
        const Json* item = json::find(params, "item");
        if (!item || !item->is_object()) return;
        // Recorded even when nobody listens for activities, because the reply and the approval
        // details are read from these lists.
        s->items.append(*item);
        if (auto id = appServerText(*item, "id")) s->itemsById.insert(*id, *item);
        if (s->onActivity)
            if (auto activity = CodexAppServer::activityOf(method, *item)) {
                try {
                    s->onActivity(*activity);
                } catch (const std::exception& e) {
                    kAppServerLog.w("activity callback failed", errorText(e));
                }
            }
        return;
    }
    if (method == "turn/started") {
        const std::optional<QString> turnId = appServerText(appServerObject(params, "turn"), "id");
        if (!turnId || !s->threadId || !s->onCancelable) return;
        // Moved out and cleared, so a second turn/started does not register another cancel
        // handler. The handler is offered only now because an interrupt needs the turn's id.
        auto onCancelable = std::move(s->onCancelable);
        s->onCancelable = nullptr;
        // The caller may keep the handler after the turn; with a weak reference it does not keep
        // the State alive and does nothing once that is gone.
        std::weak_ptr<AppServerState> weak = s;
        onCancelable([weak, threadId = *s->threadId, turnId = *turnId] {
            auto locked = weak.lock();
            if (!locked || locked->interrupted) return;
            // Set before sending, so repeated cancels produce one interrupt request.
            locked->interrupted = true;
            Json interrupt = Json::object();
            interrupt["threadId"] = threadId.toStdString();
            interrupt["turnId"] = turnId.toStdString();
            // The answer to the interrupt is not used. The turn ends through its own notification,
            // whose status "interrupted" describeTurnFailure turns into the failure text.
            fireAndForget("codex.turn_interrupt",
                          [](std::shared_ptr<AppServerState> st, Json p) -> Task<void> {
                              co_await appServerCall(st, "turn/interrupt", std::move(p), kAppServerInterruptLimitMs);
                          }(locked, std::move(interrupt)));
        });
        return;
    }
    if (method == "turn/completed" || method == "turn/failed")
        s->finishTurn(CodexAppServer::describeTurnFailure(params, method == "turn/failed"));
}

// Sorts messages by two fields: a method without an id is a notification, a method with an id is a
// request from the server, and an id without a method answers one of our requests. Lines that are
// not JSON objects are skipped.
void appServerOnLine(const std::shared_ptr<AppServerState>& s, const QString& line)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(u'{')) return;
    std::optional<Json> message = json::tryParse(trimmed.toStdString());
    if (!message || !message->is_object()) return;
    const Json* methodValue = json::find(*message, "method");
    const Json* id = json::find(*message, "id");
    const bool hasId = id && !id->is_null();
    if (methodValue && methodValue->is_string()) {
        const QString method = json::toQString(methodValue->get<std::string>());
        const Json* paramsValue = json::find(*message, "params");
        const Json params = paramsValue && paramsValue->is_object() ? *paramsValue : Json::object();
        if (!hasId) {
            appServerOnNotification(s, method, params);
            return;
        }
        if (!CodexAppServer::isApprovalMethod(method)) {
            // A request of an unknown kind gets an empty result, so the server is not left waiting
            // for an answer.
            appServerRespond(*s, *id, Json::object());
            return;
        }
        // Not awaited: the decision may take long, and further lines must be handled meanwhile.
        // The coroutine gets its own copies of id and params.
        fireAndForget("codex.approval", appServerAnswerApproval(s, *id, method, params));
        return;
    }
    if (!hasId || !id->is_number_integer()) return;
    const int64_t responseId = id->get<int64_t>();
    if (s->turnStartId && responseId == *s->turnStartId) {
        // An error answer to the turn ends it at once: no turn will follow.
        const Json* error = json::find(*message, "error");
        if (error && !error->is_null()) {
            std::optional<QString> text = appServerText(*error, "message");
            s->finishTurn(text ? *text : QString("turn/start failed"));
        }
        // No coroutine waits on this entry, so it is dropped without being completed. A good
        // answer leaves the turn running until a notification ends it.
        s->pending.remove(responseId);
        return;
    }
    auto it = s->pending.find(responseId);
    if (it == s->pending.end()) return;
    Completer<std::optional<Json>> pending = *it;
    // Posted rather than completed here, because the waiting coroutine could go on to dispose of
    // the child whose handler is running now.
    appServerPost([pending, m = std::move(*message)]() mutable { pending.complete(std::move(m)); });
}

void appServerOnExit(const std::shared_ptr<AppServerState>& s, int exitCode)
{
    // Every waiting call is released with none, so it ends now and not at its time limit.
    for (auto it = s->pending.begin(); it != s->pending.end(); ++it) {
        Completer<std::optional<Json>> pending = *it;
        appServerPost([pending]() mutable { pending.complete(std::nullopt); });
    }
    // Before turn/start, run notices the exit through the none of its pending call. Afterwards
    // this is what ends the turn, unless it has finished already.
    if (s->turnStarted) s->finishTurn(QString("codex app-server exited with code %1").arg(exitCode));
}

} // namespace

CodexAppServer::CodexAppServer(QString codexHome, QString executable, std::optional<QString> keepEnvVar, QStringList skills)
    : state_(std::make_shared<State>())
{
    state_->codexHome = std::move(codexHome);
    state_->executable = std::move(executable);
    state_->keepEnvVar = std::move(keepEnvVar);
    state_->skills = std::move(skills);
}

CodexAppServer::~CodexAppServer()
{
    dispose();
}

void CodexAppServer::dispose()
{
    // Makes a second call harmless: run disposes at its end and the destructor disposes again.
    if (!state_->child) return;
    std::shared_ptr<JsonLineChild> child = std::move(state_->child);
    state_->child = nullptr;
    // The handlers are detached before the kill, so the exit caused here is not reported as a
    // failed turn.
    child->onLine = nullptr;
    child->onExit = nullptr;
    child->onErrorLine = nullptr;
    child->kill();
    state_->pending.clear();
    // Destroyed on a later turn of the loop: this may run inside one of its own handlers.
    appServerPost([child] {});
}

// The overrides and the tool surface arguments come before the subcommand name.
QStringList CodexAppServer::launchArgs(const HostRunRequest& request)
{
    QStringList args = CodexHost::overrideArgs(request.reasoningEffort, request.model);
    args << CodexHost::toolSurfaceArgs(request.toolSurface);
    args << "app-server";
    return args;
}

QString CodexAppServer::composeInput(const HostRunRequest& request, const QStringList& skills)
{
    return CodexHost::composeStdin(request.prompt, skills, request.systemPromptAppend);
}

std::pair<QString, Json> CodexAppServer::threadOpen(const HostRunRequest& request)
{
    Json params = Json::object();
    // An empty id counts as none and opens a new thread. Resuming sends only the id; folder,
    // sandbox and the other settings go out only with a new thread.
    if (request.resumeSessionId && !request.resumeSessionId->isEmpty()) {
        params["threadId"] = request.resumeSessionId->toStdString();
        return {"thread/resume", params};
    }
    params["cwd"] = request.cwd.toStdString();
    params["sandbox"] = "workspace-write";
    params["ephemeral"] = false;
    params["skipGitRepoCheck"] = true;
    return {"thread/start", params};
}

// Reads both {"result":{"threadId":"t1"}} and {"result":{"thread":{"id":"t1"}}} as t1. An error
// answer has no result and so gives none, which ends the opening.
std::optional<QString> CodexAppServer::threadIdOf(const Json& response)
{
    const Json& result = appServerObject(response, "result");
    if (auto id = appServerText(result, "threadId")) return id;
    return appServerText(appServerObject(result, "thread"), "id");
}

// None means the turn did not fail. When a turn object is present its status decides, whatever the
// method was; the failed flag counts only without one.
std::optional<QString> CodexAppServer::describeTurnFailure(const Json& params, bool failed)
{
    const Json* turn = json::find(params, "turn");
    if (turn && turn->is_object()) {
        const std::optional<QString> status = appServerText(*turn, "status");
        if (status == std::optional<QString>("interrupted")) return QString("interrupted by owner");
        // A status such as "completed", or no status at all, is not a failure.
        if (status != std::optional<QString>("failed")) return std::nullopt;
        if (auto m = appServerText(appServerObject(*turn, "error"), "message")) return m;
        return QString("the turn failed");
    }
    if (!failed) return std::nullopt;
    if (auto m = appServerText(appServerObject(params, "error"), "message")) return m;
    return QString("the turn failed");
}

// Takes the last agent message with text as the reply, so a completed item replaces its earlier
// started form. Messages with a phase other than final_answer are passed over; those without a
// phase count.
HostTurn CodexAppServer::buildTurn(const std::optional<QString>& failure, const QList<Json>& items,
                                   const std::optional<QString>& threadId)
{
    std::optional<QString> reply;
    for (const Json& item : items) {
        const std::optional<QString> type = appServerText(item, "type");
        if (type != std::optional<QString>("agentMessage") && type != std::optional<QString>("agent_message")) continue;
        const Json* phase = json::find(item, "phase");
        if (phase && phase->is_string() && phase->get<std::string>() != "final_answer") continue;
        if (auto text = appServerText(item, "text")) reply = text;
    }
    // A reply outranks a failure: if the turn was interrupted after a final message, that message
    // is returned and the failure text is dropped.
    if (reply) return HostTurn{reply, threadId, {}, {}, {}};
    // A turn that ended without a failure but also without a message is still reported as failed,
    // with no detail text.
    return HostTurn{{}, threadId, HostTurnFailure::other, failure, {}};
}

// Finds the commands inside a shell wrapper. With command "bash -lc 'ls -l'" and one action whose
// command is "ls -l", the result is "ls -l"; several actions are joined by line breaks.
std::optional<QString> CodexAppServer::innerCommandOf(const Json& source)
{
    const Json* actions = json::find(source, "commandActions");
    if (!actions || !actions->is_array() || actions->empty()) return std::nullopt;
    QStringList commands;
    for (const Json& action : *actions) {
        const std::optional<QString> command = appServerText(action, "command");
        if (command && !command->trimmed().isEmpty()) commands.append(command->trimmed());
    }
    if (commands.isEmpty()) return std::nullopt;
    const Json* whole = json::find(source, "command");
    const QString full = whole && whole->is_string() ? json::toQString(whole->get<std::string>()) : QString();
    // Each part must occur literally in the full command, so the shortened text shows nothing that
    // is not in the command itself. One mismatch discards them all, and the caller has to fall
    // back.
    for (const QString& command : commands)
        if (!full.contains(command)) return std::nullopt;
    return commands.join(u'\n');
}

std::optional<HostActivity> CodexAppServer::activityOf(const QString& method, const Json& item)
{
    if (appServerText(item, "type") != std::optional<QString>("commandExecution")) return std::nullopt;
    const std::optional<QString> id = appServerText(item, "id");
    if (!id) return std::nullopt;
    HostActivity a;
    a.id = *id;
    if (method.endsWith("/completed")) {
        a.phase = HostActivityPhase::completed;
        const Json* code = json::find(item, "exitCode");
        // Exit code 0 gives false and any other gives true. Without a code the flag stays unset.
        if (code && code->is_number_integer()) a.isError = code->get<int64_t>() != 0;
        return a;
    }
    if (!method.endsWith("/started")) return std::nullopt;
    std::optional<QString> command = innerCommandOf(item);
    if (!command)
        if (auto literal = appServerText(item, "command"); literal && !literal->trimmed().isEmpty()) command = literal->trimmed();
    // A start without a command is not reported, though the completion of the same item still can
    // be.
    if (!command) return std::nullopt;
    a.phase = HostActivityPhase::started;
    a.command = command;
    a.processId = appServerNonEmptyString(item, "processId");
    a.cwd = appServerNonEmptyString(item, "cwd");
    if (const Json* actions = json::find(item, "commandActions"); actions && actions->is_array())
        for (const Json& action : *actions) {
            const std::optional<QString> kind = appServerText(action, "type");
            // The first action with a known kind names the whole command; "unknown" and blank
            // kinds are passed over.
            if (kind && !kind->trimmed().isEmpty() && kind->trimmed() != "unknown") {
                a.kind = kind->trimmed();
                break;
            }
        }
    return a;
}

bool CodexAppServer::isApprovalMethod(const QString& method)
{
    // The suffix also catches approval kinds that are not handled by name. They reach the owner as
    // a general question instead of getting the empty answer meant for other requests.
    return method == "mcpServer/elicitation/request" || method.endsWith("/requestApproval");
}

// The paths are read from the item reported earlier, not from the approval request. Without that
// item the list is empty and the summary names no file.
QStringList CodexAppServer::changedPathsOf(const Json* item)
{
    QStringList paths;
    if (!item) return paths;
    const Json* changes = json::find(*item, "changes");
    if (!changes || !changes->is_array()) return paths;
    for (const Json& change : *changes)
        if (auto path = appServerText(change, "path"); path && !path->trimmed().isEmpty()) paths.append(path->trimmed());
    return paths;
}

// Prefers the first word of the rule the server proposes. Otherwise it takes the first word of the
// first inner command: "git status" followed by "ls" gives "git". None when the inner commands
// cannot be determined.
std::optional<QString> CodexAppServer::commandHeadOf(const Json& params)
{
    const Json* amendment = json::find(params, "proposedExecpolicyAmendment");
    if (amendment && amendment->is_array() && !amendment->empty() && amendment->front().is_string()) {
        const QString head = json::toQString(amendment->front().get<std::string>()).trimmed();
        if (!head.isEmpty()) return head;
    }
    const std::optional<QString> inner = innerCommandOf(params);
    if (!inner) return std::nullopt;
    const QStringList words = inner->section(u'\n', 0, 0).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    if (words.isEmpty()) return std::nullopt;
    return words.first();
}

// Translates a server request into the kind, summary and details shown to the owner. The item may
// be null; only the file kinds use it.
HostApprovalRequest CodexAppServer::approvalRequestOf(const QString& method, const Json& params, const Json* item)
{
    const AppLocalizations& l10n = appL10n();
    HostApprovalRequest request;
    request.details = Json::object();
    if (method == "mcpServer/elicitation/request") {
        const Json& meta = appServerObject(params, "_meta");
        request.kind = appServerText(meta, "tool_name").value_or(QString("elicitation"));
        if (auto message = appServerText(params, "message")) {
            request.summary = *message;
        } else {
            // Without a message the question names the connector, then the server, then "this
            // tool".
            QString subject = appServerText(meta, "connector_name").value_or(QString());
            if (subject.isEmpty()) subject = appServerText(params, "serverName").value_or(QString("this tool"));
            request.summary = "Allow " + subject + "?";
        }
        if (const Json* origin = json::find(meta, "origin")) request.details["origin"] = *origin;
        if (const Json* connector = json::find(meta, "connector_name")) request.details["connector"] = *connector;
        return request;
    }
    if (method == "item/fileChange/requestApproval" || method == "item/permissions/requestApproval") {
        request.kind = method == "item/fileChange/requestApproval" ? "file_change" : "file_permissions";
        const QStringList paths = changedPathsOf(item);
        request.summary = paths.isEmpty() ? l10n.localAgentApprovalFileOutsideWorkdir()
                                          : l10n.localAgentApprovalFilePaths(paths.join(u'\n'));
        if (!paths.isEmpty()) request.details["paths"] = paths.join(u'\n').toStdString();
        if (const Json* cwd = json::find(params, "cwd")) request.details["cwd"] = *cwd;
        return request;
    }
    if (method == "item/commandExecution/requestApproval") {
        request.kind = "shell_command";
        std::optional<QString> command = appServerText(params, "command");
        if (!command) command = appServerText(params, "commandLine");
        request.summary = command ? l10n.localAgentApprovalCommand(*command) : l10n.localAgentApprovalCommandBare();
        if (command) request.details["command"] = command->toStdString();
        // The "command" entry and the summary keep the full command; the shortened form and its
        // head are extra details, present only when they could be derived.
        if (auto display = innerCommandOf(params)) request.details["command_display"] = display->toStdString();
        if (auto head = commandHeadOf(params)) request.details["command_head"] = head->toStdString();
        if (const Json* cwd = json::find(params, "cwd")) request.details["cwd"] = *cwd;
        return request;
    }
    request.kind = "host_approval";
    request.summary = l10n.localAgentApprovalGeneric(method);
    request.details["method"] = method.toStdString();
    return request;
}

// Each family of requests expects its own form of answer: an action for elicitations, a set of
// permissions for file permissions, and a decision for the rest. The method must be the one the
// request came with.
Json CodexAppServer::approvalResultFor(const QString& method, const Json& params, bool approved)
{
    Json result = Json::object();
    if (method == "mcpServer/elicitation/request") {
        result["action"] = approved ? "accept" : "decline";
        if (approved) result["content"] = Json::object();
        return result;
    }
    if (method == "item/permissions/requestApproval") {
        result["scope"] = "turn";
        // Approval grants just the permissions that were asked for, and the scope limits them to
        // this turn. A refusal is an empty set, as this form has no word for declining.
        result["permissions"] = approved ? appServerObject(params, "permissions") : Json::object();
        return result;
    }
    result["decision"] = approved ? "accept" : "decline";
    return result;
}

Task<std::optional<HostTurn>> CodexAppServer::run(HostRunRequest request)
{
    std::shared_ptr<State> s = state_;
    try {
        s->onActivity = request.onActivity;
        JsonLineChild::Options options;
        options.program = s->executable;
        options.arguments = launchArgs(request);
        options.workdir = request.cwd;
        std::optional<QString> token;
        if (request.toolSurface) token = request.toolSurface->token;
        const std::optional<QString> keep = s->keepEnvVar;
        const std::optional<QString> home = s->codexHome;
        options.environment = co_await CodexHost::childEnv(keep, token, home);
        s->child = std::make_shared<JsonLineChild>();
        // The State owns the child and the child owns these handlers; a strong reference would
        // form a cycle and neither would be freed. They are set before start, so no early line or
        // exit is missed.
        std::weak_ptr<State> weak = s;
        s->child->onLine = [weak](const QString& line) {
            if (auto locked = weak.lock()) appServerOnLine(locked, line);
        };
        s->child->onExit = [weak](int code) {
            if (auto locked = weak.lock()) appServerOnExit(locked, code);
        };
        if (std::optional<QString> error = co_await s->child->start(options)) {
            kAppServerLog.w("app server did not start", error->toStdString());
            dispose();
            co_return std::nullopt;
        }

        Json clientInfo = Json::object();
        clientInfo["name"] = "halvorn";
        clientInfo["version"] = "1";
        clientInfo["title"] = "Halvorn";
        Json init = Json::object();
        init["clientInfo"] = clientInfo;
        init["capabilities"] = Json::object({{"mcpServerOpenaiFormElicitation", true}});
        const auto initialised = co_await appServerCall(s, "initialize", init, kAppServerOpenLimitMs); // named: see platform/async/task.h
        // None tells the caller that no turn was begun. The same holds for a failed start and a
        // thread without an id.
        if (!initialised) {
            dispose();
            co_return std::nullopt;
        }
        auto [openMethod, openParams] = threadOpen(request);
        const std::optional<Json> opened = co_await appServerCall(s, openMethod, openParams, kAppServerOpenLimitMs);
        const std::optional<QString> threadId = opened ? threadIdOf(*opened) : std::nullopt;
        if (!threadId) {
            dispose();
            co_return std::nullopt;
        }
        s->threadId = threadId;
        s->onCancelable = request.onCancelable;

        Json input = Json::object();
        input["type"] = "text";
        input["text"] = composeInput(request, s->skills).toStdString();
        Json turnParams = Json::object();
        turnParams["threadId"] = threadId->toStdString();
        turnParams["input"] = Json::array({input});
        s->onApproval = request.onApproval;
        // Set before the request is written: from here on the turn may have begun, so failures
        // must come back as a HostTurn and no longer as none.
        s->turnStarted = true;
        s->turnStartId = appServerSend(*s, "turn/start", turnParams);
        // Ends the turn through the usual way, so the wait below returns at once with this failure
        // text.
        if (!s->turnStartId) s->finishTurn(QString("codex app-server: the turn could not be sent"));

        {
            Completer<void> done = s->turnDone;
            std::weak_ptr<State> watched = s;
            // The limit counts from the sending of the turn; the time spent on opening is not
            // included.
            TimerHandle limit = Clock::current().schedule(request.timeout.count(), [watched] {
                auto locked = watched.lock();
                if (!locked || locked->finished) return;
                // Marked before finishTurn, as the result below then becomes a time-out without
                // calling buildTurn. A message that had already arrived is not returned in that
                // case.
                locked->timedOut = true;
                locked->finishTurn(std::nullopt);
            });
            co_await done.future();
        }
        HostTurn turn = s->timedOut ? HostTurn{{}, threadId, HostTurnFailure::timeout, {}, {}}
                                 : buildTurn(s->failureText, s->items, threadId);
        dispose();
        co_return turn;
    } catch (const std::exception& e) {
        kAppServerLog.w("app-server session failed", errorText(e));
        const bool started = s->turnStarted;
        dispose();
        // The same split as above: an exception after the turn was started is a failed turn with
        // its thread id, so the thread can be resumed; an earlier one is none.
        if (started) co_return HostTurn{{}, s->threadId, HostTurnFailure::other, QString::fromUtf8(e.what()), {}};
        co_return std::nullopt;
    }
}
