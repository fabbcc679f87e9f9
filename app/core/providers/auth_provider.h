#pragma once
// The signed-in session of the whole application: who is signed in, whether a sign-in request
// runs, the last sign-in error ready for display, and the stored session in the secure store.
//
//   co_await scope.read(authProvider.notifier)->verifyAndSignIn(AuthCredential::phone(n), code);
//   bool in = scope.read(select(authProvider, &AuthState::isAuthenticated));

#include "app/core/models/user.h"
#include "app/core/providers/auth_credential.h"
#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/state/state.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

class ApiClient;
class PreferenceStore;
class SecureStore;
class SmsApi;
class EmailApi;
class WebviewAuthCookie;

struct AuthState {
    std::optional<User> user;
    bool isAuthenticated = false;
    bool isLoading = false;
    std::optional<QString> error; // localised for display
    std::optional<int64_t> errorCode;
    std::optional<int64_t> retryAfterSeconds;

    // user and isLoading keep their value when not given (a null user keeps the current one);
    // the three error fields take exactly what is given, so leaving one out clears it.
    struct Changes {
        std::optional<User> user;
        std::optional<bool> isLoading;
        std::optional<QString> error;
        std::optional<int64_t> errorCode;
        std::optional<int64_t> retryAfterSeconds;
    };
    AuthState copyWith(Changes changes) const;

    static const AuthState& signedOut();
    static AuthState signedIn(User user);

    bool operator==(const AuthState&) const = default;
};

// The stored session's keys in the secure store.
namespace auth_keys {
inline constexpr const char* accessToken = "access_token";
inline constexpr const char* refreshToken = "refresh_token";
inline constexpr const char* userJson = "user_json";
inline constexpr const char* lastCredentialKind = "last_login_credential_kind";
inline constexpr const char* lastCredentialValue = "last_login_credential_value";
inline constexpr const char* lastLoginPhone = "last_login_phone";
} // namespace auth_keys

class AuthNotifier : public StateNotifier<AuthState> {
public:
    // Builds the code APIs on `api`; stores come from the scope.
    AuthNotifier(Ref& ref, std::shared_ptr<ApiClient> api);
    ~AuthNotifier() override;

    // Failures land in the state, never thrown.
    Task<void> sendCode(AuthCredential credential);
    Task<void> verifyAndSignIn(AuthCredential credential, QString code);
    // Sets the error and rethrows, so the QR page can show its own failure.
    Task<void> signInWithQrResult(Json result);
    // Offline: from the stored token and user; true when signed in.
    Task<bool> restoreAuthLocal();
    // Online with the offline fallback; nothing without a stored token.
    Task<void> restoreAuth();
    // Re-reads the user while signed in; failures leave everything as it was.
    Task<void> refreshUser();
    // Never fails outward; without serverRevoke the service is not asked at all.
    Task<void> logout(bool serverRevoke = true);

    // The credential the sign-in screens prefill, or none.
    static std::optional<AuthCredential> lastLoginCredential(const PreferenceStore& prefs);

private:
    Task<void> adoptAuthResult(Json result, std::optional<AuthCredential> credential);
    Task<void> clearAuth();
    static Task<void> revoke(std::shared_ptr<ApiClient> api, QString refreshToken, std::optional<QString> accessToken);
    Task<void> syncLocaleAfterLogin(std::optional<QString> userLocale);
    QString formatError(const std::exception_ptr& error, const QString& fallback) const;

    std::shared_ptr<ApiClient> api_;
    std::unique_ptr<SmsApi> sms_;
    std::unique_ptr<EmailApi> email_;
    std::shared_ptr<SecureStore> secureStore_;
    std::shared_ptr<PreferenceStore> prefs_;
    std::shared_ptr<WebviewAuthCookie> cookie_;
};

// Lives for the whole application; starts signed out.
extern const NotifierProvider<AuthNotifier> authProvider;

// The signed-in user's id, empty while signed out; rebuilt only when the id changes.
extern const Provider<QString> authUserIdProvider;

// Binds the database's user id to the session. Put it in the root scope's overrides:
//   ProviderContainer scope({sessionDatabaseBinding(), ...});
ProviderOverride sessionDatabaseBinding();
