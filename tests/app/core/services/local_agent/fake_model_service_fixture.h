#pragma once
// Loopback stand-ins for a model-service turn: a chat-completions endpoint speaking the wire
// format of the vendors' APIs (completion objects, tool calls with JSON-text arguments, usage,
// error bodies with their statuses, "/models", the event-stream form for a request that asks
// to stream), and the app's tool server in its JSON-RPC form. Both record what they received.

#include "platform/async/completer.h"
#include "platform/http_server/http_server.h"
#include "platform/json/json.h"

#include <QList>
#include <QString>

#include <deque>
#include <functional>

namespace fakemodel {

struct Seen {
    QByteArray method;
    QByteArray path;
    HttpHeaders headers;
    Json body; // null when the request had none
};

// One scripted answer: a plain response, or a coroutine that may wait (for virtual time, or
// for a gate the test opens).
using Answer = std::function<Task<HttpResponse>(const Seen&)>;

Json completion(const Json& content, std::optional<int64_t> totalTokens = std::nullopt);
// A completion asking for tools; each call is {id, name, arguments text}.
struct Call {
    std::string id;
    std::string name;
    std::string arguments;
};
Json toolCalls(const std::vector<Call>& calls, std::optional<int64_t> totalTokens = std::nullopt);
Answer reply(int status, const Json& body);
Answer raw(int status, const QByteArray& body);
Answer apiError(int status, const std::string& message, const std::string& type = "invalid_request_error");

class ModelService {
public:
    ModelService();
    QString baseUrl() const { return server.origin() + "/v1"; }
    // Answers chat requests in order; the last one repeats when the script runs out.
    void script(std::vector<Answer> answers);
    void setModels(Answer answer) { models_ = std::move(answer); }
    QList<Seen> chats() const;
    QList<Seen> seen;
    HttpServer server;

private:
    Task<HttpResponse> handle(HttpRequest request);
    std::deque<Answer> script_;
    Answer models_;
};

class ToolServer {
public:
    ToolServer();
    QUrl endpoint() const { return QUrl(server.origin() + "/mcp"); }
    // The tools "tools/list" answers, and the results "tools/call" gives per name.
    Json tools = Json::array();
    std::function<Json(const std::string& name, const Json& arguments)> onCall;
    QList<Seen> seen;
    HttpServer server;

private:
    Task<HttpResponse> handle(HttpRequest request);
};

} // namespace fakemodel
