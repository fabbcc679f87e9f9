#include "app/core/providers/auth_provider.h"

#include "app/core/db/app_database_provider.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/network/api_client.h"
#include "app/core/network/device_id.h"
#include "app/core/network/path_segment.h"
#include "platform/http/http_client.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/locale_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/push_dispatcher.h"
#include "app/core/providers/sign_in_apis.h"
#include "app/core/providers/webview_auth_cookie.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/http/http_types.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/secure_store.h"

#include <stdexcept>

namespace {

constexpr Logger authLog{"providers.auth"};
constexpr int64_t kWrongCode = 10012;
constexpr int64_t kRateLimited = 10011;

QString key(const char* k) { return QString::fromLatin1(k); }

// The keys must stay the ones User::fromJson reads, since decodeStoredUser passes this record
// straight back to it. The locale is not stored, so the sign-in locale sync takes it from the
// service's answer.
Json storedUserJson(const User& u)
{
    return Json{{"id", json::toStd(u.id)},
                {"username", json::toStd(u.username)},
                {"phone", json::toStd(u.phone)},
                {"email", json::toStd(u.email)},
                {"avatar_url", json::toStd(u.avatarUrl)},
                {"type", json::toStd(u.type)},
                {"nickname", json::toStd(u.nickname)}};
}

// Throws on a damaged record.
User decodeStoredUser(const QString& text)
{
    const Json j = Json::parse(text.toStdString());
    return User::fromJson(j);
}

std::optional<Json> responseBody(const HttpError& e)
{
    if (!e.response()) return std::nullopt;
    return e.response()->json();
}

bool isTransportKind(HttpErrorKind kind)
{
    return kind == HttpErrorKind::connectTimeout || kind == HttpErrorKind::sendTimeout ||
           kind == HttpErrorKind::receiveTimeout || kind == HttpErrorKind::connectionError;
}

// Recognises code 400 in two forms: an ApiException, or an HttpError whose JSON body carries the
// integer "code": 400. The HTTP status is not consulted, so a response with status 400 and "code":
// 10012 in its body does not match, nor does the string "400".
bool isBadRequest(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return e.code() == 400;
    } catch (const HttpError& e) {
        std::optional<Json> body = responseBody(e);
        if (!body || !body->is_object()) return false;
        const Json* code = json::find(*body, "code");
        return code && code->is_number_integer() && code->get<int64_t>() == 400;
    } catch (...) {
    }
    return false;
}

// Only an ApiException yields a code; an HttpError gives none even when its body holds one.
std::optional<int64_t> apiCode(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return e.code();
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<int64_t> retryAfterOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        // Wait times are taken only from a rate-limit error whose data is an object; other errors
        // leave the field unset.
        if (e.code() != kRateLimited || !e.data() || !e.data()->is_object()) return std::nullopt;
        const Json* v = json::find(*e.data(), "retry_after_seconds");
        if (!v) return std::nullopt;
        if (v->is_number_integer()) return v->get<int64_t>();
        // The cast drops the fraction, so 59.9 becomes 59.
        if (v->is_number_float()) return static_cast<int64_t>(v->get<double>());
    } catch (...) {
    }
    return std::nullopt;
}

// Carries the token read at the start of sign-out: the stored one is gone while this runs.
Task<void> unregisterDevice(std::shared_ptr<ApiClient> api, QString deviceId, QString bearer)
{
    // This runs detached, so the parameters are held by value and the shared pointer keeps the
    // client alive until the request ends. A failure is logged and goes no further, as nobody
    // waits for the result.
    try {
        HttpRequestOptions request;
        request.method = "DELETE";
        // Encoded so that an id containing a slash still forms a single path segment.
        request.path = QStringLiteral("/devices/") + encodePathSegment(deviceId);
        request.headers.set("Authorization", "Bearer " + bearer.toUtf8());
        co_await api->httpClient().send(std::move(request));
    } catch (...) {
        authLog.w("device unregistration failed", std::current_exception());
    }
}

// Throws instead of returning an empty object, so an answer without a user takes the caller's
// failure path: restoreAuth falls back to the stored user, and refreshUser keeps the present one.
Json dataObject(const Json& envelope)
{
    const Json* data = json::find(envelope, "data");
    if (!data || !data->is_object()) throw std::runtime_error("the answer carries no user");
    return *data;
}

} // namespace

AuthState AuthState::copyWith(Changes changes) const
{
    AuthState next;
    // An unset user means "keep the present one", so this method cannot remove a user; signing out
    // needs signedOut().
    next.user = changes.user ? std::move(changes.user) : user;
    next.isAuthenticated = isAuthenticated;
    next.isLoading = changes.isLoading.value_or(isLoading);
    // Unlike the user and the loading flag, the three error fields are not carried over. A change
    // that omits them clears them, which is how setting only isLoading at the start of a request
    // removes the previous error.
    next.error = std::move(changes.error);
    next.errorCode = changes.errorCode;
    next.retryAfterSeconds = changes.retryAfterSeconds;
    return next;
}

const AuthState& AuthState::signedOut()
{
    static const AuthState state;
    return state;
}

AuthState AuthState::signedIn(User user)
{
    AuthState state;
    state.user = std::move(user);
    state.isAuthenticated = true;
    return state;
}

AuthNotifier::AuthNotifier(Ref& ref, std::shared_ptr<ApiClient> api)
    : StateNotifier(AuthState::signedOut()), api_(std::move(api)), secureStore_(ref.read(secureStoreProvider)),
      prefs_(ref.read(preferenceStoreProvider)), cookie_(ref.read(webviewAuthCookieProvider))
{
    sms_ = std::make_unique<SmsApi>(*api_);
    // The callback holds a plain pointer, which is valid because api_ keeps the client alive for
    // this notifier.
    ApiClient* client = api_.get();
    email_ = std::make_unique<EmailApi>([client](QString path, Json body) { return client->post(path, std::move(body)); });
}

AuthNotifier::~AuthNotifier() = default;

Task<void> AuthNotifier::sendCode(AuthCredential credential)
{
    setState(state().copyWith({.isLoading = true}));
    std::exception_ptr failure;
    try {
        if (credential.kind == AuthCredentialKind::email) co_await email_->send(credential.value);
        else co_await sms_->send(credential.value);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        setState(state().copyWith({.isLoading = false}));
        co_return;
    }
    // The text shown says little of a failure before the service answered (the keyring, say).
    authLog.w("the sign-in code request failed", failure);
    setState(state().copyWith({.isLoading = false,
                               .error = formatError(failure, appL10n().authSendFailed()),
                               .errorCode = apiCode(failure),
                               .retryAfterSeconds = retryAfterOf(failure)}));
}

Task<void> AuthNotifier::verifyAndSignIn(AuthCredential credential, QString code)
{
    setState(state().copyWith({.isLoading = true}));
    std::exception_ptr failure;
    try {
        Json result;
        if (credential.kind == AuthCredentialKind::email) result = co_await email_->verify(credential.value, code);
        else result = co_await sms_->verify(credential.value, code);
        // On success this publishes a whole new signed-in state, so the loading flag set above
        // needs no reset here. A malformed result throws and is reported like a failed
        // verification.
        co_await adoptAuthResult(std::move(result), credential);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // A plain 400 during verification is presented as a wrong code: it gets that text and code
    // 10012, so observers of the state need not know the 400 form. Other failures keep their own
    // code, if they have one.
    const bool badRequest = isBadRequest(failure);
    const QString text = badRequest ? appL10n().authSmsWrongCode() : formatError(failure, appL10n().authLoginFailed());
    const std::optional<int64_t> errorCode = badRequest ? std::optional<int64_t>(kWrongCode) : apiCode(failure);
    setState(state().copyWith({.isLoading = false, .error = text, .errorCode = errorCode}));
}

Task<void> AuthNotifier::signInWithQrResult(Json result)
{
    setState(state().copyWith({.isLoading = true}));
    std::exception_ptr failure;
    try {
        co_await adoptAuthResult(std::move(result), std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    setState(state().copyWith({.isLoading = false, .error = formatError(failure, appL10n().authLoginFailed())}));
    // The error is put in the state and also thrown on, so callers must handle it, unlike with
    // verifyAndSignIn, which reports through the state alone.
    std::rethrow_exception(failure);
}

// Shared end of both sign-in paths. The caller sets the loading flag and turns exceptions into an
// error state; without a credential, as after a QR sign-in, the remembered one stays unchanged.
Task<void> AuthNotifier::adoptAuthResult(Json result, std::optional<AuthCredential> credential)
{
    const Json* userJson = json::find(result, "user");
    if (!userJson || !userJson->is_object()) throw std::runtime_error("sign-in result without a user");
    const User user = User::fromJson(*userJson);
    const Json* access = json::find(result, "access_token");
    const Json* refresh = json::find(result, "refresh_token");
    // The user and both tokens are checked before anything is changed, so a malformed answer
    // leaves the earlier session and its stored values as they were.
    if (!access || !access->is_string() || !refresh || !refresh->is_string())
        throw std::runtime_error("sign-in result without both tokens");
    const QString accessToken = json::toQString(access->get<std::string>());
    const QString refreshToken = json::toQString(refresh->get<std::string>());

    // A refresh or a refusal of the earlier session still under way must not touch this one.
    api_->invalidateSession();
    co_await secureStore_->write(key(auth_keys::accessToken), accessToken);
    co_await secureStore_->write(key(auth_keys::refreshToken), refreshToken);
    co_await secureStore_->write(key(auth_keys::userJson), json::toQString(storedUserJson(user).dump()));
    // clearAuth does not remove these two entries, so lastLoginCredential can still offer them
    // after sign-out.
    if (credential) {
        prefs_->setString(key(auth_keys::lastCredentialKind), credential->kindName());
        prefs_->setString(key(auth_keys::lastCredentialValue), credential->value);
    }
    co_await cookie_->sync(accessToken);
    // Published only after the stores and cookies are written, so whoever reacts to the signed-in
    // state finds the tokens in place. An exception from any wait above skips this step.
    setState(AuthState::signedIn(user));
    // Detached so that sign-in does not wait for the locale, nor fail because of it.
    fireAndForget("providers.auth.locale_sync", syncLocaleAfterLogin(user.locale));
}

// Signs in from the stored token and user without asking the service whether the token still
// holds. Returns false, leaving the store and the state alone, when either entry is missing or the
// record cannot be decoded.
Task<bool> AuthNotifier::restoreAuthLocal()
{
    try {
        const std::optional<QString> token = co_await secureStore_->read(key(auth_keys::accessToken));
        const std::optional<QString> stored = co_await secureStore_->read(key(auth_keys::userJson));
        if (!token || !stored) co_return false;
        const User user = decodeStoredUser(*stored);
        co_await cookie_->sync(*token);
        setState(AuthState::signedIn(user));
        co_return true;
    } catch (...) {
        authLog.w("offline restore failed", std::current_exception());
    }
    co_return false;
}

// Asks the service first and falls back to the stored user on any failure, be it a lost
// connection, a refusal or an answer without a user. If the token itself cannot be read, nothing
// is changed, because that does not prove the session is gone.
Task<void> AuthNotifier::restoreAuth()
{
    std::optional<QString> token;
    try {
        token = co_await secureStore_->read(key(auth_keys::accessToken));
    } catch (...) {
        authLog.w("restore could not read the session", std::current_exception());
        co_return;
    }
    if (!token) co_return;
    try {
        const Json envelope = co_await api_->get(QStringLiteral("/users/me"));
        const User user = User::fromJson(dataObject(envelope));
        co_await secureStore_->write(key(auth_keys::userJson), json::toQString(storedUserJson(user).dump()));
        co_await cookie_->sync(token);
        setState(AuthState::signedIn(user));
        co_return;
    } catch (...) {
        authLog.w("online restore failed; trying the stored user", std::current_exception());
    }
    try {
        const std::optional<QString> stored = co_await secureStore_->read(key(auth_keys::userJson));
        if (!stored) {
            // Without a stored user there is nobody to sign in offline: the cookies are dropped,
            // while the stored token and the state stay as they are.
            co_await cookie_->clear();
            co_return;
        }
        // The inner try separates two failures. A damaged record leaves this empty and ends the
        // session below, whereas an error of the store itself goes to the outer handler and leaves
        // the session in place. Clearing must also wait until the handler is left, as co_await
        // cannot stand in a catch block.
        std::optional<User> user;
        try {
            user = decodeStoredUser(*stored);
        } catch (...) {
            authLog.w("stored user unreadable; ending the session", std::current_exception());
        }
        if (user) {
            co_await cookie_->sync(token);
            setState(AuthState::signedIn(*user));
            co_return;
        }
        co_await clearAuth();
        setState(AuthState::signedOut());
    } catch (...) {
        authLog.w("restore fallback failed", std::current_exception());
    }
}

Task<void> AuthNotifier::refreshUser()
{
    if (!state().isAuthenticated) co_return;
    try {
        const Json envelope = co_await api_->get(QStringLiteral("/users/me"));
        const User user = User::fromJson(dataObject(envelope));
        co_await secureStore_->write(key(auth_keys::userJson), json::toQString(storedUserJson(user).dump()));
        // Read after the request because the client may have refreshed the token meanwhile; an
        // earlier copy could put an outdated one into the cookies.
        const std::optional<QString> token = co_await secureStore_->read(key(auth_keys::accessToken));
        co_await cookie_->sync(token);
        // The notifier may have been disposed of during the waits above, and its state must not be
        // set after that.
        if (mounted()) setState(state().copyWith({.user = user}));
    } catch (...) {
        authLog.w("refreshing the user failed", std::current_exception());
    }
}

// Without serverRevoke both tokens stay empty, so neither server request is started and only the
// local session ends. With it, the order matters: read the tokens, start the requests, then clear
// the store. The steps are guarded separately, so a failure in one still lets the state reach
// signed out.
Task<void> AuthNotifier::logout(bool serverRevoke)
{
    std::optional<QString> access;
    std::optional<QString> refresh;
    if (serverRevoke) {
        try {
            access = co_await secureStore_->read(key(auth_keys::accessToken));
            refresh = co_await secureStore_->read(key(auth_keys::refreshToken));
        } catch (...) {
            authLog.w("sign-out could not read the session", std::current_exception());
        }
    }
    // Both requests carry the tokens read above: the store is emptied while they run.
    if (access && !access->isEmpty()) {
        QString deviceId;
        // A device id that cannot be read skips only the unregistration; the revocation below
        // still goes out.
        try {
            deviceId = getDeviceId(*prefs_);
        } catch (...) {
            authLog.w("sign-out could not read the device id", std::current_exception());
        }
        if (!deviceId.isEmpty()) fireAndForget("providers.auth.unregister", unregisterDevice(api_, deviceId, *access));
    }
    if (refresh && !refresh->isEmpty()) fireAndForget("providers.auth.revoke", revoke(api_, *refresh, access));
    try {
        co_await clearAuth();
    } catch (...) {
        authLog.w("clearing the session failed", std::current_exception());
    }
    try {
        // The ref can only be used while mounted, and the waits above may have outlasted that.
        if (mounted()) ref().read(pushDispatcherProvider)->clear();
    } catch (...) {
        authLog.w("forgetting push keys failed", std::current_exception());
    }
    setState(AuthState::signedOut());
}

Task<void> AuthNotifier::revoke(std::shared_ptr<ApiClient> api, QString refreshToken, std::optional<QString> accessToken)
{
    try {
        HttpRequestOptions request = HttpRequestOptions::withJson(
            "POST", QStringLiteral("/auth/logout"), Json{{"refresh_token", json::toStd(refreshToken)}});
        // The refresh token in the body names the session to revoke, so the request is sent even
        // when there is no access token for the header.
        if (accessToken && !accessToken->isEmpty()) request.headers.set("Authorization", "Bearer " + accessToken->toUtf8());
        co_await api->httpClient().send(std::move(request));
    } catch (...) {
        authLog.w("revoke failed", std::current_exception());
    }
}

Task<void> AuthNotifier::clearAuth()
{
    // Comes before the first removal so that a refresh still under way cannot bring back the
    // tokens being deleted.
    api_->invalidateSession();
    co_await secureStore_->remove(key(auth_keys::accessToken));
    co_await secureStore_->remove(key(auth_keys::refreshToken));
    co_await secureStore_->remove(key(auth_keys::userJson));
    co_await cookie_->clear();
    co_await cookie_->clearZandel();
}

Task<void> AuthNotifier::syncLocaleAfterLogin(std::optional<QString> userLocale)
{
    // Not awaited by anyone: after the first wait nothing of this notifier is touched.
    std::shared_ptr<ApiClient> api = api_;
    try {
        // There are two active outcomes: the account's locale is applied here, or the local one is
        // sent to the service. Any other decision does nothing.
        const LocaleSyncDecision decision = decideLocaleSync(activeAppLocale().toLanguageTag(), userLocale);
        if (const auto* apply = std::get_if<ApplyRemote>(&decision)) {
            if (!mounted()) co_return;
            // Held as a shared pointer so that the locale notifier outlives the wait, even if this
            // notifier does not.
            std::shared_ptr<LocaleNotifier> locale = ref().read(localeProvider.notifier);
            co_await locale->setLocale(apply->pref);
        } else if (const auto* push = std::get_if<PushLocal>(&decision)) {
            Json body = {{"locale", json::toStd(push->languageTag)}};
            co_await api->patch(QStringLiteral("/users/me"), std::move(body));
        }
    } catch (...) {
        authLog.w("locale sync after sign-in failed", std::current_exception());
    }
}

// Picks the most specific text available: the localized one for a known code, then the service's
// own message, then a general one. Exceptions that are neither ApiException nor HttpError get the
// caller's fallback.
QString AuthNotifier::formatError(const std::exception_ptr& error, const QString& fallback) const
{
    const AppLocalizations& l = appL10n();
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        if (std::optional<QString> text = localizedApiError(l, e)) return *text;
        if (!e.msg().isEmpty()) return e.msg();
        return fallback;
    } catch (const HttpError& e) {
        // With no response, or a timeout or connection failure, there is no service answer to
        // quote, so the text comes from the error kind.
        if (!e.response() || isTransportKind(e.kind())) return humanError(e);
        const QString status = QString::number(e.response()->status);
        const std::optional<Json> body = e.response()->json();
        if (!body || !body->is_object()) return l.authServerError(status);
        if (const Json* code = json::find(*body, "code"); code && code->is_number_integer()) {
            const Json* msg = json::find(*body, "msg");
            const Json* data = json::find(*body, "data");
            // The body is rebuilt as an ApiException so that a code gets the same localized text
            // whichever exception carried it. With an unknown code and "msg": "busy" the text is
            // "busy"; without a message it names the HTTP status.
            const ApiException fromBody(code->get<int64_t>(),
                                        msg && msg->is_string() ? json::toQString(msg->get<std::string>()) : QString(),
                                        std::nullopt,
                                        data && data->is_object() ? std::optional<Json>(*data) : std::nullopt);
            if (std::optional<QString> text = localizedApiError(l, fromBody)) return *text;
        }
        if (const Json* msg = json::find(*body, "msg"); msg && msg->is_string()) return json::toQString(msg->get<std::string>());
        return l.authServerReturnedError(status);
    } catch (...) {
    }
    return fallback;
}

// An empty value or an unrecognised kind falls through to the entry that holds just a phone
// number. Only the normalised value was stored, so an e-mail address typed with capitals comes
// back in lower case, in its display text too.
std::optional<AuthCredential> AuthNotifier::lastLoginCredential(const PreferenceStore& prefs)
{
    try {
        const QString value = prefs.getString(key(auth_keys::lastCredentialValue)).value_or(QString());
        if (!value.isEmpty()) {
            const QString kind = prefs.getString(key(auth_keys::lastCredentialKind)).value_or(QString());
            if (kind == u"phone") return AuthCredential::phone(value);
            if (kind == u"email") return AuthCredential::email(value);
        }
        const QString phone = prefs.getString(key(auth_keys::lastLoginPhone)).value_or(QString());
        if (!phone.isEmpty()) return AuthCredential::phone(phone);
    } catch (const PreferenceStoreError& e) {
        authLog.w("last credential unreadable", e);
    }
    return std::nullopt;
}

const NotifierProvider<AuthNotifier> authProvider{
    "auth", [](Ref& ref) { return std::make_shared<AuthNotifier>(ref, ref.watch(apiClientProvider)); }};

const Provider<QString> authUserIdProvider{"authUserId", [](Ref& ref) {
                                               const AuthState state = ref.watch(authProvider);
                                               // Signed out is expressed as an empty id, which
                                               // users of this provider must treat as "no user".
                                               return state.user ? state.user->id : QString();
                                           }};

// Only creates the override; the database follows the signed-in user once it is installed in the
// provider container. Because the id is watched, signing in, out or as another user passes through
// to it.
ProviderOverride sessionDatabaseBinding()
{
    return appDatabaseUserIdProvider.overrideWith([](Ref& ref) { return ref.watch(authUserIdProvider); });
}
