/*
 * Sends REST calls through one main HTTP client, checks each JSON envelope, and hides token expiry
 * from callers. A public method builds a request and hands it to Impl::call, directly or inside
 * withRetry; the Steps interceptor adds credentials on the way out and handles a 401 on the way
 * back by refreshing and sending once more. Token refreshes share one running attempt, while media
 * uploads and the refresh itself use separate clients without the interceptor. A session
 * generation counter ties the flows together: code that resumes after a wait compares it with the
 * value it began with and drops its work when a sign-in or sign-out has moved it.
 */
#include "app/core/network/api_client.h"

#include "app/core/network/device_id.h"
#include "app/core/network/env.h"
#include "app/core/network/envelope_code.h"
#include "app/core/network/jwt_expiry.h"
#include "platform/async/completer.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/secure_store.h"
#include "platform/time/clock.h"
#include "platform/time/delay_group.h"

#include <QRegularExpression>

namespace {

constexpr Logger apiLog{"network.api"};

const QString kAccessToken = QStringLiteral("access_token");
const QString kRefreshToken = QStringLiteral("refresh_token");
// Both marks are keys in a request's extra map. They come back with the response or error, which
// is how Steps recognises a repeat and the session a request belonged to.
constexpr const char* kAuthRetryMark = "__authRetry";
constexpr const char* kSessionMark = "__sessionGeneration";
// Counts the first attempt too, so an operation is repeated at most twice.
constexpr int kMaxAttempts = 3;

// Matches the path as the caller gave it: "/auth/refresh" counts, "/authors" and an absolute URL
// do not.
bool isAuthPath(const QString& path)
{
    return path.startsWith(QLatin1String("/auth/"));
}

// Needed even though the foreign-host branch adds nothing itself: the caller may have put these
// headers on the request.
void stripServiceHeaders(HttpHeaders& headers)
{
    for (const char* name : {"Authorization", "X-Device-Id", "X-Platform"}) headers.remove(name);
}

bool isMarked(const HttpRequestOptions& request)
{
    // A missing mark and one that is not a boolean both read as unmarked.
    auto it = request.extra.find(kAuthRetryMark);
    return it != request.extra.end() && it->is_boolean() && it->get<bool>();
}

// The session generation the request went out under; none for a request the steps never saw.
std::optional<int64_t> sentUnder(const HttpRequestOptions& request)
{
    auto it = request.extra.find(kSessionMark);
    // Callers replace the empty result with the current generation, so an unmarked request is
    // treated as part of the present session.
    if (it == request.extra.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
}

// Decides by rethrowing, since an exception_ptr cannot be inspected otherwise. Only transient
// HttpErrors qualify; an ApiException ends in the catch-all and is final, because the service did
// answer.
bool isRetryable(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& e) {
        switch (e.kind()) {
        case HttpErrorKind::connectTimeout:
        case HttpErrorKind::sendTimeout:
        case HttpErrorKind::receiveTimeout:
        case HttpErrorKind::connectionError: return true;
        // A 503 is repeated, a 429 or 404 is not; an error without a status counts as 0 and is not
        // repeated either.
        case HttpErrorKind::badResponse: return e.statusCode().value_or(0) >= 500;
        case HttpErrorKind::unknown: return e.isSocketError();
        default: return false;
        }
    } catch (...) {
        return false;
    }
}

// type "/" subtype, then optional parameters.
bool isMediaType(const QString& text)
{
    // Static, so the pattern is compiled once. "image/png" and "text/plain; charset=utf-8" match;
    // "image" alone does not, nor does a parameter without "=".
    static const QRegularExpression re(QStringLiteral(
        R"(^[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+(\s*;\s*[A-Za-z0-9!#$&^_.+-]+=("[^"]*"|[A-Za-z0-9!#$&^_.+-]+))*\s*$)"));
    return re.match(text).hasMatch();
}

} // namespace

// How one refresh ended. Only a refusal by the service means the session is gone.
enum class RefreshOutcome { refreshed, refused, failed };

// Holds everything the public methods and Steps share. It lives on the heap behind a unique_ptr,
// so the pointers and references that lambdas and Steps keep to it stay valid as long as the
// ApiClient exists.
class ApiClient::Impl {
public:
    class Steps;

    // main is built by mainOptions(), which reads the config member, so config has to stay
    // declared before main: members are initialised in declaration order, not in the order of this
    // list.
    Impl(SecureStore& store, PreferenceStore& prefs, TokenRefreshed onRefreshed, AuthLost onLost, ApiClientConfig config)
        : store(store), prefs(prefs), onTokenRefreshed(std::move(onRefreshed)), onAuthLost(std::move(onLost)),
          config(std::move(config)), main(mainOptions())
    {
    }

    HttpClientOptions mainOptions() const
    {
        HttpClientOptions o;
        o.baseUrl = config.apiBaseUrl.isEmpty() ? Env::apiBaseUrl() : config.apiBaseUrl;
        o.connectTimeoutMs = 10'000;
        o.receiveTimeoutMs = 15'000;
        o.headers.set("Content-Type", "application/json");
        o.sslConfiguration = config.sslConfiguration;
        return o;
    }

    // A bare client for the refresh call: same base URL, nothing else.
    std::unique_ptr<HttpClient> freshClient() const
    {
        // No interceptor is added here, so a 401 to the refresh call comes straight back to
        // refreshFor instead of starting another refresh.
        return std::make_unique<HttpClient>(
            HttpClientOptions{.baseUrl = main.options().baseUrl, .sslConfiguration = config.sslConfiguration});
    }

    QString mediaOrigin() const { return config.mediaOrigin.isEmpty() ? Env::mediaOrigin() : config.mediaOrigin; }

    // Whether the request goes to the service's own origin, the only one its headers may reach.
    bool isServiceRequest(const HttpRequestOptions& request) const
    {
        // Compares the resolved address, so a relative path counts as the service's and an
        // absolute URL counts only when its origin matches the base URL.
        return isSameOrigin(main.resolve(request), QUrl(main.options().baseUrl));
    }

    QString deviceIdCached()
    {
        // Read from the preferences on first use, then kept for the life of the client.
        if (!deviceId) deviceId = getDeviceId(prefs);
        return *deviceId;
    }

    Task<std::optional<QString>> readToken(const QString& key)
    {
        std::optional<QString> token = co_await store.read(key);
        // An empty stored text counts as no token, so callers need only test the optional and
        // never send a bare "Bearer ".
        if (token && token->isEmpty()) token.reset();
        co_return token;
    }

    // Single flight: the first caller runs the refresh, later ones wait for its outcome. Two
    // parallel refreshes could each send the same refresh token, and the service may replace that
    // token on use.
    Task<RefreshOutcome> refreshShared()
    {
        if (refreshInFlight) {
            // A copy, because the runner clears refreshInFlight before the waiters are told the
            // result.
            Completer<RefreshOutcome> running = *refreshInFlight;
            co_return co_await running.future();
        }
        Completer<RefreshOutcome> slot;
        refreshInFlight = slot;
        RefreshOutcome outcome = co_await doRefresh();
        // Cleared before the slot completes, so a waiter that asks for another refresh on resuming
        // starts a new one rather than joining the finished one.
        refreshInFlight.reset();
        slot.complete(outcome);
        co_return outcome;
    }

    Task<RefreshOutcome> doRefresh()
    {
        // Taken before the first wait; read any later, it could already belong to the next
        // session.
        const int64_t generation = sessionGeneration;
        const RefreshOutcome outcome = co_await refreshFor(generation);
        // A sign-in or sign-out since it began: the answer is about a session that is gone, and
        // a refusal of it must not sign the new one out.
        if (sessionGeneration != generation) co_return RefreshOutcome::failed;
        co_return outcome;
    }

    // Sorts each ending into an outcome: refused for a missing refresh token, a non-zero envelope
    // code, or status 401 or 403; failed for anything that leaves the session's fate unknown, such
    // as a timeout or a 500. Only refused lets Steps end the session.
    Task<RefreshOutcome> refreshFor(int64_t generation)
    {
        std::optional<QString> refreshToken;
        try {
            refreshToken = co_await readToken(kRefreshToken);
        } catch (const std::exception& e) {
            apiLog.w("token refresh: cannot read the stored refresh token", errorText(e));
            // An unreadable store is not the same as an empty one: the token may still be there,
            // so the session is kept.
            co_return RefreshOutcome::failed;
        }
        if (!refreshToken) co_return RefreshOutcome::refused;
        try {
            auto client = freshClient();
            HttpRequestOptions request =
                HttpRequestOptions::withJson("POST", QStringLiteral("/auth/refresh"), Json{{"refresh_token", json::toStd(*refreshToken)}});
            request.headers.set("X-Device-Id", deviceIdCached().toUtf8());
            request.headers.set("X-Platform", "mobile");
            HttpClientResponse response = co_await client->send(std::move(request));

            std::optional<Json> body = response.json();
            if (envelopeCode(body) != 0) co_return RefreshOutcome::refused;
            const Json* data = body && body->is_object() ? json::find(*body, "data") : nullptr;
            if (!data || !data->is_object()) co_return RefreshOutcome::failed;
            const Json* access = json::find(*data, "access_token");
            // Checked before anything is written, so an incomplete answer leaves the stored tokens
            // as they were.
            if (!access || !access->is_string() || access->get<std::string>().empty()) co_return RefreshOutcome::failed;
            // The session may have changed while the call was on the wire. The check is repeated
            // after each wait that precedes another write, so that old tokens do not land in a new
            // session.
            if (sessionGeneration != generation) co_return RefreshOutcome::failed;

            const QString newAccess = json::toQString(access->get<std::string>());
            co_await store.write(kAccessToken, newAccess);
            const Json* rotated = json::find(*data, "refresh_token");
            if (sessionGeneration != generation) co_return RefreshOutcome::failed;
            // A new refresh token is optional in the answer; without one the stored token stays in
            // use.
            if (rotated && rotated->is_string() && !rotated->get<std::string>().empty())
                co_await store.write(kRefreshToken, json::toQString(rotated->get<std::string>()));
            // Runs after both writes, so a callback that reads the store finds the new tokens.
            if (sessionGeneration == generation && onTokenRefreshed) co_await onTokenRefreshed(newAccess);
            co_return RefreshOutcome::refreshed;
        } catch (const HttpError& e) {
            const int status = e.statusCode().value_or(0);
            if (status == 401 || status == 403) co_return RefreshOutcome::refused;
            apiLog.w("token refresh failed; keeping the session", e.toString().toStdString());
        } catch (const std::exception& e) {
            apiLog.w("token refresh failed; keeping the session", errorText(e));
        }
        co_return RefreshOutcome::failed;
    }

    // Ends the session of that generation: one signed in (or out) since then keeps what it stored.
    Task<void> handleAuthLost(int64_t generation)
    {
        // Several requests refused together share one refused refresh and all arrive here. The
        // first does the work and the others return at once, so onAuthLost is not called for each.
        if (authLostGuard) co_return;
        authLostGuard = true;
        try {
            std::optional<QString> access = co_await readToken(kAccessToken);
            std::optional<QString> refresh = co_await readToken(kRefreshToken);
            // With both tokens gone the session has already been ended, so a late refusal does not
            // call onAuthLost again.
            if ((!access && !refresh) || sessionGeneration != generation) {
                authLostGuard = false;
                co_return;
            }
            co_await store.remove(kAccessToken);
            if (sessionGeneration == generation) co_await store.remove(kRefreshToken);
            if (sessionGeneration == generation && onAuthLost) onAuthLost();
            authLostGuard = false;
        } catch (...) {
            // Without this reset a store failure would leave the guard set, and every later loss
            // of the session would be ignored.
            authLostGuard = false;
            throw;
        }
    }

    // Whether the token a refused request carried has been replaced since it went out (a refresh
    // for the realtime connection or another request). Its refusal says nothing of the new one:
    // refreshing again would revoke the token that other requests and the connection now use.
    Task<bool> tokenReplacedSince(const HttpRequestOptions& request)
    {
        const QByteArray sent = request.headers.value("Authorization");
        std::optional<QString> current = co_await readToken(kAccessToken);
        // A request sent without a token while one is stored now also counts as replaced and is
        // simply repeated. With no stored token the result is false, and the caller goes on to the
        // refresh.
        co_return current && sent != "Bearer " + current->toUtf8();
    }

    // The same request again, marked so that it is never refreshed a second time.
    Task<HttpClientResponse> reissue(HttpRequestOptions request)
    {
        std::optional<QString> token = co_await readToken(kAccessToken);
        if (token) request.headers.set("Authorization", "Bearer " + token->toUtf8());
        else request.headers.remove("Authorization");
        // With the mark set, onResponse and onError pass a second 401 through to the caller, which
        // ends the cycle after one repeat.
        request.extra[kAuthRetryMark] = true;
        co_return co_await main.send(std::move(request));
    }

    // Code 0: the whole envelope; another code: ApiException. A body that is not a JSON
    // object is no envelope at all.
    static Json unwrap(const HttpClientResponse& response, const QString& path)
    {
        std::optional<Json> body = response.json();
        if (!body || !body->is_object())
            throw HttpError(HttpErrorKind::badResponse, QStringLiteral("the answer is not a JSON object"),
                            response.request, response);
        const int64_t code = envelopeCode(body);
        if (code == 0) return *body;
        std::optional<QString> msg = json::readOpt<QString>(*body, "msg");
        std::optional<Json> data;
        // Only an object is kept: {"code": 7, "data": [1]} raises an ApiException with code 7 and
        // no data.
        if (const Json* d = json::find(*body, "data"); d && d->is_object()) data = *d;
        throw ApiException(code, msg.value_or(QString()), path, std::move(data));
    }

    Task<Json> call(HttpRequestOptions request)
    {
        // Copied first, because the request is moved into send and the path is still needed for an
        // ApiException.
        const QString path = request.path;
        HttpClientResponse response = co_await main.send(std::move(request));
        co_return unwrap(response, path);
    }

    // Runs the operation up to kMaxAttempts times, waiting 200 and then 400 between attempts; the
    // third failure goes to the caller. The operation must build a new task on each call and be
    // harmless to repeat.
    Task<Json> withRetry(std::function<Task<Json>()> operation)
    {
        for (int attempt = 1;; ++attempt) {
            std::exception_ptr failure;
            try {
                co_return co_await operation();
            } catch (...) {
                // Kept for after the handler, since co_await is not allowed inside a catch block.
                failure = std::current_exception();
            }
            if (attempt >= kMaxAttempts || !isRetryable(failure)) std::rethrow_exception(failure);
            const bool waited = co_await retryWaits.wait(int64_t(200) << (attempt - 1));
            // Closed meanwhile: the caller gets the failure it would have got at the last attempt.
            if (!waited) std::rethrow_exception(failure);
        }
    }

    // Works on a client of its own because the media origin and time limits differ from the main
    // client's. Steps is not involved, so the three service headers are set here by hand, and a
    // 401 reaches the caller without a refresh or a repeat.
    Task<Json> postMediaMultipart(HttpFormFile file, HttpProgress onProgress)
    {
        std::optional<QString> token = co_await readToken(kAccessToken);
        HttpClient client({.baseUrl = mediaOrigin(), .connectTimeoutMs = 15'000, .sendTimeoutMs = 90'000,
                           .receiveTimeoutMs = 30'000, .sslConfiguration = config.sslConfiguration});
        HttpRequestOptions request;
        request.method = "POST";
        request.path = QStringLiteral("/media/upload");
        if (token) request.headers.set("Authorization", "Bearer " + token->toUtf8());
        request.headers.set("X-Device-Id", deviceIdCached().toUtf8());
        request.headers.set("X-Platform", "mobile");
        request.form = HttpMultipartForm{{std::move(file)}};
        request.onSendProgress = std::move(onProgress);
        // Sent as a copy, since the path is read again on the next line.
        HttpClientResponse response = co_await client.send(request);
        co_return unwrap(response, request.path);
    }

    // Both stores are held by reference and must outlive the client.
    SecureStore& store;
    PreferenceStore& prefs;
    // The waits between attempts, ended by close() or the client's end.
    DelayGroup retryWaits;
    TokenRefreshed onTokenRefreshed;
    AuthLost onAuthLost;
    ApiClientConfig config;
    HttpClient main;
    std::optional<QString> deviceId;
    // True only while handleAuthLost is running.
    bool authLostGuard = false;
    // Raised by invalidateSession and compared for equality only; the number itself has no
    // meaning.
    int64_t sessionGeneration = 0;
    // Holds a value only while a refresh is running; its presence is what makes new callers join.
    std::optional<Completer<RefreshOutcome>> refreshInFlight;
};

// The main client's interceptor: credentials on every request, refresh and one repeat after a 401.
class ApiClient::Impl::Steps final : public HttpInterceptor {
public:
    explicit Steps(Impl& impl) : impl_(impl) {}

    Task<HttpRequestOptions> onRequest(HttpRequestOptions request) override
    {
        // An absolute address of another host (an avatar, say) gets none of the service's headers.
        if (!impl_.isServiceRequest(request)) {
            stripServiceHeaders(request.headers);
            co_return request;
        }
        // Taken before the token is read: a sign-in may store the next session's meanwhile.
        request.extra[kSessionMark] = impl_.sessionGeneration;
        std::optional<QString> token = co_await impl_.readToken(kAccessToken);
        if (token) request.headers.set("Authorization", "Bearer " + token->toUtf8());
        request.headers.set("X-Device-Id", impl_.deviceIdCached().toUtf8());
        request.headers.set("X-Platform", "mobile");
        co_return request;
    }

    Task<HttpClientResponse> onResponse(HttpClientResponse response) override
    {
        // Handles a refusal carried in the envelope of an otherwise successful answer; onError
        // handles HTTP status 401. Auth paths pass untouched, since a refused sign-in must not
        // refresh or end a stored session.
        if (envelopeCode(response.json()) != 401 || isAuthPath(response.request.path) || isMarked(response.request) ||
            !impl_.isServiceRequest(response.request))
            co_return response;
        // Refused for a session that has ended since: nothing of the current one to refresh or end.
        const int64_t generation = impl_.sessionGeneration;
        if (sentUnder(response.request).value_or(generation) != generation) co_return response;
        RefreshOutcome outcome = RefreshOutcome::refreshed;
        // Asked first, so a request that was merely late with an old token is repeated without
        // spending the refresh token.
        const bool replaced = co_await impl_.tokenReplacedSince(response.request);
        if (!replaced) outcome = co_await impl_.refreshShared();
        if (outcome == RefreshOutcome::refreshed) {
            std::optional<HttpClientResponse> repeated;
            try {
                // An HttpError from the repeat is dropped and the caller gets the first answer,
                // whose code 401 unwrap turns into an ApiException. Other exceptions pass through.
                repeated.emplace(co_await impl_.reissue(response.request));
            } catch (const HttpError&) {
            }
            if (repeated) co_return std::move(*repeated);
            co_return response;
        }
        // Gets the generation read before the waits, so a sign-in during the refresh is left
        // alone. A failed outcome skips this and keeps the session.
        if (outcome == RefreshOutcome::refused) co_await impl_.handleAuthLost(generation);
        co_return response;
    }

    Task<HttpClientResponse> onError(HttpError error) override
    {
        if (error.statusCode() != 401 || isAuthPath(error.request().path) || isMarked(error.request()) ||
            !impl_.isServiceRequest(error.request()))
            throw error;
        // Read before the first wait, for the same comparison as in onResponse.
        const int64_t generation = impl_.sessionGeneration;
        if (sentUnder(error.request()).value_or(generation) != generation) throw error;
        RefreshOutcome outcome = RefreshOutcome::refreshed;
        const bool replaced = co_await impl_.tokenReplacedSince(error.request());
        if (!replaced) outcome = co_await impl_.refreshShared();
        // Unlike in onResponse, a failure of the repeat reaches the caller in place of the first
        // error.
        if (outcome == RefreshOutcome::refreshed) co_return co_await impl_.reissue(error.request());
        if (outcome == RefreshOutcome::refused) co_await impl_.handleAuthLost(generation);
        throw error;
    }

private:
    Impl& impl_;
};

ApiClient::ApiClient(SecureStore& secureStore, PreferenceStore& prefs, TokenRefreshed onTokenRefreshed,
                     AuthLost onAuthLost, ApiClientConfig config)
    : impl_(std::make_unique<Impl>(secureStore, prefs, std::move(onTokenRefreshed), std::move(onAuthLost),
                                   std::move(config)))
{
    // Added after Impl is complete, because Steps keeps a plain reference to it.
    impl_->main.addInterceptor(std::make_shared<Impl::Steps>(*impl_));
}

// Defined here because unique_ptr needs the full Impl type to destroy it, and the header only
// declares it.
ApiClient::~ApiClient() = default;

void ApiClient::close()
{
    // A wait cut short returns false in withRetry, which then rethrows the failure it was holding.
    impl_->retryWaits.end();
}

HttpClient& ApiClient::httpClient()
{
    return impl_->main;
}

Task<Json> ApiClient::get(QString path, HttpQuery params)
{
    Impl* impl = impl_.get();
    // Named: GCC 12 may destroy a temporary of a co_await expression twice.
    std::function<Task<Json>()> operation = [impl, path, params]() {
        // Built anew for each attempt from the captured copies, since call consumes its request.
        return impl->call(HttpRequestOptions::get(path, params));
    };
    co_return co_await impl->withRetry(std::move(operation));
}

Task<Json> ApiClient::getWithHeaders(QString path, HttpHeaders headers, HttpQuery params,
                                     std::optional<int64_t> receiveTimeoutMs)
{
    HttpRequestOptions request = HttpRequestOptions::get(std::move(path), std::move(params));
    request.headers = std::move(headers);
    // A caller with its own receive limit gets a single attempt, so the limit is not multiplied by
    // repeats; without one the request goes through withRetry.
    if (receiveTimeoutMs) {
        request.receiveTimeoutMs = *receiveTimeoutMs;
        co_return co_await impl_->call(std::move(request));
    }
    Impl* impl = impl_.get();
    std::function<Task<Json>()> operation = [impl, request]() { return impl->call(request); };
    co_return co_await impl->withRetry(std::move(operation));
}

namespace {

HttpRequestOptions bodyRequest(QByteArray method, QString path, const std::optional<Json>& data)
{
    // Tests the optional, not the JSON inside: no value means a request without a body, while a
    // JSON null still goes through withJson.
    if (data) return HttpRequestOptions::withJson(std::move(method), std::move(path), *data);
    HttpRequestOptions request;
    request.method = std::move(method);
    request.path = std::move(path);
    return request;
}

} // namespace

// Sent without withRetry: after a timeout the service may already have acted on the first request,
// and a repeat could do it twice. put, patch and del follow the same rule.
Task<Json> ApiClient::post(QString path, std::optional<Json> data)
{
    HttpRequestOptions request = bodyRequest("POST", std::move(path), data);
    co_return co_await impl_->call(std::move(request));
}

// Repeats the same body after a transient failure, so use it only where the service treats a
// second arrival as the first.
Task<Json> ApiClient::postIdempotent(QString path, Json data)
{
    Impl* impl = impl_.get();
    HttpRequestOptions request = bodyRequest("POST", std::move(path), data);
    std::function<Task<Json>()> operation = [impl, request]() { return impl->call(request); };
    co_return co_await impl->withRetry(std::move(operation));
}

Task<Json> ApiClient::postWithHeaders(QString path, HttpHeaders headers)
{
    HttpRequestOptions request = bodyRequest("POST", std::move(path), std::nullopt);
    // onRequest runs later and sets the service's own headers, so a stored token replaces an
    // Authorization given here.
    request.headers = std::move(headers);
    co_return co_await impl_->call(std::move(request));
}

Task<Json> ApiClient::put(QString path, std::optional<Json> data)
{
    HttpRequestOptions request = bodyRequest("PUT", std::move(path), data);
    co_return co_await impl_->call(std::move(request));
}

Task<Json> ApiClient::patch(QString path, Json data)
{
    HttpRequestOptions request = bodyRequest("PATCH", std::move(path), data);
    co_return co_await impl_->call(std::move(request));
}

Task<Json> ApiClient::del(QString path)
{
    HttpRequestOptions request = bodyRequest("DELETE", std::move(path), std::nullopt);
    co_return co_await impl_->call(std::move(request));
}

// Goes through the main client, so unlike the media uploads it gets the refresh and repeat after a
// 401.
Task<Json> ApiClient::uploadFile(QByteArray bytes, QString fileName)
{
    HttpRequestOptions request;
    request.method = "POST";
    request.path = QStringLiteral("/files/upload-url");
    // The main client's options set no send limit, so the upload brings its own of 90 seconds.
    request.sendTimeoutMs = 90'000;
    request.form = HttpMultipartForm{
        {{.fieldName = "file", .fileName = std::move(fileName), .contentType = "image/jpeg", .bytes = std::move(bytes)}}};
    co_return co_await impl_->call(std::move(request));
}

Task<Json> ApiClient::uploadMedia(QByteArray bytes, QString fileName, QString mimeType, HttpProgress onProgress)
{
    // Checked before the token is read or a client is made. As this is a coroutine, the exception
    // comes out when the task is awaited.
    if (!isMediaType(mimeType)) throw std::invalid_argument("not a media type: " + mimeType.toStdString());
    HttpFormFile file{.fieldName = "file", .fileName = std::move(fileName), .contentType = mimeType.toUtf8(),
                      .bytes = std::move(bytes)};
    co_return co_await impl_->postMediaMultipart(std::move(file), std::move(onProgress));
}

// Same route and checks as uploadMedia, but the form carries the file's path instead of its bytes.
Task<Json> ApiClient::uploadMediaFile(QString filePath, QString fileName, QString mimeType, HttpProgress onProgress)
{
    if (!isMediaType(mimeType)) throw std::invalid_argument("not a media type: " + mimeType.toStdString());
    HttpFormFile file{.fieldName = "file", .fileName = std::move(fileName), .contentType = mimeType.toUtf8(),
                      .filePath = std::move(filePath)};
    co_return co_await impl_->postMediaMultipart(std::move(file), std::move(onProgress));
}

Task<bool> ApiClient::ensureValidAccessToken()
{
    std::optional<QString> token = co_await impl_->readToken(kAccessToken);
    if (!token) co_return false;
    // Milliseconds to whole seconds: 1999 becomes 1.
    const int64_t nowSeconds = Clock::current().nowMs() / 1000;
    if (!shouldRefreshToken(*token, nowSeconds)) co_return true;
    // Calls the virtual refreshNow, so a subclass that overrides it also changes what happens
    // here.
    co_return co_await refreshNow();
}

// Refused and failed both become false, and neither signs the user out here; only Steps does that,
// after a refused request.
Task<bool> ApiClient::refreshNow()
{
    RefreshOutcome outcome = co_await impl_->refreshShared();
    co_return outcome == RefreshOutcome::refreshed;
}

void ApiClient::invalidateSession()
{
    // Also affects requests already on the wire: a 401 to one sent under the old generation is
    // handed back without a refresh.
    ++impl_->sessionGeneration;
}
