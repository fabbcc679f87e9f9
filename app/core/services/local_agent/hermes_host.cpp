/*
 * Runs agent turns and health checks by exchanging JSON-RPC 2.0 messages, one per line, with a
 * child process. The host picks the executable and the profile home, the client starts a fresh
 * session object for each turn or handshake, and the session opens the conversation, sends the
 * prompt and gathers the streamed text. Requests wait in a table by id until a reply line, the
 * child's exit or disposal completes them. A timer and the driven coroutine race for one outcome,
 * after which the session is disposed. Failures inside a turn travel back as values.
 */
#include "app/core/services/local_agent/hermes_host.h"

#include "app/core/services/local_agent/json_line_child.h"
#include "app/core/services/local_agent/local_agent_process.h"
#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace {

const Logger kHermesLog{"local_agent.hermes"};

constexpr qsizetype kHermesRingLimit = 40;
constexpr int64_t kHermesHandshakeLimitMs = 45'000;

// Queues the function on the application object's event loop. Completions go through here so that
// a waiting coroutine is not resumed in the middle of onLine or of a loop over the pending table.
void hermesPost(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// Absent for a non-object, a missing key or a value that is not a string. An empty string counts
// as present, so callers that need content test for it themselves.
std::optional<QString> hermesText(const Json& object, const char* key)
{
    if (!object.is_object()) return std::nullopt;
    const Json* v = json::find(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return json::toQString(v->get<std::string>());
}

// The result refers either into the given object or to a shared static empty one, so the argument
// must outlive the use of the result. Because the fallback is itself an object, lookups can be
// nested without checks.
const Json& hermesObject(const Json& object, const char* key)
{
    static const Json empty = Json::object();
    if (!object.is_object()) return empty;
    const Json* v = json::find(object, key);
    return v && v->is_object() ? *v : empty;
}

// One adapter process for one turn or handshake.
struct AcpSession : std::enable_shared_from_this<AcpSession> {
    QString executable;
    QString hermesHome;
    QString workdir;
    AcpTurnCallbacks callbacks;
    std::shared_ptr<JsonLineChild> child;
    // Requests sent but not yet answered, by id. An entry leaves the table before or along with
    // the posting of its completion, so each is completed once.
    QHash<int64_t, Completer<Json>> pending;
    // Text of the agent's message chunks since the prompt was sent; run empties it just before
    // that.
    QString reply;
    // Recent error-stream lines of the adapter mixed with the client's own notes; their tail
    // explains an exit in exitError.
    QStringList ring;
    int64_t nextId = 0;
    bool disposed = false;
    std::optional<QString> sessionId;
    // Keeps repeated cancel calls from sending the message twice.
    bool cancelSent = false;
    std::optional<int> exitCode; // set once the adapter has exited

    // Absent rather than empty, so a result can tell no text from some text.
    std::optional<QString> textSoFar() const { return reply.isEmpty() ? std::nullopt : std::optional<QString>(reply); }

    // An unbounded note is added without trimming, and the next bounded one cuts the list back: 40
    // lines plus one unbounded note make 41, another bounded line makes 42, and the two oldest
    // then go.
    void note(const QString& line, bool bounded)
    {
        ring.append(line);
        if (bounded)
            while (ring.size() > kHermesRingLimit) ring.removeFirst();
    }

    // Reports no failure to the caller, it just leaves a note. A request whose write failed
    // therefore stays pending until the child exits, or the turn's timer leads to dispose.
    void send(const QString& method, const Json& message)
    {
        if (disposed || !child) {
            note("[client] send after dispose: " + method, false);
            return;
        }
        if (!child->writeLine(QByteArray::fromStdString(message.dump()))) note("[client] stdin write failed: " + method, false);
    }

    // Sends one request and waits for the whole response message, error member included; callers
    // look for the error themselves. The parameters are taken by value because the coroutine
    // outlives the call expression.
    Task<Json> request(QString method, Json params)
    {
        const int64_t id = ++nextId;
        Completer<Json> done;
        // Nothing answers a request written after the adapter exited: it fails at once.
        if (exitCode) {
            // The count is 1 because onExit has already emptied the table, which leaves this
            // request as the one waiting.
            hermesPost([done, error = exitError(*exitCode, 1)]() mutable { done.complete(error); });
            co_return co_await done.future();
        }
        // Registered before the write, so that onLine finds the entry however soon the reply
        // comes.
        pending.insert(id, done);
        Json message = Json::object();
        message["jsonrpc"] = "2.0";
        message["id"] = id;
        message["method"] = method.toStdString();
        message["params"] = std::move(params);
        send(method, message);
        Json response = co_await done.future();
        co_return response;
    }

    // Answers a request made by the adapter. The id is sent back exactly as received, since it may
    // be a string as well as a number, and the member is either "result" or "error".
    void answer(const Json& id, Json body, const char* member)
    {
        Json message = Json::object();
        message["jsonrpc"] = "2.0";
        message["id"] = id;
        message[member] = std::move(body);
        send("response", message);
    }

    // Absent means the response carries no error, and the turn goes on. Errors made up by
    // exitError and dispose pass through here too: an adapter that exits with 1 while one request
    // waits gives "ACP error -1: hermes-acp exited with 1 (waiting on 1 request(s))", followed by
    // the tail of the ring.
    std::optional<AcpTurnResult> classify(const Json& response) const
    {
        const Json* error = json::find(response, "error");
        if (!error || error->is_null()) return std::nullopt;
        AcpTurnResult failed;
        failed.sessionId = sessionId;
        if (!error->is_object()) {
            failed.failure = AcpFailure::other;
            failed.detail = json::toQString(error->dump());
            return failed;
        }
        const Json* code = json::find(*error, "code");
        const QString message = hermesText(*error, "message").value_or(QString("ACP error"));
        // This one code becomes authRequired, which turnOf reports as not logged in. The integer
        // test comes first so that a code of another type falls through to the general failure.
        if (code && code->is_number_integer() && code->get<int64_t>() == -32000) {
            failed.failure = AcpFailure::authRequired;
            failed.detail = message;
            return failed;
        }
        failed.failure = AcpFailure::other;
        failed.text = textSoFar();
        failed.detail = "ACP error " + (code ? json::toQString(code->dump()) : QString("null")) + ": " + message;
        return failed;
    }

    void reportActivity(const Json& update, bool started)
    {
        if (!callbacks.onActivity) return;
        // The id is what lets a listener pair the completion with its start, so an update without
        // one is dropped.
        const std::optional<QString> id = hermesText(update, "toolCallId");
        if (!id || id->isEmpty()) return;
        HostActivity a;
        a.id = *id;
        if (started) {
            a.phase = HostActivityPhase::started;
            const Json* raw = json::find(update, "rawInput");
            if (raw && raw->is_object()) a.command = hermesText(*raw, "command");
            a.cwd = workdir;
            a.kind = hermesText(update, "kind");
        } else {
            a.phase = HostActivityPhase::completed;
            // The completion carries just the id, the phase and the error flag; command, folder
            // and kind were given at the start.
            a.isError = hermesText(update, "status") == std::optional<QString>("failed");
        }
        // The callback runs inside the handling of an input line, so its exception is logged here
        // and the turn goes on.
        try {
            callbacks.onActivity(a);
        } catch (const std::exception& e) {
            kHermesLog.w("activity callback failed", errorText(e));
        }
    }

    void onNotification(const QString& method, const Json& params)
    {
        if (method != "session/update") return;
        const Json* update = json::find(params, "update");
        if (!update || !update->is_object()) return;
        const QString kind = hermesText(*update, "sessionUpdate").value_or(QString());
        if (kind == "agent_message_chunk") {
            const Json& content = hermesObject(*update, "content");
            // Chunks are pieces of one message and are joined without a separator. Content of a
            // type other than text is skipped.
            if (hermesText(content, "type") == std::optional<QString>("text")) reply += hermesText(content, "text").value_or(QString());
        } else if (kind == "tool_call") {
            reportActivity(*update, true);
        } else if (kind == "tool_call_update") {
            // Progress updates with any other status are ignored, so a call is reported as
            // completed when it has really ended.
            const std::optional<QString> status = hermesText(*update, "status");
            if (status == std::optional<QString>("completed") || status == std::optional<QString>("failed"))
                reportActivity(*update, false);
        }
    }

    // Static, with the session passed as a shared pointer, so the session stays alive while the
    // owner decides. The id and parameters are copies because the message they came from is gone
    // once onLine returns.
    static Task<void> answerPermission(std::shared_ptr<AcpSession> self, Json id, Json params)
    {
        const Json& toolCall = hermesObject(params, "toolCall");
        const QString title = hermesText(toolCall, "title").value_or(QString());
        // Refusal is the starting point: without an approval callback, or when it throws, the
        // answer is a rejection.
        bool approved = false;
        if (self->callbacks.onApproval) {
            HostApprovalRequest request;
            request.kind = title.isEmpty() ? QString("command") : title;
            request.summary = title;
            request.details = hermesObject(toolCall, "rawInput");
            try {
                approved = co_await self->callbacks.onApproval(request);
            } catch (const std::exception& e) {
                kHermesLog.w("approval failed", errorText(e));
                approved = false;
            }
        }
        std::optional<QString> chosen;
        std::optional<QString> firstConsidered;
        const Json* options = json::find(params, "options");
        if (options && options->is_array())
            for (const Json& option : *options) {
                const std::optional<QString> optionId = hermesText(option, "optionId");
                if (!optionId) continue;
                const QString kind = hermesText(option, "kind").value_or(QString());
                // Keeps the options that agree with the decision; one without a kind counts as a
                // rejection. If approved with "allow_always" listed before "allow_once", the first
                // is remembered but the second is chosen, because a "_once" option grants no more
                // than this call.
                if (kind.startsWith("allow") != approved) continue;
                if (!firstConsidered) firstConsidered = optionId;
                if (kind.endsWith("_once")) {
                    chosen = optionId;
                    break;
                }
            }
        if (!chosen) chosen = firstConsidered;
        Json outcome = Json::object();
        if (chosen) {
            outcome["outcome"] = "selected";
            outcome["optionId"] = chosen->toStdString();
        } else {
            // Used when no option fits the decision, so the adapter still gets an answer and does
            // not wait on.
            outcome["outcome"] = "cancelled";
        }
        self->answer(id, Json::object({{"outcome", outcome}}), "result");
    }

    // Sorts a line by its members: an id without a method is a reply to one of our requests, a
    // method without an id is a notification, and both together are a request from the adapter.
    // Blank lines and lines that are not JSON objects are dropped, so stray output does no harm to
    // the exchange.
    void onLine(const QString& line)
    {
        if (line.trimmed().isEmpty()) return;
        std::optional<Json> message = json::tryParse(line.trimmed().toStdString());
        if (!message || !message->is_object()) return;
        const Json* id = json::find(*message, "id");
        const bool hasId = id && !id->is_null();
        const Json* method = json::find(*message, "method");
        const bool hasMethod = method && method->is_string();
        if (hasId && !hasMethod) {
            if (!id->is_number_integer()) return;
            auto it = pending.find(id->get<int64_t>());
            if (it == pending.end()) return;
            Completer<Json> done = *it;
            // Erased before the completion is posted, so a second reply with the same id finds
            // nothing and is ignored.
            pending.erase(it);
            hermesPost([done, m = std::move(*message)]() mutable { done.complete(std::move(m)); });
            return;
        }
        if (!hasMethod) return;
        const QString name = json::toQString(method->get<std::string>());
        const Json* paramsValue = json::find(*message, "params");
        const Json params = paramsValue && paramsValue->is_object() ? *paramsValue : Json::object();
        if (!hasId) {
            onNotification(name, params);
            return;
        }
        if (name == "session/request_permission") {
            // Started without waiting, so later lines are still read while the owner decides.
            fireAndForget("hermes.permission", answerPermission(shared_from_this(), *id, params));
            return;
        }
        note("[client] refused server request: " + name, true);
        // The standard JSON-RPC code for an unknown method. Replying at all matters, as the
        // adapter could otherwise wait for its answer.
        answer(*id, Json::object({{"code", -32601}, {"message", "Method not supported by this client"}}), "error");
    }

    // Builds an error in the shape of a JSON-RPC response, so waiting requests see an exit the
    // same way as an error sent by the adapter.
    Json exitError(int code, qsizetype waiting) const
    {
        const QString tail = AcpSessionTail(ring.join(u'\n'));
        const QString message = QString("hermes-acp exited with %1 (waiting on %2 request(s))").arg(code).arg(waiting)
            + (tail.isEmpty() ? QString() : ": " + tail);
        return Json::object({{"error", Json::object({{"code", -1}, {"message", message.toStdString()}})}});
    }

    void onExit(int code)
    {
        // Set before the early return, so a request made after an idle exit also fails at once.
        exitCode = code;
        if (pending.isEmpty()) return;
        // Built before the table is cleared, since the message states how many requests were
        // waiting.
        const Json error = exitError(code, pending.size());
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            Completer<Json> done = *it;
            hermesPost([done, error]() mutable { done.complete(error); });
        }
        pending.clear();
    }

    static QString AcpSessionTail(const QString& text) { return HermesAcpClient::lastLinesOf(text); }

    // Returns the start error, or absent once the child runs. The handlers are set before the
    // start so that no early line is missed, and they hold the session weakly because the session
    // owns the child; strong pointers would keep both alive in a circle.
    Task<std::optional<QString>> spawn()
    {
        child = std::make_shared<JsonLineChild>();
        std::weak_ptr<AcpSession> weak = weak_from_this();
        child->onLine = [weak](const QString& line) {
            if (auto s = weak.lock()) s->onLine(line);
        };
        child->onErrorLine = [weak](const QString& line) {
            if (auto s = weak.lock()) s->note(line, true);
        };
        child->onExit = [weak](int code) {
            if (auto s = weak.lock()) s->onExit(code);
        };
        JsonLineChild::Options options;
        options.program = executable;
        options.workdir = workdir;
        options.environment = QProcessEnvironment::systemEnvironment();
        // Set on top of the inherited environment, replacing any value the application itself was
        // started with, so the adapter works in the chosen profile.
        options.environment.insert("HERMES_HOME", hermesHome);
        std::optional<QString> error = co_await child->start(options);
        co_return error;
    }

    Task<Json> initialize()
    {
        Json params = Json::object();
        params["protocolVersion"] = 1;
        params["clientInfo"] = Json::object({{"name", "halvorn"}, {"version", "1"}});
        // Left empty to announce no optional client services, in keeping with onLine, which
        // refuses adapter requests other than the permission one.
        params["clientCapabilities"] = Json::object();
        Json response = co_await request("initialize", params);
        co_return response;
    }

    // Performs the turn in the order the protocol needs: start, initialize, open or load a
    // session, choose the model, prompt. An error ends the turn at that step, except when loading
    // an old session or setting the model fails.
    Task<AcpTurnResult> run(QList<Json> servers, std::optional<QString> model, QString prompt, std::optional<QString> resumeId)
    {
        // Keeps the session alive for as long as this coroutine is suspended.
        auto self = shared_from_this();
        if (std::optional<QString> error = co_await spawn()) {
            AcpTurnResult r;
            r.failure = AcpFailure::spawn;
            r.detail = *error;
            co_return r;
        }
        const Json init = co_await initialize();
        if (auto failed = classify(init)) co_return *failed;
        Json base = Json::object();
        base["cwd"] = workdir.toStdString();
        base["mcpServers"] = Json::array();
        for (const Json& server : servers) base["mcpServers"].push_back(server);
        // An empty id is treated like none, so it leads to a new session.
        const bool resuming = resumeId && !resumeId->isEmpty();
        Json opened;
        if (resuming) {
            Json load = base;
            load["sessionId"] = resumeId->toStdString();
            opened = co_await request("session/load", load);
        } else {
            opened = co_await request("session/new", base);
        }
        if (auto failed = classify(opened)) {
            if (!resuming) co_return *failed;
            // The old session could not be loaded, so the turn goes on in a fresh one without its
            // history. The id then comes from the new session, and the caller receives that one to
            // resume from.
            opened = co_await request("session/new", base);
            if (auto again = classify(opened)) co_return *again;
            sessionId = hermesText(hermesObject(opened, "result"), "sessionId");
        } else {
            sessionId = hermesText(hermesObject(opened, "result"), "sessionId");
            // A load response need not repeat the id; the one asked for remains valid.
            if (!sessionId) sessionId = resumeId;
        }
        if (sessionId && callbacks.onCancelable) {
            std::weak_ptr<AcpSession> weak = self;
            // Offered once there is a session to cancel. The weak pointer lets the caller keep
            // this function after the turn, when calling it does nothing. The message has no id,
            // so no reply is expected; the effect shows in the stop reason of the prompt's
            // response.
            callbacks.onCancelable([weak] {
                auto s = weak.lock();
                if (!s || s->cancelSent || !s->sessionId) return;
                s->cancelSent = true;
                Json message = Json::object();
                message["jsonrpc"] = "2.0";
                message["method"] = "session/cancel";
                message["params"] = Json::object({{"sessionId", s->sessionId->toStdString()}});
                s->send("session/cancel", message);
            });
        }
        if (model && !model->isEmpty() && sessionId) {
            Json params = Json::object({{"sessionId", sessionId->toStdString()}, {"modelId", model->toStdString()}});
            const Json answer = co_await request("session/set_model", params);
            const Json* error = json::find(answer, "error");
            // A refused model does not fail the turn; the prompt is still sent, under whatever
            // model the session has.
            if (error && !error->is_null()) note("[client] session/set_model refused: " + json::toQString(error->dump()), false);
        }
        // Loading a session can replay earlier messages as chunks. Dropping them here leaves the
        // reply of this prompt alone.
        reply.clear();
        Json promptParams = Json::object();
        promptParams["sessionId"] = sessionId ? Json(sessionId->toStdString()) : Json(nullptr);
        promptParams["prompt"] = Json::array({Json::object({{"type", "text"}, {"text", prompt.toStdString()}})});
        const Json answered = co_await request("session/prompt", promptParams);
        if (auto failed = classify(answered)) co_return *failed;
        AcpTurnResult done;
        done.text = textSoFar();
        done.sessionId = sessionId;
        const Json* result = json::find(answered, "result");
        if (result && result->is_object()) done.stopReason = hermesText(*result, "stopReason");
        co_return done;
    }

    // Starts the adapter and stops after initialize, without opening a session, to learn whether
    // it answers and has a provider.
    Task<AcpHandshake> handshake()
    {
        if (std::optional<QString> error = co_await spawn()) co_return AcpHandshake{{}, false, *error};
        const Json init = co_await initialize();
        const Json* error = json::find(init, "error");
        if (error && !error->is_null()) {
            std::optional<QString> message = error->is_object() ? hermesText(*error, "message") : std::nullopt;
            co_return AcpHandshake{{}, false, message && !message->isEmpty() ? *message : json::toQString(error->dump())};
        }
        const Json* result = json::find(init, "result");
        if (!result || !result->is_object()) co_return AcpHandshake{{}, false, QString("initialize returned no result")};
        AcpHandshake out;
        out.agentVersion = hermesText(hermesObject(*result, "agentInfo"), "version");
        const Json* methods = json::find(*result, "authMethods");
        if (methods && methods->is_array())
            for (const Json& method : *methods)
                if (method.is_object() && hermesText(method, "type") != std::optional<QString>("terminal")) out.providerConfigured = true;
        co_return out;
    }

    // Ends the session; a second call does nothing. The handlers are cleared before the kill so
    // that the forced exit is not handled as an adapter failure.
    void dispose()
    {
        if (disposed) return;
        disposed = true;
        if (child) {
            child->onLine = nullptr;
            child->onErrorLine = nullptr;
            child->onExit = nullptr;
            child->closeInput();
            child->kill();
            // Holds the child until control is back in the event loop, so it is not destroyed by
            // the reset while one of its own calls may still be on the stack.
            hermesPost([c = child] {});
            child.reset();
        }
        // Lets a request still waiting end, so nothing stays suspended after the turn.
        const Json gone = Json::object({{"error", Json::object({{"code", -1}, {"message", "session disposed"}})}});
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            Completer<Json> done = *it;
            hermesPost([done, gone]() mutable { done.complete(gone); });
        }
        pending.clear();
    }
};

// Carries a task's value, or the value made from its exception, into the outcome. After a time-out
// the outcome is already set when this completes it, so the completer has to tolerate a second
// completion.
template <typename T> Task<void> hermesDrive(Task<T> task, Completer<T> outcome, std::function<T(const std::exception&)> onError)
{
    try {
        T value = co_await task;
        outcome.complete(std::move(value));
    } catch (const std::exception& e) {
        outcome.complete(onError(e));
    }
}

} // namespace

HermesAcpClient::HermesAcpClient(QString executable, QString hermesHome)
    : executable_(std::move(executable)), hermesHome_(std::move(hermesHome))
{
}

// Joins the last three non-blank lines, trimmed: "a", "", "b", "c", "d" on separate lines give "b
// / c / d". Above 200 characters the text is cut and an ellipsis added, so the result has at most
// 201.
QString HermesAcpClient::lastLinesOf(const QString& text)
{
    QStringList lines;
    for (const QString& raw : splitTextLines(text))
        if (!raw.trimmed().isEmpty()) lines.append(raw.trimmed());
    if (lines.isEmpty()) return QString();
    QString joined = lines.mid(std::max<qsizetype>(0, lines.size() - 3)).join(" / ");
    if (joined.size() > 200) joined = joined.left(200) + QStringLiteral("…");
    return joined;
}

// Runs one turn in its own process and returns when either the turn or the timer sets the outcome.
Task<AcpTurnResult> HermesAcpClient::runTurn(QList<Json> mcpServers, std::optional<QString> model, AcpTurnCallbacks callbacks,
                                             QString prompt, std::optional<QString> resumeSessionId,
                                             std::chrono::milliseconds timeout, QString cwd) const
{
    auto session = std::make_shared<AcpSession>();
    session->executable = executable_;
    session->hermesHome = hermesHome_;
    session->workdir = cwd;
    session->callbacks = std::move(callbacks);
    Completer<AcpTurnResult> outcome;
    std::weak_ptr<AcpSession> weak = session;
    // Holds the session weakly and reports what it has so far, so a late turn still yields its
    // session id for resuming. The limit is shown in whole seconds: 1500 ms reads as "1s".
    TimerHandle limit = Clock::current().schedule(timeout.count(), [outcome, weak, timeout]() mutable {
        AcpTurnResult late;
        late.failure = AcpFailure::timeout;
        late.detail = QString("hermes-acp exceeded %1s").arg(timeout.count() / 1000);
        if (auto s = weak.lock()) {
            late.text = s->textSoFar();
            late.sessionId = s->sessionId;
        }
        outcome.complete(late);
    });
    // An error inside the turn is a failure of the turn, never an exception of the host.
    fireAndForget("hermes.turn", hermesDrive<AcpTurnResult>(session->run(mcpServers, model, prompt, resumeSessionId), outcome,
                                                            [](const std::exception& e) {
                                                                AcpTurnResult failed;
                                                                failed.failure = AcpFailure::other;
                                                                failed.detail = QString::fromUtf8(e.what());
                                                                return failed;
                                                            }));
    AcpTurnResult result = co_await outcome.future();
    // Needed on both paths: it stops the adapter, and after a time-out it also releases the
    // request on which the turn is still waiting.
    session->dispose();
    co_return result;
}

Task<AcpHandshake> HermesAcpClient::handshake() const
{
    auto session = std::make_shared<AcpSession>();
    session->executable = executable_;
    session->hermesHome = hermesHome_;
    // A handshake has no working folder of its own, so the home serves as one.
    session->workdir = hermesHome_;
    Completer<AcpHandshake> outcome;
    TimerHandle limit = Clock::current().schedule(kHermesHandshakeLimitMs, [outcome]() mutable {
        outcome.complete(AcpHandshake{{}, false, QString("initialize timed out")});
    });
    fireAndForget("hermes.handshake", hermesDrive<AcpHandshake>(session->handshake(), outcome, [](const std::exception& e) {
                      return AcpHandshake{{}, false, QString::fromUtf8(e.what())};
                  }));
    AcpHandshake result = co_await outcome.future();
    session->dispose();
    co_return result;
}

HermesHost::HermesHost(HermesHomes homes) : homes_(std::move(homes)) {}

std::optional<QString> HermesHost::installUrl() const
{
    return QString("https://github.com/NousResearch/hermes-agent");
}

QStringList HermesHost::candidatePaths(const QString& defaultHome)
{
    if (defaultHome.isEmpty()) return {};
    return {QDir(defaultHome).filePath("hermes-agent/venv/bin/hermes-acp")};
}

// The copy installed under the default home wins over one found by the general search. The default
// home is used here even when the turn runs in a named profile.
Task<std::optional<QString>> HermesHost::resolveExecutable() const
{
    for (const QString& candidate : candidatePaths(homes_.defaultHome()))
        if (isExecutableFile(candidate)) co_return candidate;
    const QString found = searchExecutable("hermes-acp", {});
    if (found.isEmpty()) co_return std::nullopt;
    co_return found;
}

// The extra instructions go in front of the prompt, parted by a blank line, as the session
// requests built here have no field for them. "Be brief" and "Hi" become "Be brief", a blank line,
// "Hi"; blank extras leave the prompt unchanged.
QString HermesHost::composePrompt(const HostRunRequest& request)
{
    const QString extra = request.systemPromptAppend.value_or(QString()).trimmed();
    return extra.isEmpty() ? request.prompt : extra + "\n\n" + request.prompt;
}

// Describes the app's tool endpoint for the session request, with the token as a bearer header.
// Without a surface the list is empty, and the request then carries an empty array.
QList<Json> HermesHost::mcpServersFor(const std::optional<HostToolSurface>& surface)
{
    if (!surface) return {};
    Json server = Json::object();
    server["type"] = "http";
    server["name"] = surface->serverName.toStdString();
    server["url"] = surface->endpoint.toString(QUrl::FullyEncoded).toStdString();
    server["headers"] = Json::array({Json::object({{"name", "Authorization"}, {"value", ("Bearer " + surface->token).toStdString()}})});
    return {server};
}

// Takes the first version-like part of the first meaningful line: "hermes-acp 1.2.3-rc.1" gives
// "1.2.3-rc.1". A line without one is returned whole, so there is still something to show.
QString HermesHost::extractVersion(const QString& text)
{
    const QString line = firstMeaningfulLine(text);
    static const QRegularExpression pattern("\\d+\\.\\d+\\.\\d+(?:[-+][\\w.]+)?");
    const QRegularExpressionMatch m = pattern.match(line);
    return m.hasMatch() ? m.captured(0) : line;
}

// Login and time-out failures keep their kind, and the rest, a failed start included, become
// "other". The session id is passed on in each case. A turn that ends normally with blank text is
// a success without text, not a failure.
HostTurn HermesHost::turnOf(const AcpTurnResult& r)
{
    if (r.failure) {
        HostTurnFailure failure = HostTurnFailure::other;
        if (*r.failure == AcpFailure::authRequired) failure = HostTurnFailure::notLoggedIn;
        if (*r.failure == AcpFailure::timeout) failure = HostTurnFailure::timeout;
        return HostTurn{{}, r.sessionId, failure, r.detail, {}};
    }
    // A cancelled turn arrives as a normal response with this stop reason, so it is turned into a
    // failure here.
    if (r.stopReason == std::optional<QString>("cancelled"))
        return HostTurn{{}, r.sessionId, HostTurnFailure::other, QString("cancelled by owner"), {}};
    const QString text = r.text.value_or(QString()).trimmed();
    if (!text.isEmpty()) return HostTurn{text, r.sessionId, {}, {}, {}};
    return HostTurn{{}, r.sessionId, {}, {}, {}};
}

// Exceptions from the steps below become a failed turn, so callers have one form of result to
// handle.
QCoro::Task<HostTurn> HermesHost::run(HostRunRequest request) const
{
    try {
        const std::optional<QString> executable = co_await resolveExecutable();
        if (!executable) co_return HostTurn{{}, {}, HostTurnFailure::other, QString("hermes-acp not found"), {}};
        // No profile chosen means the default one; homeFor then checks that the folder still
        // exists, since it may have been removed after it was chosen.
        const QString profile = request.hostProfile.value_or(QString("default"));
        const std::optional<QString> home = co_await homes_.homeFor(profile);
        if (!home)
            co_return HostTurn{{}, {}, HostTurnFailure::other, "Hermes profile \"" + profile + "\" no longer exists", {}};
        HermesAcpClient client(*executable, *home);
        AcpTurnCallbacks callbacks{request.onActivity, request.onApproval, request.onCancelable};
        const QList<Json> servers = mcpServersFor(request.toolSurface);
        const QString prompt = composePrompt(request);
        const AcpTurnResult result = co_await client.runTurn(servers, request.model, callbacks, prompt, request.resumeSessionId,
                                                             request.timeout, request.cwd);
        co_return turnOf(result);
    } catch (const std::exception& e) {
        kHermesLog.w("turn failed", errorText(e));
        co_return HostTurn{{}, {}, HostTurnFailure::other, QString::fromUtf8(e.what()), {}};
    }
}

QCoro::Task<QList<HostProfileOption>> HermesHost::listProfiles() const
{
    QList<HostProfileOption> options;
    const QList<HermesProfile> profiles = co_await homes_.list();
    for (const HermesProfile& p : profiles) options.append(HostProfileOption{p.name, p.name, p.home, p.name == "default"});
    co_return options;
}

QCoro::Task<HostProbe> HermesHost::probe() const
{
    HostProbe result = co_await probeStaged([](const QString&) {});
    co_return result;
}

// Checks from cheap to costly: executable, version, home folder, then the handshake. The first
// check that fails decides the state, and the version is included as soon as it is known.
QCoro::Task<HostProbe> HermesHost::probeStaged(std::function<void(const QString& version)> onVersion) const
{
    const std::optional<QString> executable = co_await resolveExecutable();
    if (!executable) co_return HostProbe{HostProbeState::notInstalled, {}, {}};
    const QStringList versionArgs{"--version"};
    const ProcessRunResult version = co_await runProcess(*executable, versionArgs, std::chrono::seconds(20));
    if (version.timedOut) co_return HostProbe{HostProbeState::failed, {}, QString("hermes-acp --version: timed out")};
    if (version.spawnError) co_return HostProbe{HostProbeState::failed, {}, "hermes-acp --version: " + *version.spawnError};
    if (version.exitCode != 0)
        co_return HostProbe{HostProbeState::failed, {},
                            QString("hermes-acp --version (exit %1): %2")
                                .arg(version.exitCode)
                                .arg(firstMeaningfulLine(version.stdoutText + u'\n' + version.stderrText))};
    const QString detected = extractVersion(version.stdoutText);
    const QString home = homes_.defaultHome();
    if (home.isEmpty() || !QFileInfo(home).isDir())
        co_return HostProbe{HostProbeState::failed, detected,
                            home.isEmpty() ? QString("Hermes home not found") : "Hermes home not found at " + home};
    // Called before the handshake, which may take up to 45 seconds, so the version can be shown
    // meanwhile.
    if (onVersion) onVersion(detected);
    const HermesAcpClient client(*executable, home);
    const AcpHandshake handshake = co_await client.handshake();
    // The version the agent reports about itself is preferred to the one read from the command
    // line.
    const QString shown = handshake.agentVersion ? *handshake.agentVersion : detected;
    if (handshake.error) co_return HostProbe{HostProbeState::failed, shown, handshake.error};
    if (!handshake.providerConfigured)
        co_return HostProbe{HostProbeState::needsLogin, shown, QString("Hermes has no model provider configured")};
    co_return HostProbe{HostProbeState::ready, shown, {}};
}
