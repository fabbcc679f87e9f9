/*
 * Answers a client's HTTP requests on loopback from scripts set per method and path, and keeps a
 * record of what came in. http_ calls serve(), which records the request, picks a route with
 * find(), awaits its answer and sits out the answer's delay before returning the response.
 * Upgrades on "/ws" skip serve(): http_ hands the socket to wsServer_, and acceptWs() wraps it in
 * a FakeWsConnection kept in ws_. The waiting methods poll those same two lists, requests_ and
 * ws_.
 */
#include "tests/support/fake_service/fake_chat_service.h"

#include "platform/time/clock.h"
#include "tests/support/run_task.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace testsupport {

namespace {

constexpr qint64 kMaxBodyBytes = 64 * 1024 * 1024;

QList<QByteArray> segments(const QByteArray& path)
{
    // The leading slash yields an empty first segment, so "/v1/chats" gives "", "v1", "chats". A
    // trailing slash adds an empty last one and so changes the count that matchCost() compares.
    return path.split('/');
}

// -1 when pattern does not match path, else the number of "*" segments it needed.
int matchCost(const QByteArray& pattern, const QByteArray& path)
{
    const QList<QByteArray> p = segments(pattern), s = segments(path);
    if (p.size() != s.size()) return -1;
    int wildcards = 0;
    for (qsizetype i = 0; i < p.size(); ++i) {
        if (p[i] == "*" && !s[i].isEmpty()) {
            ++wildcards;
        } else if (p[i] != s[i]) {
            return -1;
        }
    }
    return wildcards;
}

QByteArray mediaKind(const QByteArray& mime)
{
    if (mime.startsWith("image/")) return "image";
    if (mime.startsWith("audio/")) return "audio";
    if (mime.startsWith("video/")) return "video";
    return "file";
}

} // namespace

FakeChatService::Route& FakeChatService::Route::reply(FakeResponse response)
{
    return replies({std::move(response)});
}

FakeChatService::Route& FakeChatService::Route::replies(std::vector<FakeResponse> responses)
{
    // The three kinds of script exclude one another, so setting one clears the other two;
    // otherwise answer() would still prefer an old handler. calls_ is kept: after two calls, a new
    // sequence starts at its third entry.
    sequence_ = std::move(responses);
    handler_ = nullptr;
    asyncHandler_ = nullptr;
    return *this;
}

FakeChatService::Route& FakeChatService::Route::handle(Handler handler)
{
    sequence_.clear();
    handler_ = std::move(handler);
    asyncHandler_ = nullptr;
    return *this;
}

FakeChatService::Route& FakeChatService::Route::handleAsync(AsyncHandler handler)
{
    sequence_.clear();
    handler_ = nullptr;
    asyncHandler_ = std::move(handler);
    return *this;
}

Task<FakeResponse> FakeChatService::Route::answer(RecordedRequest request)
{
    // Counted before the answer is produced, so calls() already includes a request whose async
    // handler is still suspended.
    const int call = calls_++;
    if (asyncHandler_) co_return co_await asyncHandler_(std::move(request));
    if (handler_) co_return handler_(request);
    // Reached when route() or rest() created the entry but nothing was scripted on it; such a path
    // answers 500 rather than the 404 of an unknown one.
    if (sequence_.empty()) co_return FakeResponse::status(500, "route scripted without answers");
    // A copy: QCoro's co_return moves from a non-const lvalue, which would empty the script.
    FakeResponse next = sequence_[std::min<std::size_t>(static_cast<std::size_t>(call), sequence_.size() - 1)];
    co_return next;
}

FakeChatService::FakeChatService(quint16 port)
    : http_([this](HttpRequest r) { return serve(std::move(r)); }),
      wsServer_(QStringLiteral("fake-chat-service"), QWebSocketServer::NonSecureMode)
{
    http_.setMaxBodyBytes(kMaxBodyBytes);
    http_.setUpgradeHandler(
        [this](const HttpRequest& head) { return head.path == "/ws" && !find("GET", "/ws"); },
        [this](QTcpSocket* socket, const HttpRequest&) { wsServer_.handleConnection(socket); });
    connect(&wsServer_, &QWebSocketServer::newConnection, this, &FakeChatService::acceptWs);
    if (!http_.listen(port)) throw std::runtime_error("fake chat service cannot listen: " + http_.errorString().toStdString());
}

FakeChatService::~FakeChatService()
{
    http_.close();
    // The answers held back for a delay end now, each to a closed connection, rather than wait
    // for a clock that may be gone.
    delays_.end();
    // The connections are created without a parent in acceptWs(), so this service owns them and
    // frees them here.
    for (FakeWsConnection* c : ws_) delete c;
}

QString FakeChatService::origin() const
{
    return http_.origin();
}

QString FakeChatService::baseUrl() const
{
    return origin() + "/v1";
}

QString FakeChatService::wsUrl() const
{
    return QStringLiteral("ws://127.0.0.1:%1/ws").arg(port());
}

QString FakeChatService::mediaUploadUrl() const
{
    return origin() + "/media/upload";
}

FakeChatService::Route& FakeChatService::rest(const QByteArray& method, const QString& path)
{
    return route(method, "/v1" + path);
}

FakeChatService::Route& FakeChatService::route(const QByteArray& method, const QString& path)
{
    // The first use creates the entry. A std::map keeps its elements in place, so a returned
    // Route& stays valid while further routes are added.
    return routes_[{method.toUpper(), path.toUtf8()}];
}

FakeChatService::Route* FakeChatService::find(const QByteArray& method, const QByteArray& path)
{
    Route* best = nullptr;
    int bestCost = -1;
    for (auto& [key, route] : routes_) {
        if (key.first != method) continue;
        const int cost = matchCost(key.second, path);
        if (cost >= 0 && (!best || cost < bestCost)) {
            best = &route;
            bestCost = cost;
        }
    }
    return best;
}

Task<HttpResponse> FakeChatService::serve(HttpRequest request)
{
    QPointer<FakeChatService> alive(this);
    RecordedRequest recorded(std::move(request));
    // Stored before the answer is made, so a handler can find its own request in requests(), and
    // waitForRequests() may return before the client has its response.
    if (recording_) requests_.push_back(recorded);
    emit requestReceived();

    FakeResponse response;
    if (Route* r = find(recorded.method, recorded.path)) {
        response = co_await r->answer(recorded);
    } else if (recorded.method == "POST" && recorded.path == "/media/upload") {
        response = mediaUploadDefault(recorded);
    } else {
        const std::string what = (recorded.method + ' ' + recorded.path).toStdString();
        response = FakeResponse::body(envelope(404, "no scripted response for " + what, nullptr), 404);
    }
    // The service may have been destroyed while the route's answer was awaited; delays_ is a
    // member, so it is touched only if the guard still holds.
    if (response.delayMs > 0 && alive) {
        // Ends early when the service goes, its connections closed: nothing is sent then.
        const bool passed = co_await delays_.wait(response.delayMs);
        (void)passed;
    }
    co_return response.http;
}

FakeResponse FakeChatService::mediaUploadDefault(const RecordedRequest& request) const
{
    const MultipartPart* file = request.part("file");
    if (!file) return FakeResponse::body(envelope(400, "missing file part", nullptr), 400);
    return FakeResponse::ok({{"url", "/files/" + file->filename.toStdString()},
                             {"kind", mediaKind(file->contentType).toStdString()},
                             {"name", file->filename.toStdString()},
                             {"mime", file->contentType.toStdString()},
                             {"size", static_cast<int64_t>(file->bytes.size())}});
}

std::vector<RecordedRequest> FakeChatService::requests(const QByteArray& method, const QString& path) const
{
    std::vector<RecordedRequest> out;
    const QByteArray pattern = path.toUtf8();
    for (const RecordedRequest& r : requests_)
        if (r.method == method.toUpper() && matchCost(pattern, r.path) >= 0) out.push_back(r);
    return out;
}

RecordedRequest FakeChatService::lastRequest(const QByteArray& method, const QString& path) const
{
    auto matching = requests(method, path);
    if (matching.empty()) {
        ADD_FAILURE() << "no request " << method.toStdString() << ' ' << path.toStdString() << " was received";
        return {};
    }
    return matching.back();
}

bool FakeChatService::waitForRequests(std::size_t count)
{
    // Looks at the stored list, so clearRequests() restarts the count, and requests that arrive
    // with recording off do not advance it.
    return spinUntil([&] { return requests_.size() >= count; });
}

int FakeChatService::wsOpenConnections() const
{
    int n = 0;
    for (const FakeWsConnection* c : ws_)
        if (c->isOpen()) ++n;
    return n;
}

FakeWsConnection* FakeChatService::waitForWsConnection(std::size_t count)
{
    // Zero still needs one connection to exist, but then returns the newest; a count of 2 waits
    // for two and returns ws_[1].
    const std::size_t want = count == 0 ? 1 : count;
    if (!spinUntil([&] { return ws_.size() >= want; })) {
        ADD_FAILURE() << "fewer than " << want << " realtime connections arrived";
        return nullptr;
    }
    return count == 0 ? ws_.back() : ws_[want - 1];
}

void FakeChatService::acceptWs()
{
    while (QWebSocket* socket = wsServer_.nextPendingConnection()) {
        auto* c = new FakeWsConnection(socket, handshake_, nullptr);
        // Listed before the hook runs, so the hook already sees the connection in wsConnections().
        ws_.push_back(c);
        if (wsHook_) wsHook_(*c);
    }
}

} // namespace testsupport
