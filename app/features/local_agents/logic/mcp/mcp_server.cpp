/*
 * Serves the agent's tools as JSON-RPC over HTTP at /mcp on 127.0.0.1. A request passes through
 * handle, which checks path, bearer token and body, then dispatch, which picks the method, and for
 * tools/call on to callTool, which runs the handler granted to that token. A token from grant can
 * run tools, while one from grantListing can list them but has its calls refused. The constructor
 * sets up the listing and the HTTP server, and start opens the port. Handlers can suspend, so
 * alive_ tells resumed code whether the server still exists.
 */
#include "app/features/local_agents/logic/mcp/mcp_server.h"

#include "app/features/local_agents/logic/mcp/mcp_tools.h"
#include "platform/http_server/http_server.h"
#include "platform/ids/ids.h"
#include "platform/log/logger.h"

#include <QStringDecoder>

namespace {

const Logger kMcpServerLog{"mcp.server"};

constexpr const char* kMcpDefaultProtocolVersion = "2025-06-18";

// A member that is absent or null reads as empty text; any other non-text fails the request.
QString mcpServerTextMember(const Json& object, const char* key)
{
    const Json* value = json::find(object, key);
    if (!value) return {};
    if (!value->is_string()) throw std::runtime_error(std::string("non-text ") + key);
    return QString::fromStdString(value->get<std::string>());
}

// A linear search in a vector keeps the counters in the order first seen, which is also the order
// in the summary, for example "initialize=1 tools/list=2".
void mcpServerCount(std::vector<std::pair<QString, int>>& counters, const QString& key)
{
    for (auto& [name, count] : counters) {
        if (name == key) {
            ++count;
            return;
        }
    }
    counters.emplace_back(key, 1);
}

QString mcpServerCountersText(const std::vector<std::pair<QString, int>>& counters)
{
    QStringList parts;
    for (const auto& [name, count] : counters) parts << name + QLatin1Char('=') + QString::number(count);
    return parts.join(QLatin1Char(' '));
}

HttpResponse mcpServerJson(const Json& body)
{
    return HttpResponse::text(200, QByteArray::fromStdString(body.dump()), "application/json; charset=utf-8");
}

Json mcpServerResult(const Json& id, Json result)
{
    Json j = Json::object();
    j["jsonrpc"] = "2.0";
    j["id"] = id;
    j["result"] = std::move(result);
    return j;
}

// The id is null when the request could not be read far enough to know it.
Json mcpServerError(const Json& id, int code, const std::string& message)
{
    Json j = Json::object();
    j["jsonrpc"] = "2.0";
    j["id"] = id;
    j["error"] = Json::object();
    j["error"]["code"] = code;
    j["error"]["message"] = message;
    return j;
}

// The bearer token of the "authorization" header, or empty text.
QString mcpServerBearer(const HttpRequest& request)
{
    const QByteArray header = request.headers.value("authorization");
    // Seven is the length of "Bearer ", matched in any case: "bearer abc" gives "abc". A header
    // with nothing after the scheme gives empty text, which handle treats as no token.
    if (header.size() <= 7 || header.left(7).compare("Bearer ", Qt::CaseInsensitive) != 0) return {};
    return QString::fromUtf8(header.mid(7)).trimmed();
}

// Rethrows the stored exception to sort it by type. The specific types come first, because catch
// clauses are tried in order; a tool's own refusal goes to the agent word for word.
QString mcpServerErrorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const McpToolError& e) {
        return QString::fromUtf8(e.what());
    } catch (const McpStateError& e) {
        return QStringLiteral("Bad state: ") + QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        return QString::fromStdString(errorText(e));
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

// Twenty random bytes become a token of 40 hex characters.
QString mintMcpToken()
{
    const QByteArray bytes = secureRandomBytes(20);
    return QString::fromLatin1(bytes.toHex());
}

std::unique_ptr<LocalMcpServer> LocalMcpServer::start(std::optional<QList<McpToolSpec>> specs,
                                                      std::optional<QProcessEnvironment> env)
{
    std::unique_ptr<LocalMcpServer> server(new LocalMcpServer(specs ? std::move(*specs) : halvornMcpToolCatalogue(),
                                                              env ? std::move(*env)
                                                                  : QProcessEnvironment::systemEnvironment()));
    // Port 0 lets the system choose a free port, so port() and endpoint() are only useful after
    // this call succeeds.
    if (!server->http_->listen(0))
        throw std::runtime_error("tool server could not listen: " + server->http_->errorString().toStdString());
    return server;
}

LocalMcpServer::LocalMcpServer(QList<McpToolSpec> specs, QProcessEnvironment env)
    : specs_(std::move(specs)), env_(std::move(env))
{
    // The listing is built once here, and each tools/list request gets a copy of it.
    Json tools = Json::array();
    for (const McpToolSpec& spec : specs_) tools.push_back(spec.toJson());
    toolsListing_ = Json::object();
    toolsListing_["tools"] = std::move(tools);
    http_ = std::make_unique<HttpServer>([this, alive = std::weak_ptr<bool>(alive_)](HttpRequest request) -> Task<HttpResponse> {
        // Checked before this is used: a request can still arrive here after the server object is
        // gone.
        if (alive.expired()) co_return HttpResponse::dropped();
        co_return co_await handle(std::move(request));
    });
}

LocalMcpServer::~LocalMcpServer()
{
    // Reset before closing, so that a request still in progress finds the server gone when it
    // resumes.
    alive_.reset();
    close();
}

QUrl LocalMcpServer::endpoint() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port()));
}

quint16 LocalMcpServer::port() const
{
    return http_->port();
}

void LocalMcpServer::grant(const QString& token, ToolHandler handler)
{
    // Empty text is what a request without a bearer token reads as, so it must never become a
    // valid token.
    if (token.isEmpty()) return;
    grants_.insert(token, std::move(handler));
}

// Listing tokens outlast turns: revoke leaves them in place and only close clears them.
void LocalMcpServer::grantListing(const QString& token)
{
    if (token.isEmpty()) return;
    listingTokens_.insert(token);
}

// Ends the token's right to start calls. A call already running holds its own copy of the handler
// and goes on. If the token is also a listing token, it can still list afterwards.
void LocalMcpServer::revoke(const QString& token)
{
    grants_.remove(token);
    methodsSeen_.remove(token);
    if (countersEnabled(env_)) debugPrint(countersSummary());
}

// Tells whether a host using this token has asked for the tool list. Revoking clears the record,
// so the host must list again before this is true.
bool LocalMcpServer::toolSurfaceMounted(const QString& token) const
{
    // A listing token counts too: hosts that list through a relay list with it.
    if (!grants_.contains(token) && !listingTokens_.contains(token)) return false;
    return methodsSeen_.value(token).contains(QStringLiteral("tools/list"));
}

void LocalMcpServer::close()
{
    grants_.clear();
    listingTokens_.clear();
    methodsSeen_.clear();
    if (http_) http_->close();
}

void LocalMcpServer::setMaxBodyBytes(qint64 bytes)
{
    http_->setMaxBodyBytes(bytes);
}

bool LocalMcpServer::countersEnabled(const QProcessEnvironment& env)
{
    return !env.value(QStringLiteral("HALVORN_MCP_COUNTERS")).isEmpty();
}

QString LocalMcpServer::countersSummary() const
{
    return QStringLiteral("HALVORN-MCP-COUNTERS methods[") + mcpServerCountersText(methodCounters_) +
           QStringLiteral("] tools[") + mcpServerCountersText(toolCounters_) + QStringLiteral("]");
}

// Answers one request. Transport problems become HTTP status codes, while malformed JSON and
// unknown methods become JSON-RPC errors with status 200. An exception that escapes, such as one
// for a non-text method, is logged and answered with 500.
Task<HttpResponse> LocalMcpServer::handle(HttpRequest request)
{
    try {
        if (request.path != "/mcp") co_return HttpResponse::empty(404);
        const QString token = mcpServerBearer(request);
        ToolHandler handler;
        // A grant is looked up first, so a token that is in both sets can run tools. The handler
        // is copied, because the grant may be revoked while the call is suspended.
        if (!token.isEmpty() && grants_.contains(token)) {
            handler = grants_.value(token);
        } else if (!token.isEmpty() && listingTokens_.contains(token)) {
            handler = &LocalMcpServer::refuseOutsideTurn;
        } else {
            co_return HttpResponse::empty(401).withHeader("www-authenticate", "Bearer");
        }
        if (request.method != "POST") co_return HttpResponse::empty(405);

        QStringDecoder utf8(QStringDecoder::Utf8);
        // The decoded text is unused: decoding only checks the bytes (it is lazy until converted).
        const QString checked = utf8.decode(request.body);
        Q_UNUSED(checked);
        if (utf8.hasError()) co_return HttpResponse::empty(500);
        const std::optional<Json> decoded = json::tryParse(request.body.toStdString());
        if (!decoded) co_return mcpServerJson(mcpServerError(nullptr, -32700, "parse error"));
        if (!decoded->is_object()) co_return mcpServerJson(mcpServerError(nullptr, -32600, "invalid request"));

        const QString method = mcpServerTextMember(*decoded, "method");
        const Json* idMember = json::find(*decoded, "id");
        mcpServerCount(methodCounters_, method);
        // Recorded before dispatch and for listing tokens too; toolSurfaceMounted reads it.
        methodsSeen_[token].insert(method);
        // A message without an id is a JSON-RPC notification: it is counted and accepted, but
        // nothing is run for it.
        if (!idMember) co_return HttpResponse::empty(202);
        const Json id = *idMember;

        const Json* paramsMember = json::find(*decoded, "params");
        const Json params = paramsMember && paramsMember->is_object() ? *paramsMember : Json::object();
        std::weak_ptr<bool> alive = alive_;
        // method and params are passed by reference; they stay valid because this frame is kept
        // while it waits.
        std::optional<Json> result = co_await dispatch(method, params, std::move(handler));
        // The server may have been destroyed during the wait, in which case the result is
        // discarded.
        if (alive.expired()) co_return HttpResponse::dropped();
        if (!result)
            co_return mcpServerJson(mcpServerError(id, -32601, "unknown method: " + method.toStdString()));
        co_return mcpServerJson(mcpServerResult(id, std::move(*result)));
    } catch (const std::exception& e) {
        kMcpServerLog.w("tool server request failed", e);
    }
    co_return HttpResponse::empty(500);
}

// Gives the result of a known method, or none, which handle turns into error -32601.
Task<std::optional<Json>> LocalMcpServer::dispatch(const QString& method, const Json& params, ToolHandler handler)
{
    if (method == QLatin1String("initialize")) {
        const QString version = mcpServerTextMember(params, "protocolVersion");
        Json result = Json::object();
        // The client's version is echoed back as given; the default applies only when it names
        // none.
        result["protocolVersion"] = json::find(params, "protocolVersion") ? version.toStdString()
                                                                          : std::string(kMcpDefaultProtocolVersion);
        result["capabilities"] = Json::object();
        result["capabilities"]["tools"] = Json::object();
        result["serverInfo"] = Json::object();
        result["serverInfo"]["name"] = "halvorn";
        result["serverInfo"]["version"] = "1.0.0";
        co_return result;
    }
    if (method == QLatin1String("ping")) co_return Json::object();
    if (method == QLatin1String("tools/list")) co_return Json(toolsListing_);
    if (method == QLatin1String("tools/call")) co_return co_await callTool(params, std::move(handler));
    co_return std::nullopt;
}

// Runs one tool and wraps its text as a single content item. The handler is taken by value because
// a coroutine lambda keeps its captures in the function object, which must outlive the suspended
// call.
Task<Json> LocalMcpServer::callTool(const Json& params, ToolHandler handler)
{
    const QString name = mcpServerTextMember(params, "name");
    // Counted before the tool runs, so refused and unknown names show up in the counters as well.
    mcpServerCount(toolCounters_, name);
    const Json* argsMember = json::find(params, "arguments");
    // Arguments that are not an object are replaced by an empty one, so the tool itself reports
    // what is missing.
    Json arguments = argsMember && argsMember->is_object() ? *argsMember : Json::object();

    QString text;
    bool failed = false;
    try {
        text = co_await handler(name, std::move(arguments));
    } catch (...) {
        // A failed tool still yields a normal result, marked isError, so the agent can read the
        // reason. A call between turns reads "Failed: Bad state: No active turn: ...".
        text = QStringLiteral("Failed: ") + mcpServerErrorText(std::current_exception());
        failed = true;
    }
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = text.toStdString();
    Json result = Json::object();
    result["content"] = Json::array({item});
    if (failed) result["isError"] = true;
    co_return result;
}

Task<QString> LocalMcpServer::refuseOutsideTurn(QString, Json)
{
    throw McpStateError("No active turn: the Halvorn tool surface can list its tools between turns, but nothing can "
                        "be sent or changed outside one.");
    // Never reached, but it makes this function a coroutine, so the refusal travels in the task
    // like that of any other handler.
    co_return {};
}
