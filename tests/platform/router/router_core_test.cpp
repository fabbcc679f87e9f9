// Route matching, redirects that settle or loop, the stack of pushed locations and refresh.
#include "platform/router/router_core.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// One table for all tests here. "/" only forwards to "/chat". The shell has no path of its own and
// just lends its name to the pages inside it; "/chat/:sessionId" stands outside, so a single chat
// has an empty shell although "/chat" has "main".
std::vector<RouteDef> sampleRoutes()
{
    std::vector<RouteDef> routes;
    routes.push_back(RouteDef::page("/").withRedirect([](const RouteState&) { return QStringLiteral("/chat"); }));
    routes.push_back(RouteDef::page("/welcome"));
    routes.push_back(RouteDef::shell("main", {RouteDef::page("/chat"), RouteDef::page("/settings")}));
    routes.push_back(RouteDef::page("/chat/:sessionId"));
    return routes;
}

TEST(RouteMatching, PatternsSegmentsAndQueries)
{
    const std::vector<RouteDef> routes = sampleRoutes();
    struct Case {
        const char* location;
        const char* pattern; // empty: no match
        const char* shell;
    } cases[] = {
        {"/chat", "/chat", "main"},
        {"/chat/", "/chat", "main"},
        {"/chat/c1", "/chat/:sessionId", ""},
        {"/chat/c1/extra", "", ""},
        {"/settings?tab=2", "/settings", "main"},
        {"", "/", ""},
        {"/nowhere", "", ""},
    };
    for (const Case& c : cases) {
        const std::optional<RouteMatch> m = matchRoute(routes, c.location);
        // An empty pattern marks a location that must not match, so there is no state to compare.
        if (QString(c.pattern).isEmpty()) {
            EXPECT_FALSE(m) << c.location;
            continue;
        }
        ASSERT_TRUE(m) << c.location;
        EXPECT_EQ(m->state.pattern, c.pattern) << c.location;
        EXPECT_EQ(m->state.shell, c.shell) << c.location;
    }

    // Escapes are decoded in path and query alike, and a plus sign in the query stands for a
    // space: "1+2" reads as "1 2".
    const std::optional<RouteMatch> chat = matchRoute(routes, "/chat/a%20b?name=Ann%20Lee&agent=true&group=&x=1+2");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->state.param("sessionId"), "a b");
    EXPECT_EQ(chat->state.queryValue("name"), "Ann Lee");
    EXPECT_EQ(chat->state.queryValue("group"), "") << "present but empty";
    EXPECT_EQ(chat->state.queryValue("x"), "1 2");
    EXPECT_FALSE(chat->state.queryValue("draft")) << "absent";
}

TEST(RouterCore, RedirectsSettleAndLoopsEndOnTheErrorState)
{
    bool signedIn = false;
    // Captures signedIn by reference, so changing the variable changes the next answer without
    // building a new router.
    RouteRedirect top = [&signedIn](const RouteState& s) -> std::optional<QString> {
        if (!signedIn && s.path != "/welcome") return QStringLiteral("/welcome");
        if (signedIn && s.path == "/welcome") return QStringLiteral("/chat");
        return std::nullopt;
    };
    RouterCore router(sampleRoutes(), top, "/");
    // Settled already in the constructor: signed out, any path but "/welcome" is sent there, and
    // there the redirect has nothing more to say.
    EXPECT_EQ(router.current().state.path, "/welcome");

    signedIn = true;
    // Attached after construction, so only changes from here on are counted.
    QSignalSpy changed(&router, &RouterCore::changed);
    router.refresh();
    EXPECT_EQ(router.current().state.path, "/chat");
    EXPECT_EQ(changed.count(), 1);
    router.refresh();
    EXPECT_EQ(changed.count(), 1) << "a refresh that settles where it was changes nothing";

    // Needs signedIn to be true; otherwise the redirect would turn this into "/welcome" before the
    // missing route could show.
    router.go("/nowhere");
    EXPECT_TRUE(router.current().isError());
    EXPECT_TRUE(router.current().error.contains("no route")) << router.current().error.toStdString();

    // Never answers nullopt: "/chat" leads to "/settings" and everything else back to "/chat". The
    // router has to notice the repeated location and stop, and its error lists the path taken up
    // to the repeat.
    RouterCore looping(sampleRoutes(), [](const RouteState& s) -> std::optional<QString> {
        return s.path == "/chat" ? QStringLiteral("/settings") : QStringLiteral("/chat");
    }, "/chat");
    EXPECT_TRUE(looping.current().isError());
    EXPECT_TRUE(looping.current().error.startsWith("redirect loop: /chat -> /settings -> /chat"))
        << looping.current().error.toStdString();
}

TEST(RouterCore, PushedPagesAnswerTheirCallersOnceWhateverEndsThem)
{
    RouterCore router(sampleRoutes(), {}, "/chat");
    std::vector<QVariant> results;
    router.push("/chat/c1", {}, [&](QVariant r) { results.push_back(r); });
    EXPECT_TRUE(router.canPop());
    EXPECT_EQ(router.current().state.param("sessionId"), "c1");
    // The value goes to the callback of the page being closed, so results has its entry when pop
    // returns.
    EXPECT_TRUE(router.pop(42));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].toInt(), 42);
    // A refused pop reports false and calls no callback; results still holds one entry, which the
    // count of two further down relies on.
    EXPECT_FALSE(router.pop()) << "the first page stays";

    router.push("/settings", QVariant("extra"), [&](QVariant r) { results.push_back(r); });
    EXPECT_EQ(router.current().state.extra.toString(), "extra");
    // go replaces the whole stack, so the pushed page ends without a pop. Its caller is still
    // answered, with an invalid QVariant, and does not wait forever.
    router.go("/chat");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[1].isValid()) << "replaced by a go: answered without a result";
    EXPECT_EQ(router.stack().size(), 1u);
}

} // namespace
