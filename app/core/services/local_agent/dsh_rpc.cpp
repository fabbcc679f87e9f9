/*
 * Talks to the harness in two ways: single JSON requests over HTTP and a WebSocket that delivers
 * event frames. DshRpcClient wraps a method and payload in an envelope, posts it and unwraps the
 * reply. DshMuxChannel connects first, then hands each decoded frame to its subscribers and tells
 * them once when the stream ends. The free functions after them pick session events, answerable
 * requests, texts, tool calls and results out of those frames and read catalog and provider
 * replies. They treat missing or wrongly typed fields as absent instead of throwing.
 */
#include "app/core/services/local_agent/dsh_rpc.h"

#include "platform/async/completer.h"
#include "platform/http/http_cancel_token.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QWebSocket>

namespace {

const Logger kDshRpcLog{"local_agent.dsh_rpc"};

QString dshJsonText(const Json& value)
{
    return QString::fromStdString(value.dump());
}

QString dshBodyText(const QByteArray& body)
{
    return QString::fromUtf8(body).trimmed();
}

bool dshIsLoopbackHost(const QString& host)
{
    if (host.compare("localhost", Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

HttpClientOptions dshClientOptions(const QUrl& base)
{
    HttpClientOptions options;
    // A harness on this machine is never reached through the owner's proxy.
    if (dshIsLoopbackHost(base.host())) options.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    return options;
}

QUrl dshResolved(const QUrl& base, const QString& absolutePath)
{
    QUrl url = base;
    url.setPath(absolutePath);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// The pointer leads into j, so it is valid only as long as j lives unchanged. A member of another
// type counts as missing.
const Json* dshObjectAt(const Json& j, const char* key)
{
    if (!j.is_object()) return nullptr;
    const auto it = j.find(key);
    return it != j.end() && it->is_object() ? &*it : nullptr;
}

// An empty string is returned as present; callers that need content check for it themselves.
std::optional<QString> dshTextAt(const Json& j, const char* key)
{
    if (!j.is_object()) return std::nullopt;
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

bool dshEventOfType(const Json& event, const char* type)
{
    const std::optional<QString> t = dshTextAt(event, "type");
    return t && *t == QLatin1String(type);
}

} // namespace

// The base class is initialised first, while method and message are still whole; only then are
// they moved into the members.
DshRpcException::DshRpcException(QString method, QString message)
    : std::runtime_error(("dsh " + method + ": " + message).toStdString()), method_(std::move(method)),
      message_(std::move(message))
{
}

QString DshRpcException::text() const
{
    return "dsh " + method_ + ": " + message_;
}

DshRpcClient::DshRpcClient(QUrl base)
    : base_(std::move(base)), http_(std::make_shared<HttpClient>(dshClientOptions(base_))),
      closing_(std::make_shared<HttpCancelToken>())
{
}

DshRpcClient::~DshRpcClient()
{
    close();
}

// Cancels the one token that is handed to each call() and respond(), and so ends those still
// running.
void DshRpcClient::close()
{
    closing_->cancel();
}

// Judges by the body alone, not by the HTTP status. {"result":{"ok":true,"value":{"a":1}}} returns
// {"a":1}; with ok true but a missing or non-object value the result is {}. Text that is not JSON
// raises DshFormatError, everything else DshRpcException.
Json DshRpcClient::valueOfAnswer(const QString& method, const QByteArray& body)
{
    const std::optional<Json> decoded = json::tryParse(std::string_view(body.constData(), size_t(body.size())));
    if (!decoded) throw DshFormatError("dsh " + method.toStdString() + ": reply is not JSON");
    if (!decoded->is_object()) throw DshRpcException(method, "non-object response: " + QString::fromUtf8(body));
    const Json* result = dshObjectAt(*decoded, "result");
    if (!result) throw DshRpcException(method, "no result in: " + QString::fromUtf8(body));
    const auto ok = result->find("ok");
    if (ok != result->end() && ok->is_boolean() && ok->get<bool>()) {
        const Json* value = dshObjectAt(*result, "value");
        return value ? *value : Json::object();
    }
    const auto error = result->find("error");
    // Without an "error" member the whole result goes into the message, so the cause is not lost.
    throw DshRpcException(method, dshJsonText(error != result->end() ? *error : *result));
}

// Turns each outcome into a receipt instead of throwing. Only a boolean true in "accepted" counts;
// {"accepted":false,"reason":"late"} gives a refusal with "late", and without a text reason the
// whole body serves as one.
DshAnswerReceipt DshRpcClient::receiptOf(int status, const QByteArray& body)
{
    if (status != 200) return {false, "HTTP " + QString::number(status) + ": " + dshBodyText(body)};
    const std::optional<Json> decoded = json::tryParse(std::string_view(body.constData(), size_t(body.size())));
    if (!decoded) return {false, "non-JSON receipt: " + dshBodyText(body)};
    if (decoded->is_object()) {
        const auto accepted = decoded->find("accepted");
        if (accepted != decoded->end() && accepted->is_boolean() && accepted->get<bool>()) return {true, std::nullopt};
        if (const std::optional<QString> reason = dshTextAt(*decoded, "reason")) return {false, reason};
    }
    return {false, "receipt: " + dshBodyText(body)};
}

Task<Json> DshRpcClient::call(QString method, Json payload, std::chrono::milliseconds timeout)
{
    // A copy of the pointer, so the HTTP client outlives the await even if this object is
    // destroyed meanwhile. The code after the await uses no member.
    std::shared_ptr<HttpClient> http = http_;
    const Json body{{"type", "client-request"},
                    {"rpcId", "halvorn-" + std::to_string(nextRpcNumber_++)},
                    {"method", method.toStdString()},
                    {"payload", payload.is_object() ? payload : Json::object()}};
    HttpRequestOptions request = HttpRequestOptions::withJson("POST", dshResolved(base_, "/api/" + method).toString(), body);
    request.headers.set("Content-Type", "application/json; charset=utf-8");
    // Lets the body of an error status reach valueOfAnswer(), which can report the harness's own
    // error.
    request.acceptAnyStatus = true;
    // The same limit is set for connecting, sending and receiving separately, so it does not bound
    // the call as a whole.
    request.connectTimeoutMs = timeout.count();
    request.sendTimeoutMs = timeout.count();
    request.receiveTimeoutMs = timeout.count();
    request.cancelToken = *closing_;
    auto sending = http->send(std::move(request));
    const HttpClientResponse response = co_await std::move(sending);
    co_return valueOfAnswer(method, response.body);
}

// Answers a request that arrived as an event frame; rpcId is the one dshAnswerableFrameOf() took
// from that frame. A failure while sending comes back as a refused receipt with the error text, so
// callers have one result to check.
Task<DshAnswerReceipt> DshRpcClient::respond(QString rpcId, Json result)
{
    std::shared_ptr<HttpClient> http = http_;
    const Json body{{"type", "client-response"}, {"rpcId", rpcId.toStdString()}, {"result", result}};
    HttpRequestOptions request = HttpRequestOptions::withJson("POST", dshResolved(base_, "/api/respond").toString(), body);
    request.headers.set("Content-Type", "application/json; charset=utf-8");
    request.acceptAnyStatus = true;
    request.connectTimeoutMs = kStepLimit.count();
    request.sendTimeoutMs = kStepLimit.count();
    request.receiveTimeoutMs = kStepLimit.count();
    request.cancelToken = *closing_;
    try {
        auto sending = http->send(std::move(request));
        const HttpClientResponse response = co_await std::move(sending);
        co_return receiptOf(response.status, response.body);
    } catch (const std::exception& e) {
        co_return DshAnswerReceipt{false, QString::fromUtf8(e.what())};
    }
}

DshMuxChannel::~DshMuxChannel()
{
    if (socket_) {
        // abort() can emit signals; the handlers come off first so that none runs while the
        // channel is being torn down.
        socket_->disconnect();
        socket_->abort();
    }
}

QUrl DshMuxChannel::socketUrlOf(const QUrl& base)
{
    QUrl url = dshResolved(base, "/api/events.mux");
    url.setScheme(base.scheme() == QLatin1String("https") ? "wss" : "ws");
    return url;
}

// A frame that is not a JSON object becomes {}. Subscribers still receive it, but it has no
// "method", so the frame readers below ignore it.
Json DshMuxChannel::decodeFrame(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::optional<Json> decoded = json::tryParse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!decoded || !decoded->is_object()) return Json::object();
    return std::move(*decoded);
}

Task<std::shared_ptr<DshMuxChannel>> DshMuxChannel::connect(QUrl base)
{
    std::shared_ptr<DshMuxChannel> channel(new DshMuxChannel());
    channel->socket_ = std::make_unique<QWebSocket>();
    QWebSocket* socket = channel->socket_.get();
    if (dshIsLoopbackHost(base.host())) socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    Completer<bool> opened;
    // Connected, disconnected, error and the time limit all settle the same completer. They are
    // attached before open(), so an early failure is not missed.
    QObject::connect(socket, &QWebSocket::connected, socket, [opened]() mutable { opened.complete(true); });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [opened]() mutable { opened.complete(false); });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                     [opened](QAbstractSocket::SocketError) mutable { opened.complete(false); });
    TimerHandle limit = Clock::current().schedule(DshRpcClient::kStepLimit.count(), [opened]() mutable { opened.complete(false); });
    socket->open(socketUrlOf(base));
    auto waiting = opened.future();
    const bool ok = co_await std::move(waiting);
    limit.cancel();
    if (!ok) {
        const QString why = socket->errorString();
        socket->disconnect();
        socket->abort();
        throw std::runtime_error(("dsh events: cannot connect: " + why).toStdString());
    }
    // Takes off the connect-phase handlers, so the lasting ones from wire() are the only ones
    // left. There must be no co_await between here and wire(): a frame that arrives with no
    // handler attached is lost.
    socket->disconnect();
    channel->wire();
    co_return channel;
}

// Must run after a shared_ptr owns the channel, or weak_from_this() would be empty. The channel
// owns the socket, so handlers holding it strongly would keep both alive for good.
void DshMuxChannel::wire()
{
    QWebSocket* socket = socket_.get();
    std::weak_ptr<DshMuxChannel> weak = weak_from_this();
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [weak](const QString& text) {
        if (auto self = weak.lock()) self->broadcastFrame(decodeFrame(text));
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket, [weak](QAbstractSocket::SocketError error) {
        auto self = weak.lock();
        if (!self) return;
        // The harness closing its end is the stream's normal end, not a failure.
        if (error == QAbstractSocket::RemoteHostClosedError) return;
        // The disconnected signal that may follow calls finish() again, which then does nothing,
        // so listeners hear of the error once.
        self->finish(self->socket_->errorString());
    });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [weak] {
        if (auto self = weak.lock()) self->finish(std::nullopt);
    });
    // Pings every 20 s until finish() cancels the timer; a channel that is closing is skipped.
    ping_ = Clock::current().periodic(20'000, [weak] {
        if (auto self = weak.lock(); self && !self->isClosed()) self->socket_->ping();
    });
}

void DshMuxChannel::broadcastFrame(const Json& frame)
{
    // Works from a snapshot of the ids and looks each one up again, because a callback may
    // subscribe or unsubscribe. A listener removed meanwhile is skipped, and one added meanwhile
    // gets only the next frame.
    std::vector<int> ids;
    for (const auto& [id, listener] : listeners_) ids.push_back(id);
    auto keep = shared_from_this();
    for (int id : ids) {
        const auto it = listeners_.find(id);
        if (it == listeners_.end() || !it->second.onFrame) continue;
        // A copy, since a listener that unsubscribes itself would otherwise destroy the function
        // while it runs.
        auto onFrame = it->second.onFrame;
        try {
            onFrame(frame);
        } catch (const std::exception& e) {
            kDshRpcLog.w("a frame listener failed", e);
        }
    }
}

// closed_ means the channel is no longer usable, ended_ that the listeners were told. close() sets
// only the first, so the disconnected signal after it still gets through here and delivers onDone.
void DshMuxChannel::finish(std::optional<QString> error)
{
    closed_ = true;
    if (ended_) return;
    ended_ = true;
    ping_.cancel();
    auto keep = shared_from_this();
    // Moved out, so callbacks may call unsubscribe() without disturbing this loop.
    std::map<int, Listener> listeners = std::move(listeners_);
    listeners_.clear();
    for (auto& [id, listener] : listeners) {
        try {
            // The error comes before onDone. Both share one try, so an onError that throws skips
            // that listener's onDone but not the other listeners.
            if (error && listener.onError) listener.onError(*error);
            if (listener.onDone) listener.onDone();
        } catch (const std::exception& e) {
            kDshRpcLog.w("a stream listener failed", e);
        }
    }
}

// After the end the listener is not stored and none of its callbacks runs, though an id is still
// returned. A caller must therefore check isClosed() instead of waiting for onDone.
int DshMuxChannel::subscribe(Listener listener)
{
    const int id = nextListener_++;
    if (!ended_) listeners_.emplace(id, std::move(listener));
    return id;
}

void DshMuxChannel::unsubscribe(int id)
{
    listeners_.erase(id);
}

// Also true while the closing handshake is under way, before the disconnected signal has arrived.
bool DshMuxChannel::isClosed() const
{
    if (closed_ || !socket_) return true;
    const QAbstractSocket::SocketState state = socket_->state();
    return state == QAbstractSocket::ClosingState || state == QAbstractSocket::UnconnectedState;
}

void DshMuxChannel::close()
{
    closed_ = true;
    if (socket_) socket_->close();
}

// Returns the event only when the frame names this session; a missing sessionId never matches. The
// result is a copy, so it does not depend on the frame's lifetime.
std::optional<Json> dshSessionEventOf(const Json& frame, const QString& sessionId)
{
    if (dshTextAt(frame, "method") != QString("session/event")) return std::nullopt;
    const Json* payload = dshObjectAt(frame, "payload");
    if (!payload || dshTextAt(*payload, "sessionId") != sessionId) return std::nullopt;
    const Json* event = dshObjectAt(*payload, "event");
    if (!event) return std::nullopt;
    return *event;
}

std::optional<DshAnswerableFrame> dshAnswerableFrameOf(const Json& frame, const QString& sessionId)
{
    const std::optional<QString> method = dshTextAt(frame, "method");
    if (method != QString("approval/requested") && method != QString("question/requested")) return std::nullopt;
    const std::optional<QString> rpcId = dshTextAt(frame, "rpcId");
    // Without an rpcId there is nothing respond() could address its answer to.
    if (!rpcId || rpcId->isEmpty()) return std::nullopt;
    const Json* payload = dshObjectAt(frame, "payload");
    if (!payload || dshTextAt(*payload, "sessionId") != sessionId) return std::nullopt;
    return DshAnswerableFrame{*method, *rpcId, *payload};
}

// Joins the text parts without a separator: "Hel" and "lo" give "Hello". Other parts are passed
// over, and a message without any text gives none instead of an empty string.
std::optional<QString> dshAssistantTextOf(const Json& event)
{
    if (!dshEventOfType(event, "assistant/message")) return std::nullopt;
    const Json* data = dshObjectAt(event, "data");
    const Json* message = data ? dshObjectAt(*data, "message") : nullptr;
    if (!message) return std::nullopt;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_array()) return std::nullopt;
    QString text;
    for (const Json& part : *content)
        if (dshTextAt(part, "type") == QString("text"))
            if (const std::optional<QString> t = dshTextAt(part, "text")) text += *t;
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Builds a one-line description from the tool's name and its most telling argument. Name "bash"
// with arguments {"command":"ls -l"} gives "bash ls -l"; unusable arguments leave just the name.
std::optional<DshToolCall> dshToolCallOf(const Json& event)
{
    if (!dshEventOfType(event, "tool/call")) return std::nullopt;
    const Json* data = dshObjectAt(event, "data");
    if (!data) return std::nullopt;
    const std::optional<QString> callId = dshTextAt(*data, "callId");
    const std::optional<QString> name = dshTextAt(*data, "name");
    if (!callId || !name) return std::nullopt;
    QString command = *name;
    if (const std::optional<QString> arguments = dshTextAt(*data, "arguments"))
        if (const std::optional<QString> argument = dshToolCallArgument(*arguments)) command += u' ' + *argument;
    return DshToolCall{*callId, command};
}

// The arguments are JSON inside a string and so need a parse of their own.
std::optional<QString> dshToolCallArgument(const QString& arguments)
{
    if (arguments.isEmpty() || arguments == QLatin1String("{}")) return std::nullopt;
    const QByteArray bytes = arguments.toUtf8();
    const std::optional<Json> decoded = json::tryParse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!decoded || !decoded->is_object()) return std::nullopt;
    // The order is the priority: {"pattern":"b","path":"a"} gives "a".
    for (const char* key : {"command", "cmd", "file_path", "path", "pattern", "query", "url"})
        if (const std::optional<QString> value = dshTextAt(*decoded, key); value && !value->trimmed().isEmpty())
            return dshOneLine(*value);
    std::optional<QString> only;
    int texts = 0;
    for (const auto& [key, value] : decoded->items()) {
        if (!value.is_string()) continue;
        const QString text = QString::fromStdString(value.get<std::string>());
        if (text.trimmed().isEmpty()) continue;
        ++texts;
        only = text;
    }
    // With none of the known keys, a value is used only if it is the sole non-blank text:
    // {"note":"x","n":3} gives "x", while two texts give none, as neither is clearly the right
    // one.
    if (texts == 1) return dshOneLine(*only);
    return std::nullopt;
}

QString dshOneLine(const QString& text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString line = QString(text).replace(space, QStringLiteral(" ")).trimmed();
    // 200 characters stay as they are; 201 are cut to 200 plus the ellipsis.
    if (line.size() > 200) line = line.left(200) + QStringLiteral("…");
    return line;
}

// One failed tool-result part marks the whole result as an error, and the last part with a
// toolCallId supplies the id. Only if no part has one is the message's source asked; without any
// id the result cannot be matched to its call and is dropped.
std::optional<DshToolResult> dshToolResultOf(const Json& event)
{
    if (!dshEventOfType(event, "tool/result")) return std::nullopt;
    const Json* data = dshObjectAt(event, "data");
    const Json* message = data ? dshObjectAt(*data, "message") : nullptr;
    if (!message) return std::nullopt;
    std::optional<QString> callId;
    bool isError = false;
    const auto content = message->find("content");
    if (content != message->end() && content->is_array()) {
        for (const Json& part : *content) {
            if (dshTextAt(part, "type") != QString("tool-result")) continue;
            if (const std::optional<QString> id = dshTextAt(part, "toolCallId")) callId = id;
            const auto flag = part.find("isError");
            if (flag != part.end() && flag->is_boolean() && flag->get<bool>()) isError = true;
        }
    }
    if (!callId)
        if (const Json* source = dshObjectAt(*message, "source")) callId = dshTextAt(*source, "callId");
    if (!callId) return std::nullopt;
    return DshToolResult{*callId, isError};
}

std::optional<QString> dshTurnEndReasonOf(const Json& event)
{
    if (!dshEventOfType(event, "turn/end")) return std::nullopt;
    const Json* data = dshObjectAt(event, "data");
    const Json* reason = data ? dshObjectAt(*data, "reason") : nullptr;
    const std::optional<QString> kind = reason ? dshTextAt(*reason, "kind") : std::nullopt;
    // None is reserved for events that are not a turn end, so an end without a readable reason
    // must still yield a text.
    return kind.value_or(QStringLiteral("unknown"));
}

// The same ok/value shape that valueOfAnswer() reads in the other direction.
Json dshOkResult(const Json& value)
{
    return Json{{"ok", true}, {"value", value}};
}

Json dshCancelledResult()
{
    return Json{{"ok", false},
                {"error", {{"code", "cancelled"}, {"message", "no question surface for this host"}, {"details", Json::object()}}}};
}

// Merges the models of all groups without duplicates, in order of first appearance. Efforts low,
// high from one model and high, max from the next give low, high, max. The first default effort
// found stays. A reply of another shape gives an empty catalog.
DshModelCatalog dshModelCatalogOf(const Json& value)
{
    DshModelCatalog catalog;
    const auto groups = value.is_object() ? value.find("groups") : value.end();
    if (!value.is_object() || groups == value.end() || !groups->is_array()) return catalog;
    for (const Json& group : *groups) {
        if (!group.is_object()) continue;
        const auto models = group.find("models");
        if (models == group.end() || !models->is_array()) continue;
        for (const Json& model : *models) {
            if (!model.is_object()) continue;
            // A model without a usable id is not listed, but its efforts still count.
            if (const std::optional<QString> id = dshTextAt(model, "id"); id && !id->isEmpty() && !catalog.models.contains(*id))
                catalog.models.append(*id);
            const Json* reasoning = dshObjectAt(model, "reasoning");
            if (!reasoning) continue;
            if (!catalog.defaultEffort) catalog.defaultEffort = dshTextAt(*reasoning, "defaultEffort");
            const auto efforts = reasoning->find("efforts");
            if (efforts == reasoning->end() || !efforts->is_array()) continue;
            for (const Json& effort : *efforts)
                if (const std::optional<QString> id = dshTextAt(effort, "id"); id && !catalog.efforts.contains(*id))
                    catalog.efforts.append(*id);
        }
    }
    return catalog;
}

// Only a boolean true counts as active; a text "true" or a missing member does not.
bool dshHasActiveProvider(const Json& value)
{
    const auto providers = value.is_object() ? value.find("providers") : value.end();
    if (!value.is_object() || providers == value.end() || !providers->is_array()) return false;
    for (const Json& provider : *providers) {
        if (!provider.is_object()) continue;
        const auto active = provider.find("active");
        if (active != provider.end() && active->is_boolean() && active->get<bool>()) return true;
    }
    return false;
}
