#pragma once
// The HTTP pieces a model-service host shares between its turns and its verification: the
// client settings, the chat-completions POST with its answer record, the model list, the
// error unwrapping and the description of a failure. Keys and authorization headers are
// never logged.

#include "platform/async/task.h"
#include "platform/http/http_client.h"
#include "platform/json/json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

// An answer that did not come within the time left to it.
class ApiAnswerTimeout : public std::runtime_error {
public:
    ApiAnswerTimeout() : std::runtime_error("no answer in time") {}
};

// Bounds and stops the requests of one flow: the time left to an answer, and the owner's stop.
class ApiRequestGuard {
public:
    // Aborts the request in flight (and every later one).
    void stop();
    bool stopped() const { return stopped_; }

    // Sends with the answer awaited at most waitMs (0 or less: not at all, it times out);
    // raises ApiAnswerTimeout when the time runs out and HttpError for other failures.
    Task<HttpClientResponse> send(HttpClient& client, HttpRequestOptions request, int64_t waitMs);

private:
    bool stopped_ = false;
    std::optional<HttpCancelToken> current_;
};

struct ApiChatResponse {
    int status = 0;
    std::optional<Json> body;      // an object, for a status below 400
    std::optional<QString> error;  // the error text otherwise
    std::optional<Json> firstChoice() const;
};

namespace apichat {

inline constexpr int64_t kConnectTimeoutMs = 20'000;
// The longest pause inside an answer, and how long an idle connection is kept for the next request.
inline constexpr int64_t kIdleTimeoutMs = 90'000;

std::unique_ptr<HttpClient> makeClient();
QString trimSlash(const QString& url);
QString unwrapApiError(const QByteArray& body);
// A strict UTF-8 decoding of a whole answer; malformed bytes throw.
QString decodeAnswer(const QByteArray& bytes);
// "could not reach the endpoint: ..." for socket failures, else the failure's description.
QString describe(const std::exception_ptr& error);
HttpHeaders authHeaders(const QString& apiKey);

Task<ApiChatResponse> post(HttpClient& client, ApiRequestGuard& guard, int64_t waitMs, const QString& apiKey,
                           const QString& baseUrl, const Json& body);
// The ids "/models" lists, sorted; empty on any failure.
Task<QStringList> listModels(HttpClient& client, ApiRequestGuard& guard, int64_t waitMs, const QString& baseUrl,
                             const QString& apiKey);

} // namespace apichat
