/*
 * Runs a small HTTP server that speaks JSON-RPC and passes each authorised POST on to the tool
 * surface set by setUpstream(), or answers by itself until one is set. The public methods, the
 * request coroutines and the event streams work on one shared State, which the server's handler
 * holds only weakly, so requests can outlive the relay object. A change of endpoint resets the
 * handshake and sync marks and writes a list-changed event to the open streams. The tools/list
 * request that follows completes the flag waitToolsSynced() awaits. close() cancels running
 * forwards and releases the streams.
 */
#include "app/core/services/local_agent/dsh_mcp_relay.h"

#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/http/http_cancel_token.h"
#include "platform/http/http_client.h"
#include "platform/http_server/http_server.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QNetworkProxy>
#include <QRandomGenerator>

#include <map>
#include <vector>

namespace {

const Logger kDshRelayLog{"local_agent.dsh_relay"};

// The blank line at the end closes the server-sent event. The message has no id, so it is a
// notification and expects no answer.
constexpr const char* kDshListChanged =
    "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n\n";

// A one-shot boolean that several coroutines may await, each with its own time limit.
class DshRelayFlag {
public:
    explicit DshRelayFlag(std::optional<bool> value = std::nullopt) : value_(value) {}
    bool completed() const { return value_.has_value(); }
    void complete(bool value)
    {
        // The first value stands; a second "initialize" or tool list changes nothing.
        if (value_) return;
        value_ = value;
        // The waiters are moved out first, because completing one may resume a coroutine that
        // calls back into this flag while the loop is still running.
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (auto& [id, waiter] : waiters) waiter.complete(value);
    }
    Task<bool> wait(std::shared_ptr<DshRelayFlag> self, int64_t limitMs)
    {
        // self keeps the flag alive while the coroutine is suspended, even when setUpstream() has
        // meanwhile put another flag in its place in State.
        if (self->value_) co_return *self->value_;
        const int id = self->nextWaiter_++;
        Completer<bool> done;
        self->waiters_.emplace(id, done);
        std::weak_ptr<DshRelayFlag> weak = self;
        // On timeout the waiter leaves the map before it gets false, so a later complete() does
        // not reach it. The weak pointer keeps the timer from prolonging the life of the flag.
        TimerHandle limit = Clock::current().schedule(limitMs, [weak, id, done]() mutable {
            if (auto flag = weak.lock()) flag->waiters_.erase(id);
            done.complete(false);
        });
        auto waiting = done.future();
        const bool result = co_await std::move(waiting);
        co_return result;
    }

private:
    std::optional<bool> value_;
    std::map<int, Completer<bool>> waiters_;
    int nextWaiter_ = 1;
};

// The surface's reply as it came, with whatever HTTP status; the callers judge the status.
struct DshForwarded {
    QByteArray body;
    int status = 0;
};

} // namespace

// What the relay shares with its running coroutines. Each of them holds it by shared_ptr across
// its awaits, so any field may have changed when it resumes.
struct DshMcpRelay::State {
    quint16 port = 0;
    QString token;
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>(
        HttpClientOptions{.proxy = QNetworkProxy(QNetworkProxy::NoProxy)});
    // Cancelled by close(); each running forward hangs its own cancel token on it.
    HttpCancelToken closing;
    std::optional<QUrl> upstream;
    // Absent when the surface's token is empty.
    std::optional<QString> upstreamToken;
    std::optional<QString> listingToken;
    // Raw body of the last usable tools/list answer. It is kept when the surface changes, so it
    // may stem from an earlier one.
    std::optional<QByteArray> toolList;
    std::vector<HttpStreamWriter> subscribers;
    Completer<void> closed;
    // Starts out completed with false, so that waitToolsSynced() returns at once while no surface
    // was ever set.
    std::shared_ptr<DshRelayFlag> toolsSynced = std::make_shared<DshRelayFlag>(false);
    // Method and request body, at most one entry per method, in order of last arrival.
    std::vector<std::pair<QString, QByteArray>> handshake;
    // True once the current endpoint was sent an "initialize" or a replay to it has begun.
    bool handshakeForwarded = false;
    std::shared_ptr<DshRelayFlag> handshakeSeen = std::make_shared<DshRelayFlag>();
};

namespace {

using RelayState = DshMcpRelay::State;

// JSON-RPC errors go out this way too: the HTTP status stays 200 and the failure is in the body.
HttpResponse dshRelayJson(const Json& answer)
{
    return HttpResponse::json(200, QByteArray::fromStdString(answer.dump()));
}

Json dshRelayError(const Json& id, const QString& message)
{
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", message.toStdString()}}}};
}

std::optional<QString> dshRelayMethodOf(const std::optional<Json>& message)
{
    if (!message || !message->is_object()) return std::nullopt;
    const auto it = message->find("method");
    if (it == message->end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// tools/call prefers the upstream token, everything else the listing token, and each falls back to
// the other. With tokens A (upstream) and L (listing), tools/call sends A and tools/list sends L;
// with only A, both send A; with neither, no authorization header is sent.
std::optional<QString> dshRelayBearerFor(const RelayState& s, const std::optional<QString>& method)
{
    if (method == QString("tools/call")) return s.upstreamToken ? s.upstreamToken : s.listingToken;
    return s.listingToken ? s.listingToken : s.upstreamToken;
}

std::optional<QString> dshRelayOtherToken(const RelayState& s, const std::optional<QString>& method)
{
    return method == QString("tools/call") ? s.listingToken : s.upstreamToken;
}

Task<DshForwarded> dshRelaySendOnce(std::shared_ptr<RelayState> s, QUrl upstream, QByteArray body,
                                    std::optional<QString> bearer, bool unlimited)
{
    HttpRequestOptions request;
    request.method = "POST";
    request.path = upstream.toString();
    request.body = body;
    request.headers.set("Content-Type", "application/json");
    if (bearer) request.headers.set("authorization", ("Bearer " + *bearer).toUtf8());
    // Without this a 401 would not come back as a value, and dshRelayForward() could not try the
    // other token.
    request.acceptAnyStatus = true;
    HttpCancelToken cancel;
    request.cancelToken = cancel;
    // Lets close() abort this request. The listener is taken off again when the request ends, or
    // closing would gather one per request.
    const int closeListener = s->closing.onCancel([cancel]() mutable { cancel.cancel(); });
    // Both the time limit and close() cancel the same token; this mark tells them apart
    // afterwards, so that only the limit is reported as the 10 s message.
    auto timedOut = std::make_shared<bool>(false);
    TimerHandle limit;
    if (!unlimited)
        limit = Clock::current().schedule(DshMcpRelay::kForwardLimit.count(), [cancel, timedOut]() mutable {
            *timedOut = true;
            cancel.cancel();
        });
    std::shared_ptr<HttpClient> http = s->http;
    try {
        auto sending = http->send(std::move(request));
        HttpClientResponse response = co_await std::move(sending);
        s->closing.removeListener(closeListener);
        co_return DshForwarded{response.body, response.status};
    } catch (const HttpError&) {
        s->closing.removeListener(closeListener);
        if (*timedOut) throw std::runtime_error("halvorn tool surface did not answer within 10 s");
        throw;
    }
}

// Reads the method out of the body itself, so replayed handshake messages and live requests get
// their token and time limit by the same rule. A tools/call runs without a limit because a tool
// may take long.
Task<DshForwarded> dshRelayForward(std::shared_ptr<RelayState> s, QUrl upstream, QByteArray body)
{
    const std::optional<QString> method =
        dshRelayMethodOf(json::tryParse(std::string_view(body.constData(), size_t(body.size()))));
    const bool unlimited = method == QString("tools/call");
    const std::optional<QString> bearer = dshRelayBearerFor(*s, method);
    auto first = dshRelaySendOnce(s, upstream, body, bearer, unlimited);
    DshForwarded answer = co_await std::move(first);
    const std::optional<QString> other = dshRelayOtherToken(*s, method);
    // One retry at most, and only with a different token. If tools/list was refused with L, it is
    // sent again with A; a second 401 is returned as it is. When only one token exists, both
    // choices are equal or absent and nothing is repeated.
    if (answer.status == 401 && other && other != bearer) {
        auto again = dshRelaySendOnce(s, upstream, body, other, unlimited);
        answer = co_await std::move(again);
    }
    co_return answer;
}

void dshRelayRecordHandshake(RelayState& s, const QString& method, const QByteArray& body)
{
    // A repeated message replaces its older copy and moves to the end, so after a second full
    // handshake the list again reads "initialize", "notifications/initialized".
    std::erase_if(s.handshake, [&](const auto& entry) { return entry.first == method; });
    s.handshake.emplace_back(method, body);
}

// Stands in while no surface is set. It echoes the protocol version the harness asked for and
// promises listChanged, which setUpstream() later makes use of. tools/list gets an empty list
// instead of an error, and any other request, also one without a method, gets "no active turn".
HttpResponse dshRelayAnswerAlone(const Json& message, const QString& method)
{
    const Json id = message.contains("id") ? message["id"] : Json();
    if (method == QLatin1String("initialize")) {
        const Json* params = json::find(message, "params");
        const Json* version = params ? json::find(*params, "protocolVersion") : nullptr;
        return dshRelayJson(Json{{"jsonrpc", "2.0"},
                                 {"id", id},
                                 {"result",
                                  {{"protocolVersion", version ? *version : Json("2025-03-26")},
                                   {"capabilities", {{"tools", {{"listChanged", true}}}}},
                                   {"serverInfo", {{"name", "halvorn-relay"}, {"version", "1"}}}}}});
    }
    if (method.startsWith(QLatin1String("notifications/"))) return HttpResponse::empty(202);
    if (method == QLatin1String("tools/list"))
        return dshRelayJson(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"tools", Json::array()}}}});
    return dshRelayJson(dshRelayError(id, "no active turn"));
}

Task<void> dshRelayStream(std::shared_ptr<RelayState> s, HttpStreamWriter out)
{
    out.write(": connected\n\n");
    s->subscribers.push_back(out);
    Completer<void> closed = s->closed;
    auto waiting = closed.future();
    // Returning would end the stream, so the coroutine stays suspended here until close()
    // completes the shared completer.
    co_await std::move(waiting);
}

Task<HttpResponse> dshRelayHandle(std::shared_ptr<RelayState> s, HttpRequest request)
{
    // The state is gone when the relay was destroyed while the server still delivered a request.
    if (!s) co_return HttpResponse::empty(503);
    if (request.headers.value("authorization") != ("Bearer " + s->token).toUtf8()) co_return HttpResponse::empty(401);
    if (request.method == "GET") {
        // The streamed answer carries "cache-control: no-cache" of its own.
        co_return HttpResponse::streamed(200, "text/event-stream", [s](HttpStreamWriter out) { return dshRelayStream(s, out); });
    }
    if (request.method != "POST") co_return HttpResponse::empty(405);

    const std::optional<Json> message = json::tryParse(std::string_view(request.body.constData(), size_t(request.body.size())));
    const std::optional<QString> method = dshRelayMethodOf(message);
    const bool rpc = message && message->is_object();
    const Json id = rpc && message->contains("id") ? (*message)["id"] : Json();
    // A notification has no id and must never get a JSON-RPC answer.
    const bool notification = method && rpc && !message->contains("id");
    try {
        if (!message) throw std::runtime_error("request body is not JSON");
        // Done before the upstream check, so waitHandshake() succeeds even when the harness
        // connects before any surface is set.
        if (method == QString("initialize")) s->handshakeSeen->complete(true);
        if (method == QString("initialize") || method == QString("notifications/initialized"))
            dshRelayRecordHandshake(*s, *method, request.body);
        if (!s->upstream) co_return dshRelayAnswerAlone(*message, method.value_or(QString()));

        // A copy, because setUpstream() may change the field during an await; this request stays
        // with the surface it began with.
        const QUrl upstream = *s->upstream;
        const bool handshakeMethod = method == QString("initialize") || method == QString("notifications/initialized");
        if (!s->handshakeForwarded && !handshakeMethod) {
            // Set before the first await, so a second request arriving during the replay does not
            // start another one.
            s->handshakeForwarded = true;
            // Iterates over a copy, since a new handshake message may alter the list while a
            // replay is awaited. The replies are not looked at, but a replay that throws ends this
            // request with an error.
            const auto recorded = s->handshake;
            for (const auto& [name, body] : recorded) {
                auto replay = dshRelayForward(s, upstream, body);
                co_await std::move(replay);
            }
        }
        auto forwarding = dshRelayForward(s, upstream, request.body);
        const DshForwarded answer = co_await std::move(forwarding);
        if (method == QString("initialize")) s->handshakeForwarded = true;
        // A notification is answered by HTTP status alone: 2xx is passed on, 404 stays 404, and
        // anything else below 400, such as 302, becomes 502.
        if (notification) {
            if (answer.status >= 200 && answer.status < 300)
                co_return answer.body.isEmpty() ? HttpResponse::empty(answer.status) : HttpResponse::json(answer.status, answer.body);
            co_return HttpResponse::empty(answer.status >= 400 ? answer.status : 502);
        }
        if (answer.status != 200)
            co_return dshRelayJson(dshRelayError(id, "halvorn tool surface answered " + QString::number(answer.status)));
        // An answer without a usable tools array is still passed on, but neither stored nor
        // counted as synced.
        if (method == QString("tools/list") && DshMcpRelay::toolsFromAnswer(answer.body)) {
            s->toolList = answer.body;
            s->toolsSynced->complete(true);
        }
        co_return HttpResponse::json(200, answer.body);
    } catch (const std::exception& e) {
        if (notification) co_return HttpResponse::empty(502);
        co_return dshRelayJson(dshRelayError(rpc ? id : Json(), QString::fromUtf8(e.what())));
    }
}

} // namespace

std::unique_ptr<DshMcpRelay> DshMcpRelay::start()
{
    std::unique_ptr<DshMcpRelay> relay(new DshMcpRelay());
    relay->state_ = std::make_shared<State>();
    relay->state_->token = mintToken();
    std::weak_ptr<State> weak = relay->state_;
    // The handler locks the state for each request; a null result leads to the 503 in
    // dshRelayHandle().
    relay->http_ = std::make_unique<HttpServer>([weak](HttpRequest request) { return dshRelayHandle(weak.lock(), std::move(request)); });
    // Port 0 lets the system pick a free port, so the number can be read only after listening has
    // begun.
    if (!relay->http_->listen(0))
        throw std::runtime_error(("dsh relay: cannot listen: " + relay->http_->errorString()).toStdString());
    relay->state_->port = relay->http_->port();
    return relay;
}

DshMcpRelay::~DshMcpRelay()
{
    close();
}

QUrl DshMcpRelay::endpoint() const
{
    return QUrl("http://127.0.0.1:" + QString::number(state_->port) + "/mcp");
}

const QString& DshMcpRelay::token() const
{
    return state_->token;
}

void DshMcpRelay::setUpstream(const HostToolSurface& surface)
{
    State& s = *state_;
    // Only the endpoint decides. New tokens for the same endpoint take effect at once but cause no
    // replay, no new sync flag and no event.
    const bool changed = s.upstream != surface.endpoint;
    s.upstream = surface.endpoint;
    s.upstreamToken = surface.token.isEmpty() ? std::nullopt : std::optional<QString>(surface.token);
    s.listingToken = surface.listingToken;
    if (!changed) return;
    s.handshakeForwarded = false;
    // A flag is one-shot, so a new surface needs a new one. It must be in place before the event
    // below goes out, because the tools/list which that event causes is to complete it. Waiters on
    // the old, uncompleted flag run into their time limit.
    s.toolsSynced = std::make_shared<DshRelayFlag>();
    std::vector<HttpStreamWriter> open;
    // Streams whose write fails are dropped here.
    for (HttpStreamWriter& subscriber : s.subscribers)
        if (subscriber.write(kDshListChanged)) open.push_back(subscriber);
    s.subscribers = std::move(open);
}

bool DshMcpRelay::hasUpstream() const
{
    return state_->upstream.has_value();
}

Task<bool> DshMcpRelay::waitToolsSynced(std::chrono::milliseconds limit)
{
    std::shared_ptr<DshRelayFlag> flag = state_->toolsSynced;
    auto waiting = flag->wait(flag, limit.count());
    const bool synced = co_await std::move(waiting);
    co_return synced;
}

Task<bool> DshMcpRelay::waitHandshake()
{
    std::shared_ptr<DshRelayFlag> flag = state_->handshakeSeen;
    auto waiting = flag->wait(flag, kHandshakeLimit.count());
    const bool seen = co_await std::move(waiting);
    co_return seen;
}

bool DshMcpRelay::holdsToolList() const
{
    return state_->toolList.has_value();
}

// Counts from the stored body: an empty tools array gives 0, while no stored list gives none.
std::optional<int> DshMcpRelay::toolCount() const
{
    if (!state_->toolList) return std::nullopt;
    const std::optional<Json> tools = toolsFromAnswer(*state_->toolList);
    if (!tools) return std::nullopt;
    return int(tools->size());
}

void DshMcpRelay::close()
{
    // http_ is tested first because state_ may not exist yet when start() failed early. The second
    // test makes repeated calls harmless, such as close() followed by the destructor.
    if (!http_ || state_->closed.isCompleted()) return;
    // New requests are stopped first, then running forwards are cancelled, and the waiting streams
    // are released last, when the subscriber list is already empty.
    http_->close();
    state_->closing.cancel();
    state_->subscribers.clear();
    Completer<void> closed = state_->closed;
    closed.complete();
}

// An "error" member rejects the answer even beside a result. {"result":{"tools":[]}} is usable and
// yields an empty array.
std::optional<Json> DshMcpRelay::toolsFromAnswer(const QByteArray& answer)
{
    const std::optional<Json> decoded = json::tryParse(std::string_view(answer.constData(), size_t(answer.size())));
    if (!decoded || !decoded->is_object() || decoded->contains("error")) return std::nullopt;
    const Json* result = json::find(*decoded, "result");
    if (!result || !result->is_object()) return std::nullopt;
    const Json* tools = json::find(*result, "tools");
    if (!tools || !tools->is_array()) return std::nullopt;
    return *tools;
}

QString DshMcpRelay::mintToken()
{
    static const char digits[] = "0123456789abcdef";
    QString token;
    // 32 digits of 4 bits each give 128 random bits.
    for (int i = 0; i < 32; ++i) token += QChar(digits[QRandomGenerator::system()->bounded(16)]);
    return token;
}
