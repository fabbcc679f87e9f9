/*
 * Checks how a mini-app icon's address is chosen, which requests may carry the access token as a
 * cookie, and how that token is read. The address and header checks are plain calls with strings;
 * only the token test runs tasks, on a store held in memory.
 */
#include "app/core/widgets/shared/zandel_favicon.h"

#include "app/core/providers/auth_provider.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

TEST(ZandelFavicon, TheIconSourceIsTheExplicitAddressOrTheSiteFavicon)
{
    // The favicon address keeps the scheme, host and any unusual port, and drops path and query:
    // 8443 stays, 443 goes as the https default. An icon address that isn't web falls back to the
    // page's.
    struct Case {
        QString icon, page, source;
    } cases[] = {
        {"", "https://a.b:8443/x?y", "https://a.b:8443/favicon.ico"},
        {"", "https://a.b:443/x", "https://a.b/favicon.ico"},
        {"", "  http://a.b/p  ", "http://a.b/favicon.ico"},
        {"", "ftp://a.b", ""},
        {"", "not a url", ""},
        {"  https://a.b/i.SVG ", "https://c.d/", "https://a.b/i.SVG"},
        {"ftp://a.b/i.png", "https://c.d/", "https://c.d/favicon.ico"},
    };
    for (const Case& c : cases) EXPECT_EQ(zandelIconSource(c.icon, c.page), c.source) << c.page.toStdString();
    EXPECT_TRUE(zandelIconIsSvg("  https://a.b/i.SVG "));
    EXPECT_FALSE(zandelIconIsSvg("https://a.b/i.svg.png"));
    EXPECT_FALSE(zandelIconIsSvg("https://a.b/favicon.ico?x=.svg"));
}

TEST(ZandelFavicon, TheCookieGoesOnlyOverHttpsToAnOpenedMiniAppHost)
{
    const QSet<QString> opened{"tool.apps.halvorn.app"};
    const std::optional<QString> token = QStringLiteral("t0k");
    EXPECT_EQ(zandelFaviconHeaders("https://tool.apps.halvorn.app/i.png", token, opened).value("Cookie"), "access_token=t0k");
    EXPECT_TRUE(zandelFaviconHeaders("http://tool.apps.halvorn.app/i.png", token, opened).isEmpty());
    EXPECT_TRUE(zandelFaviconHeaders("https://other.apps.halvorn.app/i.png", token, opened).isEmpty());
    // QString() gives an optional that holds a null string, unlike the nullopt below; both count
    // as no token.
    EXPECT_TRUE(zandelFaviconHeaders("https://tool.apps.halvorn.app/i.png", QString(), opened).isEmpty());
    EXPECT_TRUE(zandelFaviconHeaders("https://tool.apps.halvorn.app/i.png", std::nullopt, opened).isEmpty());
    // The bare domain gets no cookie even when listed as opened.
    EXPECT_TRUE(zandelFaviconHeaders("https://apps.halvorn.app/i.png", token, {"apps.halvorn.app"}).isEmpty());
    EXPECT_TRUE(zandelFaviconHeaders("https://evil.com/?tool.apps.halvorn.app", token, opened).isEmpty());
}

TEST(ZandelFavicon, TheStoredTokenComesFromTheSecureStore)
{
    MemorySecureStore store;
    EXPECT_EQ(runTask(storedAccessToken(store)), std::nullopt);
    runTask(store.write(auth_keys::accessToken, "secret"));
    EXPECT_EQ(runTask(storedAccessToken(store)), QStringLiteral("secret"));
    // The read also leaves the token where code can get it without running a task.
    EXPECT_EQ(lastStoredAccessToken(), QStringLiteral("secret"));
}

} // namespace
