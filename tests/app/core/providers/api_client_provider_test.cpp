/*
 * Follows an expired access token through the API client and checks the effects outside the
 * client: stored tokens, webview cookies and the signed-in state. A successful refresh updates the
 * service cookie, and the mini app cookie too when the runtime registry reports a warm host. A
 * refused refresh signs the user out locally without further calls to the service. The client
 * object itself has to survive sign-in and sign-out.
 */
#include "app/core/providers/api_client_provider.h"

#include "tests/app/core/providers/session_fixture.h"

#include <gtest/gtest.h>

using testsupport::CookieStep;
using testsupport::FakeResponse;
using testsupport::RecordedRequest;
using testsupport::runTask;
using testsupport::spinUntil;
using Domain = WebviewAuthCookie::Domain;

namespace {

class WarmRegistry final : public ZandelRuntimeRegistry {
public:
    QStringList warmHosts() const override { return {"mini.example"}; }
};

class ApiClientProviderTest : public testsupport::SessionFixture {
protected:
    // The old token is refused once; the refresh hands out "a2".
    void scriptRefresh()
    {
        // Refusal depends on the token, not on a count: a1 gets 401 and other tokens get the user,
        // so a retry has to carry the new token to succeed.
        fake.rest("GET", "/users/me").handle([](const RecordedRequest& r) {
            if (r.headers.value("Authorization") == "Bearer a1") return FakeResponse::error(401, "expired");
            return FakeResponse::ok(userJson("u1"));
        });
        fake.rest("POST", "/auth/refresh").reply(FakeResponse::ok({{"access_token", "a2"}, {"refresh_token", "r2"}}));
    }
};

TEST_F(ApiClientProviderTest, RefreshedTokenReachesOnlyTheServiceCookieWhileNoMiniAppIsWarm)
{
    storeSession();
    scriptRefresh();
    runTask(scope().read(apiClientProvider)->get("/users/me"));
    EXPECT_EQ(*cookieSteps, (std::vector<CookieStep>{{Domain::service, "a2"}}));
    EXPECT_EQ(secureEntries().entries().value("access_token"), "a2");
}

TEST_F(ApiClientProviderTest, RefreshedTokenAlsoReachesMiniAppCookieWhenOneIsWarm)
{
    // Added before this test first calls scope(), so the client's refresh finds a registry with
    // one warm host.
    extraOverrides.push_back(
        zandelRuntimeRegistryProvider.overrideWith([](Ref&) -> std::shared_ptr<ZandelRuntimeRegistry> { return std::make_shared<WarmRegistry>(); }));
    storeSession();
    scriptRefresh();
    runTask(scope().read(apiClientProvider)->get("/users/me"));
    // The order counts as well: the service cookie is set first, then the one for mini apps.
    EXPECT_EQ(*cookieSteps, (std::vector<CookieStep>{{Domain::service, "a2"}, {Domain::zandel, "a2"}}));
}

TEST_F(ApiClientProviderTest, LostSessionSignsOutWithoutAskingTheService)
{
    signIn();
    fake.rest("GET", "/users/me").reply(FakeResponse::error(401, "expired"));
    fake.rest("POST", "/auth/refresh").reply(FakeResponse::error(401, "revoked"));
    try {
        runTask(scope().read(apiClientProvider)->get("/users/me"));
    } catch (...) {
    }
    ASSERT_TRUE(spinUntil([&] { return !authState().isAuthenticated; }));
    // Gives a late logout or unregister request time to show up, so that the empty lists below
    // mean something.
    testsupport::processEvents(10);
    EXPECT_TRUE(fake.requests("POST", "/v1/auth/logout").empty());
    EXPECT_TRUE(fake.requests("DELETE", "/v1/devices/*").empty());
    EXPECT_FALSE(secureEntries().entries().contains("user_json"));
}

TEST_F(ApiClientProviderTest, ClientIsNeverRebuiltAcrossSessions)
{
    const auto first = scope().read(apiClientProvider);
    signIn();
    runTask(auth()->logout(false));
    // Compares the shared pointers, so a new client with equal settings would fail; holders of the
    // old pointer would otherwise keep using a stale client.
    EXPECT_EQ(scope().read(apiClientProvider), first);
}

} // namespace
