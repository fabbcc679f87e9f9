/*
 * Takes the auth notifier through sign-in, restore, refresh and logout against a scripted service,
 * and after each step compares the auth state with what it left in the secure store, the
 * preferences, the webview cookies and the request log. Tokens and the user belong in the secure
 * store; preferences keep only the last login credential, which outlives a logout. Some requests
 * finish after the call that caused them, so tests wait for them before checking or clearing the
 * log. The last groups cover an old session ending while a new sign-in runs, the login prefill,
 * and the database user id.
 */
#include "app/core/providers/auth_provider.h"

#include "app/core/db/app_database_provider.h"
#include "app/core/network/api_client.h"
#include "app/core/network/hub/notify_dedup.h"
#include "app/core/providers/push_dispatcher.h"
#include "app/l10n/app_localizations.h"
#include "tests/app/core/providers/session_fixture.h"
#include "tests/support/fake_service/pending_call.h"

#include <gtest/gtest.h>

using testsupport::CookieStep;
using testsupport::FakeResponse;
using testsupport::PendingCall;
using testsupport::RecordedRequest;
using testsupport::processEvents;
using testsupport::runTask;
using testsupport::spinUntil;
using Domain = WebviewAuthCookie::Domain;

namespace {

class AuthTest : public testsupport::SessionFixture {};

TEST(AuthStateTest, CopyWithKeepsUserAndLoadingButClearsErrorsNotRestated)
{
    AuthState s = AuthState::signedIn(User{.id = "u1"});
    s = s.copyWith({.isLoading = true, .error = QString("boom"), .errorCode = 10011, .retryAfterSeconds = 3});
    EXPECT_TRUE(s.isAuthenticated);
    EXPECT_TRUE(s.isLoading);

    // Passing an empty user counts the same as not naming it, so u1 stays, and so does the loading
    // flag. The three error fields work the other way: they vanish unless the call repeats them.
    const AuthState next = s.copyWith({.user = std::nullopt});
    EXPECT_EQ(next.user->id, "u1");
    EXPECT_TRUE(next.isLoading);
    EXPECT_FALSE(next.error || next.errorCode || next.retryAfterSeconds);
    EXPECT_TRUE(next.isAuthenticated);
}

TEST_F(AuthTest, VerifiedCodeStoresSessionInSecureStoreOnlyAndSignsIn)
{
    fake.rest("POST", "/auth/sms/verify").reply(FakeResponse::ok(signInResult("u1", "a1", "r1")));
    // Scripted because sign-in also reports the device language to the account, which is checked
    // at the end of the test.
    fake.rest("PATCH", "/users/me").reply(FakeResponse::ok());
    runTask(auth()->verifyAndSignIn(AuthCredential::phone("+15550100"), "123456"));

    const AuthState s = authState();
    EXPECT_TRUE(s.isAuthenticated);
    EXPECT_FALSE(s.isLoading);
    EXPECT_EQ(s.user->nickname, "Ann");
    EXPECT_EQ(fake.lastRequest("POST", "/v1/auth/sms/verify").json(), (Json{{"phone", "+15550100"}, {"code", "123456"}}));

    const auto& stored = secureEntries().entries();
    EXPECT_EQ(stored.value("access_token"), "a1");
    EXPECT_EQ(stored.value("refresh_token"), "r1");
    const Json user = Json::parse(stored.value("user_json").toStdString());
    std::vector<std::string> keys;
    for (auto it = user.begin(); it != user.end(); ++it) keys.push_back(it.key());
    // An exact list, so a field added to or dropped from the stored user shows up here. There is
    // no locale in it, which is why a user restored offline comes back without one.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "username", "phone", "email", "avatar_url", "type", "nickname"}));

    EXPECT_EQ(prefs->getString("last_login_credential_kind"), "phone");
    EXPECT_EQ(prefs->getString("last_login_credential_value"), "+15550100");
    // Goes through the whole preference store instead of known keys, so a token saved under an
    // unexpected name is caught too.
    for (const QString& key : prefs->keys()) {
        const std::optional<QString> v = prefs->getString(key);
        EXPECT_NE(v.value_or(""), "a1") << key.toStdString();
        EXPECT_NE(v.value_or(""), "r1") << key.toStdString();
    }
    EXPECT_EQ(*cookieSteps, (std::vector<CookieStep>{{Domain::service, "a1"}}));

    // The account has no language yet: the device's is reported.
    ASSERT_TRUE(spinUntil([&] { return !fake.requests("PATCH", "/v1/users/me").empty(); }));
    EXPECT_EQ(fake.lastRequest("PATCH", "/v1/users/me").json(), (Json{{"locale", "en"}}));
}

TEST_F(AuthTest, VerifyFailuresBecomeDisplayableErrors)
{
    const AppLocalizations& l = appL10n();
    struct Case {
        const char* name;
        FakeResponse response;
        QString error;
        std::optional<int64_t> code;
    };
    // The two wrong-code cases carry 400 in different places, in the service's envelope or as the
    // HTTP status with a code in the body, and both must end as 10012. For HTTP 500 a message in
    // the body wins over the built-in text, and an empty map falls back to a text naming the
    // status. Failures without a service code leave the error code empty.
    std::vector<Case> cases;
    cases.push_back({"service code 400", FakeResponse::error(400, "bad"), l.authSmsWrongCode(), 10012});
    cases.push_back({"HTTP 400 with code in body", FakeResponse::body(Json{{"code", 400}, {"msg", "bad"}}, 400),
                     l.authSmsWrongCode(), 10012});
    cases.push_back({"expired code", FakeResponse::error(10013, "expired"), l.authSmsCodeExpired(), 10013});
    cases.push_back({"HTTP 503 without envelope", FakeResponse::status(503, "oops", "text/plain"),
                     l.authServerError("503"), std::nullopt});
    cases.push_back({"HTTP 500 with a message", FakeResponse::body(Json{{"msg", "boom"}}, 500), "boom", std::nullopt});
    cases.push_back({"HTTP 500 with an empty map", FakeResponse::body(Json::object(), 500),
                     l.authServerReturnedError("500"), std::nullopt});
    cases.push_back({"dropped connection", FakeResponse::dropConnection(), l.errorNetworkConnection(), std::nullopt});
    // The cases share one notifier, so each one also checks that the error of the case before it
    // has been replaced.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.rest("POST", "/auth/email/verify").reply(c.response);
        runTask(auth()->verifyAndSignIn(AuthCredential::email(" Ann@Example.COM "), "1"));
        const AuthState s = authState();
        EXPECT_FALSE(s.isAuthenticated);
        EXPECT_FALSE(s.isLoading);
        EXPECT_EQ(s.error.value_or("<none>"), c.error);
        EXPECT_EQ(s.errorCode, c.code);
        EXPECT_EQ(s.retryAfterSeconds, std::nullopt);
    }
    // The address was typed with spaces and capitals; it is trimmed and lowercased before it is
    // sent.
    EXPECT_EQ(fake.lastRequest("POST", "/v1/auth/email/verify").json()["email"], "ann@example.com");
    EXPECT_TRUE(secureEntries().entries().isEmpty());
}

TEST_F(AuthTest, RateLimitedSendCarriesRetryAfterUntilTheNextSend)
{
    // The replies are used in order: the first send is refused and the second accepted.
    fake.rest("POST", "/auth/sms/send")
        .replies({FakeResponse::error(10011, "slow", Json{{"retry_after_seconds", 42.7}}), FakeResponse::ok()});
    runTask(auth()->sendCode(AuthCredential::phone("+15550100")));
    AuthState s = authState();
    // The fraction is cut off, not rounded: 42.7 seconds become 42.
    EXPECT_EQ(s.retryAfterSeconds, 42);
    EXPECT_EQ(s.errorCode, 10011);
    EXPECT_TRUE(s.error.has_value());
    EXPECT_FALSE(s.isLoading);

    runTask(auth()->sendCode(AuthCredential::phone("+15550100")));
    s = authState();
    EXPECT_FALSE(s.error || s.errorCode || s.retryAfterSeconds);
    EXPECT_EQ(fake.lastRequest("POST", "/v1/auth/sms/send").json(), (Json{{"phone", "+15550100"}}));
}

TEST_F(AuthTest, QrResultWithoutTokensFailsStoresNothingAndRethrows)
{
    Json result = signInResult();
    // One missing token is enough to refuse the result, even though the user and the access token
    // are there.
    result.erase("refresh_token");
    // The failure is reported twice, as an exception for the caller and as an error in the state
    // for the screen.
    EXPECT_ANY_THROW(runTask(auth()->signInWithQrResult(result)));
    const AuthState s = authState();
    EXPECT_FALSE(s.isAuthenticated);
    EXPECT_EQ(s.error, appL10n().authLoginFailed());
    EXPECT_TRUE(secureEntries().entries().isEmpty());

    runTask(auth()->signInWithQrResult(signInResult("u2")));
    EXPECT_EQ(authState().user->id, "u2");
    // A QR sign-in involves no typed phone or email, so there is nothing to remember for the next
    // login.
    EXPECT_FALSE(prefs->containsKey("last_login_credential_kind"));
}

TEST_F(AuthTest, OfflineRestoreUsesStoredUserWithoutLocale)
{
    // With an empty store there is nothing to restore, and the answer is false rather than an
    // error.
    EXPECT_FALSE(runTask(auth()->restoreAuthLocal()));
    storeSession();
    EXPECT_TRUE(runTask(auth()->restoreAuthLocal()));
    EXPECT_EQ(authState().user->id, "u1");
    EXPECT_EQ(authState().user->locale, std::nullopt);
    // The service cookie is set again from the stored access token, although no request is made.
    EXPECT_EQ(*cookieSteps, (std::vector<CookieStep>{{Domain::service, "a1"}}));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AuthTest, OfflineRestoreRefusesDamagedUser)
{
    storeSession();
    // Overwrites only the user and leaves the tokens in place, so the unreadable user alone is
    // what makes the restore fail.
    runTask(secureEntries().write("user_json", "{not json"));
    EXPECT_FALSE(runTask(auth()->restoreAuthLocal()));
    EXPECT_FALSE(authState().isAuthenticated);
}

TEST_F(AuthTest, OnlineRestore)
{
    // No token: no request at all.
    runTask(auth()->restoreAuth());
    EXPECT_TRUE(fake.requests().empty());

    // Token but no answer and no stored user: only the cookie is cleared.
    runTask(secureEntries().write("access_token", "a1"));
    fake.rest("GET", "/users/me").reply(FakeResponse::error(50000, "down"));
    runTask(auth()->restoreAuth());
    EXPECT_FALSE(authState().isAuthenticated);
    EXPECT_EQ(*cookieSteps, (std::vector<CookieStep>{{Domain::service, ""}}));

    // With a stored user the failure falls back to it.
    storeSession();
    // The service still answers with the failure scripted above; what differs now is that a stored
    // user exists.
    runTask(auth()->restoreAuth());
    EXPECT_EQ(authState().user->id, "u1");

    // An answer replaces the stored user.
    fake.rest("GET", "/users/me").reply(FakeResponse::ok(userJson("u1", "Annie")));
    runTask(auth()->restoreAuth());
    EXPECT_EQ(authState().user->nickname, "Annie");
    // The fresh user is also written back, so a later offline restore starts from Annie and not
    // from the older name.
    EXPECT_EQ(Json::parse(secureEntries().entries().value("user_json").toStdString())["nickname"], "Annie");
}

TEST_F(AuthTest, OnlineRestoreWithDamagedFallbackEndsSession)
{
    storeSession();
    // This is valid JSON but an array, not a user object, so it gets past the parser and fails
    // only when the user is read from it.
    runTask(secureEntries().write("user_json", "[]"));
    fake.rest("GET", "/users/me").reply(FakeResponse::error(50000, "down"));
    runTask(auth()->restoreAuth());
    EXPECT_FALSE(authState().isAuthenticated);
    // With neither an answer nor a usable stored user, the token is dropped too instead of being
    // kept for another attempt.
    EXPECT_FALSE(secureEntries().entries().contains("access_token"));
    EXPECT_FALSE(secureEntries().entries().contains("user_json"));
}

TEST_F(AuthTest, RefreshUserReplacesUserOrLeavesEverything)
{
    runTask(auth()->refreshUser()); // signed out: nothing
    EXPECT_TRUE(fake.requests("GET", "/v1/users/me").empty());

    signIn();
    fake.rest("GET", "/users/me").reply(FakeResponse::ok(userJson("u1", "Annie")));
    runTask(auth()->refreshUser());
    EXPECT_EQ(authState().user->nickname, "Annie");

    fake.rest("GET", "/users/me").reply(FakeResponse::error(50000, "down"));
    runTask(auth()->refreshUser());
    // A failed refresh keeps the name from the last good answer and does not sign the user out.
    EXPECT_EQ(authState().user->nickname, "Annie");
    EXPECT_TRUE(authState().isAuthenticated);
}

TEST_F(AuthTest, LogoutSendsUnregisterAndRevokeWithTheTokensItReadFirst)
{
    signIn();
    // The stored device id decides the path of the unregister request, so it has to be set before
    // logout.
    prefs->setString("device_id", "dev-1");
    fake.rest("DELETE", "/devices/dev-1").reply(FakeResponse::ok());
    fake.rest("POST", "/auth/logout").reply(FakeResponse::ok());
    scope().read(notifyDedupProvider)->admit("push-1");
    // Drops the cookie step made by the sign-in, so that only the steps of the logout are
    // compared.
    cookieSteps->clear();

    runTask(auth()->logout());
    // The local sign-out is complete when the call returns; the two requests to the service are
    // waited for separately below.
    EXPECT_EQ(authState(), AuthState::signedOut());
    for (const char* k : {"access_token", "refresh_token", "user_json"}) EXPECT_FALSE(secureEntries().entries().contains(k)) << k;
    EXPECT_EQ(*cookieSteps, (std::vector<CookieStep>{{Domain::service, ""}, {Domain::zandel, ""}}));
    EXPECT_EQ(scope().read(notifyDedupProvider)->size(), 0u);
    // Logout leaves the credential in place so the login form can offer it again.
    EXPECT_EQ(prefs->getString("last_login_credential_value"), "+15550100");

    ASSERT_TRUE(spinUntil([&] {
        return !fake.requests("DELETE", "/v1/devices/dev-1").empty() && !fake.requests("POST", "/v1/auth/logout").empty();
    }));
    // By now the store no longer holds a1, so the token must have been read before the clean-up.
    // The revoke request below depends on the same order for both r1 and a1.
    EXPECT_EQ(fake.lastRequest("DELETE", "/v1/devices/dev-1").headers.value("Authorization"), "Bearer a1");
    const auto revoke = fake.lastRequest("POST", "/v1/auth/logout");
    EXPECT_EQ(revoke.json(), (Json{{"refresh_token", "r1"}}));
    EXPECT_EQ(revoke.headers.value("Authorization"), "Bearer a1");
}

TEST_F(AuthTest, LogoutWithoutRevokeAsksTheServiceNothing)
{
    signIn();
    scope().read(notifyDedupProvider)->admit("push-1");
    // The language report from the sign-in must arrive before the log is cleared; arriving later,
    // it would look like a request made by the logout.
    ASSERT_TRUE(spinUntil([&] { return !fake.requests("PATCH", "/v1/users/me").empty(); }));
    fake.clearRequests();

    runTask(auth()->logout(false));
    // Lets requests started in the background surface before the log is expected to be empty.
    processEvents(10);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_FALSE(authState().isAuthenticated);
    EXPECT_TRUE(secureEntries().entries().isEmpty());
    EXPECT_EQ(scope().read(notifyDedupProvider)->size(), 0u);
}

TEST_F(AuthTest, LogoutNeverFailsOutward)
{
    signIn();
    // The hook returns an error for whatever operation and key it is given, so both the reads and
    // the deletes of the logout fail.
    secureEntries().setFailureHook([](SecureStoreOp, const QString&) -> std::optional<QString> { return "locked"; });
    EXPECT_NO_THROW(runTask(auth()->logout()));
    // The user is signed out in memory even though the stored entries could not be removed.
    EXPECT_FALSE(authState().isAuthenticated);
}

// The service has ended the account's session (the account deleted, say) while the user signs
// in again: whatever of the old session's ending is still running leaves the new one alone.
class SignInAgainTest : public AuthTest {
protected:
    SignInAgainTest()
    {
        // Knows only a2: the old a1, or a request without a token, gets 401 and starts the refresh
        // path.
        fake.rest("GET", "/users/me").handle([](const RecordedRequest& r) {
            if (r.headers.value("Authorization") == "Bearer a2") return FakeResponse::ok(userJson("u2"));
            return FakeResponse::error(401, "unauthorized");
        });
        // Only the new session can be refreshed, and spending its refresh token ends its access token.
        fake.rest("POST", "/auth/refresh").handle([](const RecordedRequest& r) {
            if (r.json().value("refresh_token", std::string()) == "r2")
                return FakeResponse::ok({{"access_token", "a3"}, {"refresh_token", "r3"}});
            return FakeResponse::status(401);
        });
        fake.rest("PATCH", "/users/me").reply(FakeResponse::ok());
    }
    // Signs in through the normal code path as u2 with a2 and r2, so the tests can tell the new
    // session from u1 with a1 and r1.
    void signInAgain()
    {
        fake.rest("POST", "/auth/sms/verify").reply(FakeResponse::ok(signInResult("u2", "a2", "r2")));
        runTask(auth()->verifyAndSignIn(AuthCredential::phone("+15550100"), "654321"));
        ASSERT_TRUE(authState().isAuthenticated);
    }
    // Waits for the old request to end in its own 401, then checks that the new session is
    // untouched in the state, in the store and on the wire. The refused call must not be rescued
    // with the new session's tokens.
    void expectTheNewSessionKept(const PendingCall<Json>& refused)
    {
        ASSERT_TRUE(refused.wait());
        ASSERT_NE(refused.error<ApiException>(), nullptr);
        EXPECT_EQ(refused.error<ApiException>()->code(), 401);
        // Leftover clean-up of the old session may still be queued after the refusal; it has to
        // run before the checks can prove it harmless.
        processEvents(10);
        EXPECT_TRUE(authState().isAuthenticated);
        EXPECT_EQ(authState().user.value_or(User{}).id, "u2");
        // Had the old session spent r2, the service would have handed out a3 and r3, so finding a2
        // and r2 here shows that no such refresh took place.
        EXPECT_EQ(secureEntries().entries().value("access_token"), "a2");
        EXPECT_EQ(secureEntries().entries().value("refresh_token"), "r2");
        for (const RecordedRequest& r : fake.requests("POST", "/v1/auth/refresh"))
            EXPECT_NE(r.json().value("refresh_token", std::string()), "r2") << "the old session spent the new one's";
        // A final real request shows that the kept token is also the one the client sends.
        const Json me = runTask(scope().read(apiClientProvider)->get("/users/me"));
        EXPECT_EQ(me["data"]["id"], "u2");
        EXPECT_EQ(fake.lastRequest("GET", "/v1/users/me").headers.value("Authorization"), "Bearer a2");
    }
};

TEST_F(SignInAgainTest, WhicheverStepOfTheOldSessionsEndTheSignInMeetsTheNewSessionStays)
{
    struct Case {
        const char* name;
        bool oldSessionStored; // signed in as u1 (a1, r1), which the service no longer knows
        const char* heldKey;   // the sign-in lands while this read of the stored session is out
        // Which read of that key to hold, counted from 1 after the hook is installed.
        int heldRead;
    };
    // Each row stops the old session's ending at a different point. In the third, the refresh
    // makes the first read of the refresh token, which passes, and the clean-up makes the second,
    // which is held.
    const std::vector<Case> cases{
        {"the refused request's own token read", false, "access_token", 1},
        {"the refresh's read of the refresh token", false, "refresh_token", 1},
        {"the clean-up's read of the refresh token", true, "refresh_token", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the u2 session that the previous round left behind; the hook is not installed
        // yet, so these reads are not counted.
        runTask(auth()->logout(false));
        if (c.oldSessionStored) signIn("u1");
        processEvents(10);
        // The later check goes through the logged refresh requests, so those of earlier rounds
        // must not be among them.
        fake.clearRequests();
        int reads = 0;
        // The counter moves only when the key matches, because the second test is skipped
        // otherwise. Equality holds exactly one read: with 2, the first passes, the second waits,
        // and later ones pass again, including those of the new sign-in.
        secure->holdRead = [&](const QString& key) { return key == c.heldKey && ++reads == c.heldRead; };
        PendingCall<Json> refused(scope().read(apiClientProvider)->get("/users/me"));
        // The old request must really be stuck at the chosen read before the sign-in starts, or
        // the two would not overlap as the row describes.
        ASSERT_TRUE(spinUntil([&] { return secure->heldReads() == 1; }));
        signInAgain();
        secure->releaseHeldReads();
        // The hook refers to the counter and the row by reference, so it is removed before this
        // round ends.
        secure->holdRead = nullptr;
        expectTheNewSessionKept(refused);
    }
}

TEST(LastLoginCredentialTest, PrefillFollowsStoredKindThenLegacyPhone)
{
    testsupport::TempDir dir;
    struct Case {
        const char* kind;
        const char* value;
        const char* legacy;
        std::optional<AuthCredential> expected;
    };
    // A known kind with a value is used as stored. An unknown kind such as fax, or a known kind
    // with an empty value, falls back to the older phone entry, and with nothing stored there is
    // no prefill.
    const std::vector<Case> cases{
        {"phone", "+1555", "", AuthCredential::phone("+1555")},
        {"email", " Ann@X.org ", "", AuthCredential::email(" Ann@X.org ")},
        {"fax", "123", "+1666", AuthCredential::phone("+1666")},
        {"phone", "", "+1666", AuthCredential::phone("+1666")},
        {"", "", "", std::nullopt},
    };
    int i = 0;
    for (const Case& c : cases) {
        // Each row gets its own file, p0.ini, p1.ini and so on, so keys left unset in one row
        // cannot be filled by another.
        PreferenceStore prefs(dir.file(QString("p%1.ini").arg(i++)));
        // An empty string in the table means the key is not written at all, so the row tests a
        // missing entry rather than an empty one.
        if (*c.kind) prefs.setString("last_login_credential_kind", c.kind);
        if (*c.value) prefs.setString("last_login_credential_value", c.value);
        if (*c.legacy) prefs.setString("last_login_phone", c.legacy);
        EXPECT_EQ(AuthNotifier::lastLoginCredential(prefs), c.expected) << c.kind << " " << c.value;
    }
    EXPECT_EQ(AuthCredential::email(" Ann@X.org ").value, "ann@x.org");
}

TEST_F(AuthTest, DatabaseUserIdFollowsTheSession)
{
    // Added before the first read through scope(), so the database user id is tied to the session
    // from the start.
    extraOverrides.push_back(sessionDatabaseBinding());
    EXPECT_EQ(scope().read(appDatabaseUserIdProvider), "");
    signIn("u7");
    EXPECT_EQ(scope().read(appDatabaseUserIdProvider), "u7");
    runTask(auth()->logout(false));
    // Back to the empty id after logout, so the database no longer points at u7 once nobody is
    // signed in.
    EXPECT_EQ(scope().read(appDatabaseUserIdProvider), "");
}

} // namespace
