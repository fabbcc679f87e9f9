/*
 * Two loopback HTTP servers record each request as a Seen and then answer it from what the test
 * has set up. Non-streamed chat posts are served from a queue of Answer coroutines, model listings
 * from an optional Answer, and tool requests as JSON-RPC from a tool list and a callback. The free
 * functions build the completion bodies and the Answers that fill the queue. The queue has to be
 * scripted before the first non-streamed chat request, since an empty one gives a 500.
 */
#include "tests/app/core/services/local_agent/fake_model_service_fixture.h"

namespace fakemodel {

namespace {

Seen seenOf(const HttpRequest& r)
{
    Seen s{r.method, r.path, r.headers, Json()};
    // A body that does not parse becomes the string "<not json>", which keeps it apart from the
    // null of an empty body.
    if (!r.body.isEmpty()) s.body = json::tryParse(r.body.toStdString()).value_or(Json("<not json>"));
    return s;
}

HttpResponse jsonResponse(int status, const Json& body)
{
    return HttpResponse::json(status, QByteArray::fromStdString(body.dump()));
}

// What a vendor's endpoint sends for a streamed request: chunks, then "data: [DONE]".
HttpResponse streamedCompletion()
{
    return HttpResponse::streamed(200, "text/event-stream", [](HttpStreamWriter writer) -> Task<void> {
        writer.write(R"(data: {"choices":[{"index":0,"delta":{"content":"ok"}}]})"
                     "\n\n");
        writer.write("data: [DONE]\n\n");
        co_return;
    });
}

} // namespace

Json completion(const Json& content, std::optional<int64_t> totalTokens)
{
    Json message = Json::object();
    message["role"] = "assistant";
    message["content"] = content;
    Json choice = Json::object();
    choice["index"] = 0;
    choice["message"] = message;
    choice["finish_reason"] = "stop";
    Json body = Json::object();
    body["id"] = "chatcmpl-1";
    body["object"] = "chat.completion";
    body["choices"] = Json::array({choice});
    // The total is independent of the two fixed counts: a total of 500 is sent beside 1 and 1.
    // Without a total the usage key is absent, not null.
    if (totalTokens) body["usage"] = Json{{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", *totalTokens}};
    return body;
}

Json toolCalls(const std::vector<Call>& calls, std::optional<int64_t> totalTokens)
{
    // Starts from a text completion with null content and patches its single choice, so the id and
    // usage keep the same form as in a plain reply.
    Json body = completion(nullptr, totalTokens);
    Json list = Json::array();
    for (const Call& c : calls)
        list.push_back(Json{{"id", c.id}, {"type", "function"}, {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
    body["choices"][0]["message"]["tool_calls"] = list;
    body["choices"][0]["finish_reason"] = "tool_calls";
    return body;
}

Answer reply(int status, const Json& body)
{
    // Status and body are captured by value because the Answer outlives this call and may run many
    // times as the last one in a script.
    return [status, body](const Seen&) -> Task<HttpResponse> { co_return jsonResponse(status, body); };
}

Answer raw(int status, const QByteArray& body)
{
    return [status, body](const Seen&) -> Task<HttpResponse> { co_return HttpResponse::text(status, body); };
}

Answer apiError(int status, const std::string& message, const std::string& type)
{
    Json error = Json{{"error", {{"message", message}, {"type", type}, {"code", nullptr}}}};
    return reply(status, error);
}

ModelService::ModelService() : server([this](HttpRequest r) { return handle(std::move(r)); })
{
    server.listen();
}

void ModelService::script(std::vector<Answer> answers)
{
    // Replaces whatever is left of an earlier script instead of adding to it.
    script_.assign(answers.begin(), answers.end());
}

QList<Seen> ModelService::chats() const
{
    QList<Seen> out;
    for (const Seen& s : seen)
        if (s.path.endsWith("/chat/completions")) out.append(s);
    return out;
}

Task<HttpResponse> ModelService::handle(HttpRequest request)
{
    Seen s = seenOf(request);
    // Recording comes before routing, so requests that end in a 404 or 500 can be inspected too.
    seen.append(s);
    if (request.path == "/v1/models") {
        if (models_) co_return co_await models_(s);
        co_return jsonResponse(200, Json{{"object", "list"}, {"data", Json::array()}});
    }
    if (request.path != "/v1/chat/completions" || request.method != "POST")
        co_return jsonResponse(404, Json{{"error", {{"message", "no such route"}, {"type", "not_found"}}}});
    // Streamed requests are answered before the script is looked at and so use up no scripted
    // answer. The is_object test comes first because value() throws on anything but an object.
    if (s.body.is_object() && s.body.value("stream", false)) co_return streamedCompletion();
    if (script_.empty()) co_return jsonResponse(500, Json{{"error", {{"message", "nothing scripted"}}}});
    // This copy lives in the coroutine's frame and keeps the closure's captures alive while the
    // answer is suspended, even if the script changes meanwhile.
    Answer next = script_.front();
    // With answers A and B, the first request gets A and all later ones get B, because the last
    // entry is not popped.
    if (script_.size() > 1) script_.pop_front();
    co_return co_await next(s);
}

ToolServer::ToolServer() : server([this](HttpRequest r) { return handle(std::move(r)); })
{
    server.listen();
}

Task<HttpResponse> ToolServer::handle(HttpRequest request)
{
    Seen s = seenOf(request);
    seen.append(s);
    if (request.path != "/mcp") co_return HttpResponse::text(404, "not found");
    // The path is checked before the token, and a request refused here is already in seen.
    if (request.headers.value("authorization") != "Bearer turn-token")
        co_return HttpResponse::empty(401).withHeader("www-authenticate", "Bearer");
    const Json id = s.body.value("id", Json());
    const std::string method = s.body.value("method", "");
    Json answer = Json::object();
    answer["jsonrpc"] = "2.0";
    answer["id"] = id;
    if (method == "tools/list") {
        answer["result"] = Json{{"tools", tools}};
    } else if (method == "tools/call") {
        const std::string name = s.body["params"].value("name", "");
        // Failures at this level travel as a JSON-RPC error in a response with HTTP status 200.
        // The callback gets an empty object when the call has no arguments.
        if (!onCall) answer["error"] = Json{{"code", -32601}, {"message", "unknown tool " + name}};
        else answer["result"] = onCall(name, s.body["params"].value("arguments", Json::object()));
    } else {
        answer["error"] = Json{{"code", -32601}, {"message", "method not found"}};
    }
    co_return jsonResponse(200, answer);
}

} // namespace fakemodel
