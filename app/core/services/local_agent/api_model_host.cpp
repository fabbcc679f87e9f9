/*
 * Runs one turn of an agent against a chat-completions endpoint. run() checks the service's
 * settings and daily token cap, builds the system and user messages, then repeats request, tool
 * calls and tool results until the model replies without a call, something fails or the owner
 * stops it. The toolset's own tools run through ApiAgentToolset, others through JSON-RPC to the
 * tool server, and a failed tool becomes text for the model instead of ending the turn. The state
 * of a turn lives in the coroutine, so a host holds just its template and store.
 */
#include "app/core/services/local_agent/api_model_host.h"

#include "app/core/services/local_agent/api_agent_tools.h"
#include "app/core/services/local_agent/api_chat_http.h"
#include "app/core/services/local_agent/api_model_prompt.h"
#include "app/core/services/local_agent/claimed_write.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QSet>

namespace {

const Logger kHostLog{"api.host"};

// Sent in the user role after a reply that claims a save although no writing tool was called in
// the turn.
const char* const kWriteClaimCorrection =
    "You said that was recorded, but you did not call a tool that writes anything, so nothing was saved. Either call "
    "the write tool now — reading the existing file first so you keep what is already in it — or tell the person "
    "plainly that it was not saved. Do not imply it is done.";
const char* const kLeakedCallCorrection =
    "That tool call was sent as message text, so it never ran — the person saw the raw call. Do not write calls in "
    "your reply. Use the tool-calling interface, with the exact parameter names from the schema you were given.";
const char* const kToolLimitNotice =
    "You have reached this turn's tool limit. Stop calling tools and answer now with what you already have. Say "
    "plainly what you did not get to finish — do not imply it is done.";

// Besides plain strings this covers endpoints that send tool arguments as an object: its JSON text
// can be parsed again by runTool().
QString textOf(const Json& v)
{
    if (v.is_string()) return json::toQString(v.get<std::string>());
    return json::toQString(v.dump());
}

HostTurn failedTurn(HostTurnFailure failure, std::optional<QString> detail)
{
    HostTurn t;
    t.failure = failure;
    t.detail = std::move(detail);
    return t;
}

// Reads usage.total_tokens as an integer or as numeric text, so 120 and "120" both count 120. A
// missing or unreadable value counts as 0 and does not fail the turn.
int64_t tokensOf(const Json& body)
{
    const Json* usage = json::find(body, "usage");
    if (!usage || !usage->is_object()) return 0;
    const Json* total = json::find(*usage, "total_tokens");
    if (!total) return 0;
    if (total->is_number_integer()) return total->get<int64_t>();
    bool ok = false;
    const qlonglong n = textOf(*total).trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

// Takes the folder of the first readable path as the inbox: "/in/a.png" gives "/in". A path
// without a slash, or with its last slash at the start, gives no inbox.
std::optional<QString> inboxOf(const QStringList& readablePaths)
{
    if (readablePaths.isEmpty()) return std::nullopt;
    const QString first = readablePaths.first();
    const qsizetype at = first.lastIndexOf(QLatin1Char('/'));
    if (at <= 0) return std::nullopt;
    return first.left(at);
}

QString activityLine(const QString& name, const Json& args)
{
    // The order decides which argument is shown: a call with both "path" and "pattern" shows the
    // path. Blank and non-string values are passed over.
    for (const char* key : {"path", "pattern", "inbox_path", "query"}) {
        const Json* v = json::find(args, key);
        if (v && v->is_string() && !json::toQString(v->get<std::string>()).trimmed().isEmpty())
            return name + QLatin1Char(' ') + json::toQString(v->get<std::string>());
    }
    return name;
}

Json toolDeclaration(const McpToolSpec& tool)
{
    Json fn = Json::object();
    fn["name"] = tool.name.toStdString();
    fn["description"] = tool.description.toStdString();
    fn["parameters"] = tool.inputSchema;
    Json t = Json::object();
    t["type"] = "function";
    t["function"] = std::move(fn);
    return t;
}

// A protocol error of the tool server, reported to the model like a tool's refusal.
class ChannelToolError : public ApiToolRefusal {
public:
    using ApiToolRefusal::ApiToolRefusal;
};

// Makes one JSON-RPC call with a client of its own. An error object in the answer is thrown as
// ChannelToolError, a result object is returned, and other JSON gives nullopt. The parameters are
// taken by value so that they live as long as the coroutine.
Task<std::optional<Json>> rpc(HostToolSurface surface, QString method, Json params)
{
    auto client = apichat::makeClient();
    HttpRequestOptions request;
    request.method = "POST";
    request.path = surface.endpoint.toString();
    // Lets an error object sent with a failing HTTP status be read below, so the model gets the
    // server's message and not a bare status.
    request.acceptAnyStatus = true;
    request.headers.add("content-type", "application/json; charset=utf-8");
    request.headers.add("authorization", "Bearer " + surface.token.toUtf8());
    Json body = Json::object();
    body["jsonrpc"] = "2.0";
    body["id"] = Clock::current().nowMs() * 1000;
    body["method"] = method.toStdString();
    body["params"] = std::move(params);
    request.body = QByteArray::fromStdString(body.dump());
    HttpClientResponse answer = co_await client->send(std::move(request));
    const QString text = apichat::decodeAnswer(answer.body);
    const std::optional<Json> decoded = json::tryParse(text.toStdString());
    if (!decoded) throw std::runtime_error("FormatException: the tool server's answer is not JSON");
    if (!decoded->is_object()) co_return std::nullopt;
    // Looked at before the result, so an answer carrying both counts as an error.
    if (const Json* error = json::find(*decoded, "error"); error && error->is_object()) {
        const Json* message = json::find(*error, "message");
        throw ChannelToolError(message ? textOf(*message) : QStringLiteral("null"));
    }
    if (const Json* result = json::find(*decoded, "result"); result && result->is_object()) co_return *result;
    co_return std::nullopt;
}

Task<QList<McpToolSpec>> fetchChannelTools(HostToolSurface surface)
{
    QList<McpToolSpec> out;
    try {
        std::optional<Json> result = co_await rpc(surface, QStringLiteral("tools/list"), Json::object());
        const Json* tools = result ? json::find(*result, "tools") : nullptr;
        if (!tools || !tools->is_array()) co_return out;
        for (const Json& t : *tools) {
            if (!t.is_object()) continue;
            const Json* name = json::find(t, "name");
            if (!name) continue;
            const QString n = textOf(*name);
            // The surface's own list decides what may be offered; other tools the server announces
            // are skipped.
            if (!surface.toolNames.contains(n)) continue;
            const Json* description = json::find(t, "description");
            const Json* schema = json::find(t, "inputSchema");
            // A tool without a usable schema is declared as taking a plain object, since the
            // declaration sent to the model needs some parameters value.
            out.append({n, description ? textOf(*description) : QString(),
                        schema && schema->is_object() ? *schema : Json{{"type", "object"}}});
        }
    } catch (const std::exception& e) {
        kHostLog.w("listing the channel tools failed; the turn goes on without them", e);
        // Tools gathered before the failure are dropped too, so the turn sees the server's tools
        // as a whole or not at all.
        out.clear();
    }
    co_return out;
}

// Joins the text items of the result without a separator, so "a" and "b" give "ab"; other item
// types are skipped. With no text the model reads "ok", because its call still needs an answer.
Task<QString> callChannelTool(HostToolSurface surface, QString name, Json arguments)
{
    Json params = Json::object();
    params["name"] = name.toStdString();
    params["arguments"] = std::move(arguments);
    std::optional<Json> result = co_await rpc(surface, QStringLiteral("tools/call"), std::move(params));
    QString text;
    if (result) {
        if (const Json* content = json::find(*result, "content"); content && content->is_array())
            for (const Json& item : *content) {
                const Json* type = json::find(item, "type");
                const Json* t = json::find(item, "text");
                if (type && type->is_string() && type->get<std::string>() == "text" && t && t->is_string())
                    text += json::toQString(t->get<std::string>());
            }
        const Json* isError = json::find(*result, "isError");
        // A tool may fail inside a successful RPC answer. Throwing here sends it down the same
        // path as a protocol error, so the activity is marked as failed.
        if (isError && isError->is_boolean() && isError->get<bool>())
            throw ChannelToolError(text.isEmpty() ? QStringLiteral("tool reported an error") : text);
    }
    co_return text.isEmpty() ? QStringLiteral("ok") : text;
}

struct ToolRunContext {
    std::function<void(const HostActivity&)> onActivity;
    std::optional<HostToolSurface> surface;
    // Not owned: it points at the toolset in run(), which must live until the last tool call has
    // finished.
    const ApiAgentToolset* toolset = nullptr;
};

// Runs one call and returns the text for the model. Failures come back as "Failed: ..." so the
// model can react in the next request; a refusal "x" reads "Failed: Bad state: x".
Task<QString> runTool(QString name, QString argumentsText, QString callId, const ToolRunContext& ctx)
{
    const std::optional<Json> decoded = json::tryParse((argumentsText.isEmpty() ? QStringLiteral("{}") : argumentsText).toStdString());
    // Returns before anything is reported, so a call with unreadable arguments leaves no activity
    // that was started but not completed.
    if (!decoded) co_return QStringLiteral("Failed: arguments were not valid JSON. Send them as a JSON object.");
    // Valid JSON that is no object, such as [1], is treated as no arguments.
    const Json args = decoded->is_object() ? *decoded : Json::object();
    // The started report carries the command, folder and kind; the completed one has just the
    // call's id and the error flag, so a receiver pairs the two by id.
    auto report = [&](HostActivityPhase phase, std::optional<bool> isError) {
        if (!ctx.onActivity) return;
        HostActivity a;
        a.id = callId;
        a.phase = phase;
        if (phase == HostActivityPhase::started) {
            a.command = activityLine(name, args);
            a.cwd = ctx.toolset->projectRoot();
            a.kind = name;
        }
        a.isError = isError;
        try {
            ctx.onActivity(a);
        } catch (const std::exception& e) {
            // An exception from the receiver is logged and dropped, because showing progress must
            // not decide whether the tool runs.
            kHostLog.w("the activity report failed", e);
        }
    };
    report(HostActivityPhase::started, std::nullopt);
    std::exception_ptr failure;
    QString result;
    try {
        // The toolset's own names are tried first, so a server tool with the same name cannot take
        // their place.
        if (ApiAgentToolset::handles(name)) {
            result = co_await ctx.toolset->invoke(name, args);
        } else if (ctx.surface) {
            result = co_await callChannelTool(*ctx.surface, name, args);
        } else {
            report(HostActivityPhase::completed, true);
            co_return QStringLiteral("Failed: that tool is not available this turn.");
        }
    } catch (...) {
        // Held until after the handler, where reporting and wording are done in one place for both
        // kinds of tool.
        failure = std::current_exception();
    }
    if (failure) {
        report(HostActivityPhase::completed, true);
        co_return QStringLiteral("Failed: ") + apichat::describe(failure);
    }
    report(HostActivityPhase::completed, false);
    co_return result;
}

struct CallParts {
    QString name;
    QString arguments;
    QString id;
};

// Fills gaps instead of rejecting the call: without a function object the name is empty and the
// arguments are "{}". The call then still gets a tool message in run().
CallParts partsOf(const Json& call)
{
    CallParts p{QString(), QStringLiteral("{}"), QString()};
    if (const Json* id = json::find(call, "id")) p.id = textOf(*id);
    const Json* fn = json::find(call, "function");
    if (!fn || !fn->is_object()) return p;
    if (const Json* name = json::find(*fn, "name")) p.name = textOf(*name);
    if (const Json* args = json::find(*fn, "arguments")) p.arguments = textOf(*args);
    return p;
}

// An empty list is what tells run() that the model has given its final reply, so a malformed
// message counts as a reply too. Entries that are not objects are left out.
QList<Json> toolCallsOf(const Json& choice)
{
    QList<Json> calls;
    const Json* message = json::find(choice, "message");
    if (!message || !message->is_object()) return calls;
    const Json* list = json::find(*message, "tool_calls");
    if (!list || !list->is_array()) return calls;
    for (const Json& c : *list)
        if (c.is_object()) calls.append(c);
    return calls;
}

// Keeps the content key present as null when a message holds tool calls without text, so the
// assistant message can be added to the history in either case.
Json contentOrNull(const Json& choice)
{
    const Json* message = json::find(choice, "message");
    const Json* content = message && message->is_object() ? json::find(*message, "content") : nullptr;
    return content && content->is_string() ? *content : Json(nullptr);
}

// Goes by the names called during the turn, whatever the result was. A tool added to the toolset
// that writes must be listed here, or a truthful "saved" reply would be questioned.
bool calledWriteTool(const QSet<QString>& called)
{
    return called.contains(QStringLiteral("memory_write")) || called.contains(QStringLiteral("memory_edit")) ||
           called.contains(QStringLiteral("save_attachment"));
}

Json roleMessage(const char* role, Json content)
{
    Json m = Json::object();
    m["role"] = role;
    m["content"] = std::move(content);
    return m;
}

} // namespace

ApiModelHost::ApiModelHost(Template data, ApiServiceStore store) : data_(std::move(data)), store_(std::move(store)) {}

std::shared_ptr<const ApiModelHost> ApiModelHost::deepseek(ApiServiceStore store)
{
    return std::make_shared<ApiModelHost>(
        Template{"deepseek", "DeepSeek", QStringLiteral("assets/brands/deepseek.svg"),
                 QStringLiteral("https://platform.deepseek.com/api_keys"), "https://api.deepseek.com/v1",
                 ApiServiceKind::vendor},
        std::move(store));
}

std::shared_ptr<const ApiModelHost> ApiModelHost::openAiCompatible(ApiServiceStore store)
{
    // The two empty values are the asset path and the web page that the other services fill in.
    return std::make_shared<ApiModelHost>(Template{"openai_compatible", "OpenAI API", std::nullopt, std::nullopt,
                                                   "https://api.openai.com/v1", ApiServiceKind::compatible},
                                          std::move(store));
}

std::shared_ptr<const ApiModelHost> ApiModelHost::ollama(ApiServiceStore store)
{
    // The local kind makes serviceKind() report a local model and serviceCredit() report
    // offlineFree.
    return std::make_shared<ApiModelHost>(Template{"ollama", "Ollama", QStringLiteral("assets/brands/ollama.svg"),
                                                   QStringLiteral("https://ollama.com/download"),
                                                   "http://127.0.0.1:11434/v1", ApiServiceKind::local},
                                          std::move(store));
}

LocalAgentServiceKind ApiModelHost::serviceKind() const
{
    return data_.kind == ApiServiceKind::local ? LocalAgentServiceKind::localModel : LocalAgentServiceKind::modelApi;
}

std::optional<LocalAgentServiceCredit> ApiModelHost::serviceCredit() const
{
    switch (data_.kind) {
    case ApiServiceKind::vendor: return LocalAgentServiceCredit::ownApiKey;
    case ApiServiceKind::compatible: return LocalAgentServiceCredit::anyEndpoint;
    case ApiServiceKind::local: return LocalAgentServiceCredit::offlineFree;
    }
    return std::nullopt;
}

// Copies the template under another id. run() reads settings and usage by that id, so two
// instances of one service keep separate keys and daily counts in the same store. A blank name
// keeps the template's display name.
std::shared_ptr<const LocalAgentHost> ApiModelHost::forInstance(const QString& instanceId,
                                                                const std::optional<QString>& name) const
{
    Template copy = data_;
    copy.id = instanceId;
    const QString trimmed = name.value_or(QString()).trimmed();
    if (!trimmed.isEmpty()) copy.displayName = trimmed;
    return std::make_shared<ApiModelHost>(std::move(copy), store_);
}

QCoro::Task<HostTurn> ApiModelHost::run(HostRunRequest request) const
{
    // Copied into the coroutine before its first suspension; data_ and store_ are not read after
    // this.
    const QString serviceId = data_.id;
    const ApiServiceStore store = store_;
    // One deadline for the whole turn, tool time included. With a timeout of 60000 ms and 45000 ms
    // gone, the next request may wait 15000 ms; at zero or below it times out without being sent.
    const int64_t deadline = Clock::current().nowMs() + request.timeout.count();

    const std::optional<ApiServiceConfig> config = co_await store.read(serviceId);
    if (!config || !config->isConfigured()) co_return failedTurn(HostTurnFailure::other, QStringLiteral("service not configured"));
    const ApiUsageDay today = co_await store.usage(serviceId);
    // Checked once, before the turn: at a cap of 1000, 1000 used tokens refuse it and 999 let it
    // start. Its tokens are added at the end, so a turn may go past the cap.
    if (today.tokens >= config->dailyTokenCap)
        co_return failedTurn(HostTurnFailure::quotaExhausted, QStringLiteral("%1/%2").arg(today.tokens).arg(config->dailyTokenCap));

    const QString requested = request.model.value_or(QString()).trimmed();
    // A blank request falls back to the configured model. Vision is looked up for the model chosen
    // here, which decides how the user message is built.
    const QString model = requested.isEmpty() ? config->defaultModel : requested;
    const bool vision = config->visionFor(model);
    const bool toolsSupported = config->supportsTools;
    const ApiAgentToolset toolset(request.cwd, inboxOf(request.readablePaths));
    QList<McpToolSpec> channelTools;
    if (toolsSupported && request.toolSurface) channelTools = co_await fetchChannelTools(*request.toolSurface);

    Json offered = Json::array();
    QStringList offeredNames;
    if (toolsSupported) {
        // The names are gathered alongside the declarations because the check for leaked calls
        // compares replies with what was offered.
        for (const McpToolSpec& s : ApiAgentToolset::declarations() + channelTools) {
            offered.push_back(toolDeclaration(s));
            offeredNames.append(s.name);
        }
    }
    Json messages = Json::array();
    messages.push_back(roleMessage("system", composeSystemContent(request, toolsSupported).toStdString()));
    messages.push_back(buildUserMessage(request, vision));

    auto client = apichat::makeClient();
    auto guard = std::make_shared<ApiRequestGuard>();
    // The owner may keep this callback longer than the turn. The weak pointer makes a late call do
    // nothing and does not keep the guard alive.
    if (request.onCancelable) request.onCancelable([weak = std::weak_ptr<ApiRequestGuard>(guard)] {
        if (auto g = weak.lock()) g->stop();
    });

    int64_t tokens = 0;
    QSet<QString> called;
    bool corrected = false;
    ToolRunContext ctx{request.onActivity, request.toolSurface, &toolset};
    std::optional<HostTurn> outcome;
    std::optional<QString> answer;
    const std::optional<QString> character = request.character;

    // Leaves with an outcome, an answer, or neither when the owner stopped the turn; the last case
    // is worded after the loop.
    for (int i = 0; !outcome && !answer; ++i) {
        if (i >= kMaxRequests) {
            outcome = failedTurn(HostTurnFailure::other, QStringLiteral("tool loop did not converge"));
            break;
        }
        // Catches a stop that came while tools were running, when there was no model request to
        // abort.
        if (guard->stopped()) break;
        // Must come before the messages are copied into the body, since they grow with each round
        // of tool results.
        trimForBudget(messages);
        Json body = Json::object();
        body["model"] = model.toStdString();
        body["messages"] = messages;
        // Left out when there is nothing to offer, so an endpoint without tool support is not sent
        // an empty list.
        if (!offered.empty()) body["tools"] = offered;
        // For other characters no temperature is sent and the endpoint's own default applies.
        if (character == QStringLiteral("precise")) body["temperature"] = 0.2;
        else if (character == QStringLiteral("lively")) body["temperature"] = 1.0;

        ApiChatResponse response;
        std::exception_ptr failure;
        try {
            response = co_await apichat::post(*client, *guard, deadline - Clock::current().nowMs(), config->apiKey,
                                              config->baseUrl, body);
        } catch (...) {
            failure = std::current_exception();
        }
        // Asked before the failure is examined, because a stop makes the request fail and would
        // otherwise be reported as an endpoint error.
        if (guard->stopped()) break;
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const ApiAnswerTimeout&) {
                outcome = failedTurn(HostTurnFailure::timeout, std::nullopt);
            } catch (...) {
                outcome = failedTurn(HostTurnFailure::other, apichat::describe(failure));
            }
            break;
        }
        // Summed over the requests of the turn: two answers of 300 and 500 tokens are recorded as
        // 800.
        if (response.body) tokens += tokensOf(*response.body);
        if (response.error) {
            // Both statuses are taken as a problem with the key; other error statuses, and a
            // successful answer that is no JSON object, end as "other".
            const bool auth = response.status == 401 || response.status == 403;
            outcome = failedTurn(auth ? HostTurnFailure::notLoggedIn : HostTurnFailure::other, *response.error);
            break;
        }
        // An answer without choices becomes an empty object, which has no calls and no content,
        // and so ends the turn with an empty reply.
        const Json choice = response.firstChoice().value_or(Json::object());
        const QList<Json> calls = toolCallsOf(choice);
        if (calls.isEmpty()) {
            const Json content = contentOrNull(choice);
            const QString reply = content.is_string() ? json::toQString(content.get<std::string>()).trimmed() : QString();
            std::optional<QString> correction;
            // At most one correction per turn, and only while another request is left to carry it;
            // otherwise the reply stands as it is.
            if (!corrected && i < kMaxRequests - 1) {
                // A reply that says nothing was saved is honest even if it mentions saving, so
                // deniesWrite() is asked before claimsWrite().
                if (!calledWriteTool(called) && !reply.isEmpty() && !deniesWrite(reply) && claimsWrite(reply))
                    correction = QString::fromUtf8(kWriteClaimCorrection);
                else if (looksLikeLeakedToolCall(offeredNames, reply))
                    correction = QString::fromUtf8(kLeakedCallCorrection);
            }
            if (!correction) {
                answer = reply;
                break;
            }
            // The reply goes into the history first, so the correction that follows has the
            // message it refers to.
            messages.push_back(roleMessage("assistant", content));
            messages.push_back(roleMessage("user", correction->toStdString()));
            corrected = true;
            continue;
        }
        // The chat protocol wants the assistant message with its tool_calls ahead of the tool
        // messages that answer them.
        Json assistant = roleMessage("assistant", contentOrNull(choice));
        Json callList = Json::array();
        for (const Json& c : calls) callList.push_back(c);
        assistant["tool_calls"] = std::move(callList);
        messages.push_back(std::move(assistant));
        if (i == kMaxRequests - 1) {
            messages.push_back(roleMessage("user", kToolLimitNotice));
            outcome = failedTurn(HostTurnFailure::other, QStringLiteral("tool loop did not converge"));
            break;
        }
        // Calls run one after another in the model's order, so a later call sees what an earlier
        // one wrote.
        for (const Json& c : calls) {
            const CallParts parts = partsOf(c);
            called.insert(parts.name);
            const QString result = co_await runTool(parts.name, parts.arguments, parts.id, ctx);
            Json toolMessage = Json::object();
            toolMessage["role"] = "tool";
            // Returned with its original JSON type so the endpoint can match it to the call; the
            // text form in parts serves the activity reports.
            if (const Json* id = json::find(c, "id")) toolMessage["tool_call_id"] = *id;
            else toolMessage["tool_call_id"] = nullptr;
            toolMessage["content"] = result.toStdString();
            messages.push_back(std::move(toolMessage));
        }
    }
    if (!outcome && !answer && guard->stopped()) outcome = failedTurn(HostTurnFailure::other, QStringLiteral("cancelled by owner"));

    // Reached on failure and cancellation too, because tokens already spent count toward the daily
    // cap. A failing store is logged and does not cost the person the answer.
    if (tokens > 0) {
        try {
            co_await store.recordUsage(serviceId, tokens);
        } catch (const std::exception& e) {
            kHostLog.w("recording the turn's tokens failed", e);
        }
    }
    client.reset();
    if (outcome) co_return *outcome;
    HostTurn turn;
    // An empty reply leaves the text unset, and no failure is set either.
    if (answer && !answer->isEmpty()) turn.text = *answer;
    co_return turn;
}
