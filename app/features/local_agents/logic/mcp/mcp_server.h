#pragma once
// The loopback tool server of a local agent: Model Context Protocol over plain HTTP POST
// with JSON-RPC 2.0 on 127.0.0.1. It authenticates per-turn bearer tokens, lists the tool
// catalogue and hands each tool call to the handler granted with the token.
//
//   auto server = LocalMcpServer::start();
//   QString token = mintMcpToken();
//   server->grant(token, [](QString tool, Json args) -> Task<QString> { co_return "Sent"; });
//   ... hand server->endpoint() and token to the host, run the turn ...
//   server->revoke(token);

#include "app/core/services/local_agent/mcp_tool_spec.h"
#include "platform/async/task.h"
#include "platform/http_server/http_request.h"
#include "platform/http_server/http_response.h"
#include "platform/json/json.h"

#include <QHash>
#include <QList>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class HttpServer;

// A tool refused or failed: the agent reads the message alone after "Failed: ".
class McpToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A call that cannot run in the present state; the agent reads "Bad state: " and the message.
class McpStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// 40 lower-case hex characters from the secure random source; kept in memory only.
QString mintMcpToken();

class LocalMcpServer {
public:
    // Runs one tool call: (tool name, arguments object) to the result text; throws to fail it.
    using ToolHandler = std::function<Task<QString>(QString name, Json arguments)>;

    // Binds 127.0.0.1 on a free port and serves at once. Without specs the whole catalogue is
    // listed; without env the process environment is read. Throws std::runtime_error when the
    // port cannot be bound.
    static std::unique_ptr<LocalMcpServer> start(std::optional<QList<McpToolSpec>> specs = std::nullopt,
                                                 std::optional<QProcessEnvironment> env = std::nullopt);
    ~LocalMcpServer();
    LocalMcpServer(const LocalMcpServer&) = delete;
    LocalMcpServer& operator=(const LocalMcpServer&) = delete;

    // "http://127.0.0.1:<port>/mcp"
    QUrl endpoint() const;
    quint16 port() const;

    void grant(const QString& token, ToolHandler handler);
    void grantListing(const QString& token);
    void revoke(const QString& token);
    // Whether the host listed the tools with this token since it was granted.
    bool toolSurfaceMounted(const QString& token) const;
    void close();

    // Request bodies above this many bytes are answered 413; the connection stays served.
    void setMaxBodyBytes(qint64 bytes);

    static bool countersEnabled(const QProcessEnvironment& env);
    QString countersSummary() const;

private:
    LocalMcpServer(QList<McpToolSpec> specs, QProcessEnvironment env);
    Task<HttpResponse> handle(HttpRequest request);
    Task<std::optional<Json>> dispatch(const QString& method, const Json& params, ToolHandler handler);
    Task<Json> callTool(const Json& params, ToolHandler handler);
    static Task<QString> refuseOutsideTurn(QString name, Json arguments);

    QList<McpToolSpec> specs_;
    Json toolsListing_;
    QProcessEnvironment env_;
    QHash<QString, ToolHandler> grants_;
    QSet<QString> listingTokens_;
    std::vector<std::pair<QString, int>> methodCounters_;
    std::vector<std::pair<QString, int>> toolCounters_;
    QHash<QString, QSet<QString>> methodsSeen_;
    std::unique_ptr<HttpServer> http_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
