#pragma once
// The one client of the chat service's REST API: versioned base URL, bearer token, device id
// and platform headers on every request to the service's own origin (never to another host),
// envelope unwrapping into ApiException, one shared token refresh with one repeat of the
// request after a 401 (none for a request sent under a session that has ended since), repeats
// of idempotent reads on transient failures, and the media uploads.
//
//   ApiClient api(secureStore, prefs, onTokenRefreshed, onAuthLost);
//   Json envelope = co_await api.get("/chats", {{"limit", "20"}});
//   Json data = envelope["data"];
//
// Ids inside paths go through encodePathSegment (path_segment.h).

#include "app/core/network/api_exception.h"
#include "platform/async/task.h"
#include "platform/http/http_client.h"
#include "platform/json/json.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class PreferenceStore;
class SecureStore;

struct ApiClientConfig {
    QString apiBaseUrl;    // empty: Env::apiBaseUrl()
    QString mediaOrigin;   // empty: Env::mediaOrigin()
    // TLS settings for every client this one makes (a test CA, say).
    std::optional<QSslConfiguration> sslConfiguration;
};

class ApiClient {
public:
    // Gets the new access token after a refresh; copies it into the web views' cookie.
    using TokenRefreshed = std::function<Task<void>(QString accessToken)>;
    // Signs the user out; not awaited.
    using AuthLost = std::function<void()>;

    ApiClient(SecureStore& secureStore, PreferenceStore& prefs, TokenRefreshed onTokenRefreshed,
              AuthLost onAuthLost, ApiClientConfig config = {});
    virtual ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    // Each returns the whole envelope on code 0; raises ApiException for another code and
    // HttpError for a transport failure or a non-2xx status.
    Task<Json> get(QString path, HttpQuery params = {});
    Task<Json> getWithHeaders(QString path, HttpHeaders headers, HttpQuery params = {},
                              std::optional<int64_t> receiveTimeoutMs = std::nullopt);
    Task<Json> post(QString path, std::optional<Json> data = std::nullopt);
    Task<Json> postIdempotent(QString path, Json data);
    Task<Json> postWithHeaders(QString path, HttpHeaders headers);
    Task<Json> put(QString path, std::optional<Json> data = std::nullopt);
    Task<Json> patch(QString path, Json data);
    Task<Json> del(QString path);

    // Image route under the API base: multipart "file" as image/jpeg.
    Task<Json> uploadFile(QByteArray bytes, QString fileName);
    // Media route at the service origin, with progress; mimeType must parse as type/subtype.
    Task<Json> uploadMedia(QByteArray bytes, QString fileName, QString mimeType, HttpProgress onProgress = {});
    Task<Json> uploadMediaFile(QString filePath, QString fileName, QString mimeType, HttpProgress onProgress = {});

    // The main client with its timeouts and interceptor, for callers that read the envelope
    // themselves: they get the request step and the 401 refresh, no unwrapping, no repeats.
    HttpClient& httpClient();

    // False when no access token is stored; refreshes first when the token is near expiry and
    // returns the refresh's result; else true.
    virtual Task<bool> ensureValidAccessToken();
    // The single-flight refresh: callers arriving while one runs share its result.
    virtual Task<bool> refreshNow();
    // Starts a new session generation (a sign-in or a sign-out): a refresh still running stores
    // nothing, and a refusal still being handled removes and signs out nothing.
    void invalidateSession();
    // The client's scope ends: a request waiting to be repeated fails at once with its last
    // failure, and no later failure is repeated. Requests on the wire go on to their end.
    void close();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
