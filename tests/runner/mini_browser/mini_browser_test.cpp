// The runner's mini browser on a real WebEngine profile, through its channel: renders of loopback
// pages (refused by the default address rule; the tests hand the browser a rule that lets
// 127.0.0.1 through), the sign-in window, and clearing one site's cookies or everything.
#include "runner/web_engine/mini_browser/mini_browser.h"

#include "platform/async/completer.h"
#include "platform/channels/binary_messenger.h"
#include "platform/channels/channel_names.h"
#include "platform/http_server/http_server.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <QTemporaryDir>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace {

// The answer for paths without a branch of their own in the server below, such as /a, /b, /set and
// /x. The max-age makes the cookie a persistent one, so it stays in the profile after the page is
// gone and a later render can look for it.
const QByteArray kMiniBrowserTestPage = R"html(<!doctype html><html><head><title>Fixture page</title></head>
<body><p>hello</p><script>document.cookie = 'seen=yes; max-age=3600';</script></body></html>)html";

// One string tells which page ran the script and which cookies it saw: "Fixture page|seen=yes"
// after the page above, "Plain|" from a page that finds none. The posted message comes back as
// "html" in the render's answer.
const QString kMiniBrowserPostScript =
    QStringLiteral("window.chrome.webview.postMessage(document.title + '|' + document.cookie)");

// An empty code means the call succeeded, and then value holds its result. After a failure value
// stays a null QVariant, so tests look at code first or print it beside the mismatch.
struct MiniBrowserReply {
    QVariant value;
    QString code;
};

// Turns a PlatformException into a plain code, so a test can compare failures as values. The
// arguments are taken by value because the coroutine keeps its own copies across the suspension,
// when the caller's temporaries may be gone. Other exception types pass through.
Task<MiniBrowserReply> miniBrowserInvoke(MethodChannel channel, QString method, QVariantMap args)
{
    MiniBrowserReply reply;
    try {
        Task<QVariant> calling = channel.invokeMethod(method, args);
        reply.value = co_await std::move(calling);
    } catch (const PlatformException& e) {
        reply.code = e.code();
    }
    co_return reply;
}

// Member order matters here: members are destroyed in reverse, so the browser goes first, while
// the channels, the link, the page server and the profile directory it was given still exist. Keep
// browser last and profileDir first when adding members.
class RunnerMiniBrowserTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // A skip here leaves out the test body, but TearDown still runs, with no browser made and
        // no server listening; it must therefore not dereference browser.
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X display (xvfb-run)";
        ASSERT_TRUE(profileDir.isValid());
        ASSERT_TRUE(pages.listen());
    }

    // A browser with the given address rule, served on the channel the app calls.
    void serve(std::function<bool(const QHostAddress&)> reachable)
    {
        // On a second call the new browser is built first and the old one destroyed by the
        // assignment, both with the same profile path. An empty function as the rule leaves the
        // browser with its default one.
        browser = std::make_unique<MiniBrowser>(MiniBrowser::Options{profileDir.path(), std::move(reachable)});
        // The handler looks up browser when a call arrives, so it reaches whichever browser is
        // current. It does not check for null: take the handler off before resetting browser.
        served.setMethodCallHandler([this](MethodCall call) { return browser->handle(std::move(call)); });
    }
    void TearDown() override
    {
        // Comes before the members are destroyed, so that no late call is passed to a browser that
        // is going away.
        served.setMethodCallHandler(nullptr);
        // Lets a /held request that still waits on the gate run to its end. No test completes the
        // gate itself, so in the held-load test the first request stays unanswered until here.
        heldGate.complete();
    }

    // Waits for the reply while tasks started earlier go on, which the tests with two calls at
    // once rely on. The 60 s guard is longer than a render's default time of 20 s, so a render
    // that runs out of time is seen as its own TIMEOUT and not as a tripped guard.
    MiniBrowserReply call(const QString& method, const QVariantMap& args, int guardMs = 60'000)
    {
        return testsupport::runTask(miniBrowserInvoke(app, method, args), guardMs);
    }
    QString page(const QString& path) const { return pages.origin() + path; }

    static bool loopbackOnly(const QHostAddress& a) { return a == QHostAddress(QHostAddress::LocalHost); }

    QTemporaryDir profileDir;
    // Counts requests that reach the server. A fetch answered from the engine's cache leaves it as
    // it was, which is how the tests tell the two apart.
    int cachedLoads = 0;
    int ranLoads = 0;
    // The first load of /held gets no answer until the test lets it go; later ones at once.
    int heldLoads = 0;
    Completer<void> heldGate;
    // The handler is a coroutine that uses its captured this after suspending, so the fixture has
    // to outlive a waiting request. The request itself is a by-value parameter and lives in the
    // coroutine's frame.
    HttpServer pages{[this](HttpRequest request) -> Task<HttpResponse> {
        if (request.path == "/held") {
            // The count goes up before the comparison: the first request sees 1 and waits, the
            // second sees 2 and falls through to the answer.
            if (++heldLoads == 1) {
                const Completer<void> gate = heldGate;
                co_await gate.future();
            }
            co_return HttpResponse::text(200, "<!doctype html><title>Held</title>", "text/html; charset=utf-8");
        }
        if (request.path == "/cached") {
            ++cachedLoads;
            // The max-age header lets the engine reuse this answer for an hour, so a second
            // request within a test means the cache was emptied.
            co_return HttpResponse::text(200, "kept for an hour").withHeader("Cache-Control", "max-age=3600");
        }
        if (request.path == "/door")
            co_return HttpResponse::text(200, R"html(<!doctype html><title>Sign in</title>
<body style="font:16px sans-serif;margin:48px"><h1>Sign in to the site</h1>
<p><input placeholder="Email" style="font:16px sans-serif;width:320px"></p>
<p><input type="password" placeholder="Password" style="font:16px sans-serif;width:320px"></p>
<p><button style="font:16px sans-serif">Sign in</button></p></body>)html", "text/html; charset=utf-8");
        if (request.path == "/ran") {
            ++ranLoads;
            co_return HttpResponse::text(200, "ran");
        }
        // 5,000 characters put this page well over the 200 at which a silent page is answered as
        // it stands; /plain stays under it.
        if (request.path == "/long")
            co_return HttpResponse::text(200, "<!doctype html><title>Long</title><p>" + QByteArray(5'000, 'x') + "</p>",
                                         "text/html; charset=utf-8");
        // Sets no cookie, unlike the default page. Reading cookies through the default page would
        // set them again and hide whether a clear had worked.
        if (request.path == "/plain")
            co_return HttpResponse::text(200, "<!doctype html><title>Plain</title>", "text/html; charset=utf-8");
        co_return HttpResponse::text(200, kMiniBrowserTestPage, "text/html; charset=utf-8");
    }};
    // The two ends of one connection: served listens on the runner's side and app calls from the
    // other. Both must carry the same channel name for a call to arrive.
    ChannelLink link;
    MethodChannel served{&link.runner(), ChannelNames::miniBrowser};
    MethodChannel app{&link.app(), ChannelNames::miniBrowser};
    std::unique_ptr<MiniBrowser> browser;
};

} // namespace

TEST_F(RunnerMiniBrowserTest, LoopbackPagesAreRefusedUnlessTheRuleLetsThemThrough)
{
    serve({});
    const MiniBrowserReply refused = call("render", {{"url", page("/a")}, {"script", kMiniBrowserPostScript}});
    EXPECT_EQ(refused.code, "NAV_FAILED") << "the default rule keeps pages off this machine";
    const MiniBrowserReply local = call("render", {{"url", "http://localhost:1/"}, {"script", kMiniBrowserPostScript}});
    EXPECT_EQ(local.code, "NAV_FAILED");
    const MiniBrowserReply lan = call("render", {{"url", "http://10.1.2.3/"}, {"script", kMiniBrowserPostScript}});
    EXPECT_EQ(lan.code, "NAV_FAILED");

    serve(loopbackOnly);
    const MiniBrowserReply rendered = call("render", {{"url", page("/a")}, {"script", kMiniBrowserPostScript}});
    ASSERT_TRUE(rendered.code.isEmpty()) << rendered.code.toStdString();
    const QVariantMap answer = rendered.value.toMap();
    EXPECT_EQ(answer.value("html").toString(), "Fixture page|seen=yes");
    EXPECT_EQ(answer.value("finalUrl").toString(), page("/a"));
    // The address is allowed by now, so the missing script alone accounts for the refusal.
    EXPECT_EQ(call("render", {{"url", page("/a")}}).code, "BAD_ARGS");
}

TEST_F(RunnerMiniBrowserTest, ASecondRenderIsBusyAndTheFirstStillCompletes)
{
    serve(loopbackOnly);
    std::optional<MiniBrowserReply> first;
    // The lambda captures nothing and takes all it needs as parameters. Parameters are copied into
    // the coroutine's frame, while captures would stay in the lambda object and could be gone when
    // the coroutine resumes. The same form is used for the other background calls below.
    auto firstTask = [](RunnerMiniBrowserTest* t, std::optional<MiniBrowserReply>* out, QString url) -> Task<void> {
        Task<MiniBrowserReply> rendering = miniBrowserInvoke(t->app, "render", {{"url", url}, {"script", kMiniBrowserPostScript}});
        *out = co_await std::move(rendering);
    };
    // Declared after first, so the task is destroyed before the variable it writes to.
    Task<void> running = firstTask(this, &first, page("/b"));
    // A render during another render is turned away, not queued. This differs from a render during
    // a clear, which waits its turn.
    EXPECT_EQ(call("render", {{"url", page("/c")}, {"script", kMiniBrowserPostScript}}).code, "BUSY");
    ASSERT_TRUE(testsupport::spinUntil([&] { return first.has_value(); }, 60'000));
    EXPECT_TRUE(first->code.isEmpty());
}

TEST_F(RunnerMiniBrowserTest, TheSignInWindowOpensOnTheSiteAndAnswersWhenDone)
{
    serve(loopbackOnly);
    EXPECT_EQ(call("openDoor", {{"url", ""}}).code, "BAD_ARGS");
    std::optional<MiniBrowserReply> door;
    auto opening = [](RunnerMiniBrowserTest* t, std::optional<MiniBrowserReply>* out, QVariantMap args) -> Task<void> {
        Task<MiniBrowserReply> calling = miniBrowserInvoke(t->app, "openDoor", args);
        *out = co_await std::move(calling);
    };
    Task<void> running = opening(
        this, &door, {{"url", page("/door")}, {"site", "127.0.0.1"}, {"doneLabel", ""}, {"hintLabel", "Sign in, then Done"}});
    // The call stays unanswered for as long as the window is open, so the test watches the window
    // itself instead of waiting for a reply.
    ASSERT_TRUE(testsupport::spinUntil([&] { return browser->doorWindow() && browser->doorWindow()->isVisible(); }));
    QWidget* window = browser->doorWindow();
    EXPECT_EQ(window->windowTitle(), "127.0.0.1");
    EXPECT_EQ(window->size(), QSize(1080, 760));
    auto* done = window->findChild<QPushButton*>();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->text(), "Done") << "an empty label gives Done";
    // The button covers x 958 to 1068 and y 725 to 755, which leaves 12 pixels to the right edge
    // and 5 to the bottom.
    EXPECT_EQ(done->geometry(), QRect(1080 - 122, 760 - 35, 110, 30));
    auto* hint = window->findChild<QLabel*>();
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), "Sign in, then Done");
    // The hint is 934 wide and ends at x 946, 12 before the button. Its middle is at y 731 + 9 =
    // 740, level with the button's 725 + 15.
    EXPECT_EQ(hint->geometry(), QRect(12, 760 - 29, 1080 - 146, 18));
    auto* view = window->findChild<QWebEngineView*>();
    ASSERT_TRUE(view);
    ASSERT_TRUE(testsupport::spinUntil([&] { return view->url() == QUrl(page("/door")) && !view->title().isEmpty(); }));
    // Screens only when asked for: a test run leaves the source tree as it was.
    if (const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR"); !dir.isEmpty()) {
        testsupport::spinUntil([] { return false; }, 600); // the page paints after its load
        window->grab().save(dir + QStringLiteral("/mini-browser-sign-in.png"));
    }

    // A second request gets a plain false, not an error code, and the first window stays open with
    // its caller still waiting.
    const MiniBrowserReply second = call("openDoor", {{"url", page("/other")}});
    EXPECT_EQ(second.value, QVariant(false)) << "one sign-in window at a time";
    EXPECT_FALSE(door.has_value());

    QTest::mouseClick(done, Qt::LeftButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return door.has_value(); }));
    EXPECT_EQ(door->value, QVariant(true));
    // No window is reported once the call is answered, so the pointers taken from the first one
    // are not used again; window is fetched anew for the second.
    EXPECT_EQ(browser->doorWindow(), nullptr);

    // No site, a label of its own, and closed as the title bar's close button closes it: true too.
    door.reset();
    Task<void> again = opening(this, &door, {{"url", page("/door")}, {"site", ""}, {"doneLabel", "Finished"}, {"hintLabel", ""}});
    ASSERT_TRUE(testsupport::spinUntil([&] { return browser->doorWindow() && browser->doorWindow()->isVisible(); }));
    window = browser->doorWindow();
    // An empty site is shown as an empty title, and an empty hint as an empty label; the button is
    // the one with a text to fall back on.
    EXPECT_EQ(window->windowTitle(), "");
    EXPECT_EQ(window->findChild<QPushButton*>()->text(), "Finished");
    EXPECT_EQ(window->findChild<QLabel*>()->text(), "");
    ASSERT_TRUE(window->windowHandle());
    window->windowHandle()->close();
    ASSERT_TRUE(testsupport::spinUntil([&] { return door.has_value(); }));
    EXPECT_EQ(door->value, QVariant(true));
    EXPECT_EQ(browser->doorWindow(), nullptr);
}

TEST_F(RunnerMiniBrowserTest, ClearingASiteForgetsItsCookiesAndKeepsOthers)
{
    serve([](const QHostAddress& a) { return a.isLoopback(); });
    const QString other = QStringLiteral("http://localhost:%1/x").arg(pages.port());
    ASSERT_TRUE(call("render", {{"url", page("/set")}, {"script", kMiniBrowserPostScript}}).code.isEmpty());
    const MiniBrowserReply otherSet = call("render", {{"url", other}, {"script", kMiniBrowserPostScript}});
    ASSERT_TRUE(otherSet.code.isEmpty()) << otherSet.code.toStdString();

    // Gives the error code in place of the page's text, so a failed render shows up in the
    // comparison as, say, "BUSY" instead of an empty string.
    const auto cookieOf = [this](const QString& url) {
        const MiniBrowserReply r = call("render", {{"url", url}, {"script", kMiniBrowserPostScript}});
        return r.code.isEmpty() ? r.value.toMap().value("html").toString() : r.code;
    };
    const QString otherPlain = QStringLiteral("http://localhost:%1/plain").arg(pages.port());
    // Checked before the clear: without it, "Plain|" afterwards could also mean that the cookie
    // had never been stored.
    ASSERT_EQ(cookieOf(page("/plain")), "Plain|seen=yes") << "the cookie outlives its page";

    EXPECT_EQ(call("clearSite", {{"host", ""}}).code, "BAD_ARGS");
    ASSERT_TRUE(call("clearSite", {{"host", "127.0.0.1"}}).code.isEmpty());
    EXPECT_EQ(cookieOf(page("/plain")), "Plain|");
    EXPECT_EQ(cookieOf(otherPlain), "Plain|seen=yes") << "another site keeps its sign-in";
}

TEST_F(RunnerMiniBrowserTest, ClearingAllForgetsEveryCookieAndClosingAnswersARenderInFlight)
{
    serve([](const QHostAddress& a) { return a.isLoopback(); });
    const QString other = QStringLiteral("http://localhost:%1/x").arg(pages.port());
    ASSERT_TRUE(call("render", {{"url", page("/set")}, {"script", kMiniBrowserPostScript}}).code.isEmpty());
    ASSERT_TRUE(call("render", {{"url", other}, {"script", kMiniBrowserPostScript}}).code.isEmpty());
    // A file the engine keeps: the second fetch takes it from the cache.
    const QString fetchCached = QStringLiteral("fetch('/cached').then((r) => r.text()).then((t) => window.chrome.webview.postMessage(t))");
    // Both rounds fetch /cached from within /plain. A count of 1 after two rounds shows that the
    // second was served from the cache, which the check after the clears depends on.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(call("render", {{"url", page("/plain")}, {"script", fetchCached}}).code.isEmpty());
    ASSERT_EQ(cachedLoads, 1);
    // A render asked for while the clear runs waits for it: a load started meanwhile is lost.
    std::optional<MiniBrowserReply> cleared;
    auto clearing = [](RunnerMiniBrowserTest* t, std::optional<MiniBrowserReply>* out) -> Task<void> {
        Task<MiniBrowserReply> calling = miniBrowserInvoke(t->app, "clearAll", {});
        *out = co_await std::move(calling);
    };
    Task<void> clearingAll = clearing(this, &cleared);
    const MiniBrowserReply during = call("render", {{"url", page("/plain")}, {"script", kMiniBrowserPostScript}});
    EXPECT_EQ(during.value.toMap().value("html").toString(), "Plain|") << during.code.toStdString();
    // Works because call() lets the clear go on while it waits for the render: the clear's answer
    // has to be in by the time the render's arrives.
    ASSERT_TRUE(cleared.has_value()) << "the clear was answered before the render";
    EXPECT_TRUE(cleared->code.isEmpty());
    ASSERT_TRUE(call("clearAll", {}).code.isEmpty());
    // Both hosts had a cookie, so both are read: clearing everything must not stop at one site.
    for (const QString& url : {page("/plain"), QStringLiteral("http://localhost:%1/plain").arg(pages.port())})
        EXPECT_EQ(call("render", {{"url", url}, {"script", kMiniBrowserPostScript}}).value.toMap().value("html").toString(), "Plain|")
            << url.toStdString();
    // The third fetch of /cached. With the cache emptied it has to go to the server, taking the
    // count from 1 to 2.
    const MiniBrowserReply again = call("render", {{"url", page("/plain")}, {"script", fetchCached}});
    EXPECT_TRUE(again.code.isEmpty()) << again.code.toStdString();
    EXPECT_EQ(cachedLoads, 2) << "the cached page outlived the clear";

    // A page that never posts, and the browser goes: the caller still hears back.
    std::optional<MiniBrowserReply> pending;
    auto rendering = [](RunnerMiniBrowserTest* t, std::optional<MiniBrowserReply>* out, QString url) -> Task<void> {
        // The script "1" posts nothing, and the 60 s time-out lies far beyond the 5 s wait below,
        // so an answer within that wait comes from the browser's closing and not from the
        // time-out.
        Task<MiniBrowserReply> calling = miniBrowserInvoke(t->app, "render", {{"url", url}, {"script", "1"}, {"timeoutMs", 60'000}});
        *out = co_await std::move(calling);
    };
    Task<void> running = rendering(this, &pending, page("/plain"));
    // The condition is never true, so this simply runs the event loop for 300 ms, giving the
    // render time to get under way before the browser goes.
    testsupport::spinUntil([] { return false; }, 300);
    ASSERT_FALSE(pending.has_value());
    // Has to come before the reset: the handler dereferences browser, which is null afterwards.
    served.setMethodCallHandler(nullptr);
    browser.reset();
    ASSERT_TRUE(testsupport::spinUntil([&] { return pending.has_value(); }, 5'000)) << "the render was dropped unanswered";
    EXPECT_EQ(pending->code, "NAV_FAILED");
}

// The engine starts its network afresh when a cache clear ends and drops the loads under way
// then: a render whose page was loading is loaded again and answered.
TEST_F(RunnerMiniBrowserTest, ARenderLoadingWhenAClearEndsIsLoadedAgainAndAnswered)
{
    serve(loopbackOnly);
    // A complete render first, so the engine is already running when the held page is asked for.
    ASSERT_TRUE(call("render", {{"url", page("/plain")}, {"script", kMiniBrowserPostScript}}).code.isEmpty());
    std::optional<MiniBrowserReply> rendered;
    auto rendering = [](RunnerMiniBrowserTest* t, std::optional<MiniBrowserReply>* out, QString url) -> Task<void> {
        Task<MiniBrowserReply> calling =
            miniBrowserInvoke(t->app, "render", {{"url", url}, {"script", kMiniBrowserPostScript}, {"timeoutMs", 30'000}});
        *out = co_await std::move(calling);
    };
    Task<void> running = rendering(this, &rendered, page("/held"));
    // Waits until the request has reached the server and hangs there. A clear begun earlier could
    // finish before the load started, and nothing would be dropped.
    ASSERT_TRUE(testsupport::spinUntil([&] { return heldLoads == 1; }));
    const MiniBrowserReply cleared = call("clearAll", {});
    EXPECT_TRUE(cleared.code.isEmpty()) << cleared.code.toStdString();
    // The 60 s wait is longer than the render's own 30 s, so a load that is not repeated shows as
    // an error code and not just as a missing reply.
    ASSERT_TRUE(testsupport::spinUntil([&] { return rendered.has_value(); }, 60'000));
    EXPECT_EQ(rendered->value.toMap().value("html").toString(), "Held|") << rendered->code.toStdString();
    EXPECT_EQ(heldLoads, 2) << "the page the engine dropped is asked for again";
}

TEST_F(RunnerMiniBrowserTest, WithoutTheEnginesHelperRendersSayNoRuntimeClearsFailAndNoSignInOpens)
{
    // The engine would end the whole process at its start without its helper program.
    const QByteArray kept = qgetenv("QTWEBENGINEPROCESS_PATH");
    // Set before the browser is built, so that it finds no helper from the start. Qt WebEngine
    // takes the helper's path from this variable.
    qputenv("QTWEBENGINEPROCESS_PATH", "/nonexistent/QtWebEngineProcess");
    serve(loopbackOnly);
    // Arguments are checked before the runtime: a render without a script is BAD_ARGS even here,
    // where a complete one is NO_RUNTIME. A complete openDoor is no error but a plain false.
    struct Case {
        const char* method;
        QVariantMap args;
        QString code;
        QVariant value;
    } cases[] = {
        {"render", {{"url", page("/plain")}, {"script", "1"}}, "NO_RUNTIME", {}},
        {"render", {{"url", page("/plain")}}, "BAD_ARGS", {}},
        {"clearSite", {{"host", "a.test"}}, "CLEAR_FAILED", {}},
        {"clearSite", {}, "BAD_ARGS", {}},
        {"clearAll", {}, "CLEAR_FAILED", {}},
        {"openDoor", {{"url", page("/door")}}, "", false},
        {"openDoor", {}, "BAD_ARGS", {}},
    };
    // The loop uses EXPECT and not ASSERT on purpose of the restore below: a fatal failure would
    // return early and leave the variable changed for later tests in this process.
    for (const Case& c : cases) {
        const MiniBrowserReply reply = call(c.method, c.args);
        EXPECT_EQ(reply.code, c.code) << c.method;
        if (c.code.isEmpty()) EXPECT_EQ(reply.value, c.value) << c.method;
    }
    EXPECT_EQ(browser->doorWindow(), nullptr) << "no sign-in window without the engine";
    // qgetenv gives an empty array for an unset variable as well as an empty one, and both end up
    // unset here.
    if (kept.isEmpty()) qunsetenv("QTWEBENGINEPROCESS_PATH");
    else qputenv("QTWEBENGINEPROCESS_PATH", kept);
}

// The time-outs on virtual time: a page that never posts is read once its time is up; one of more
// than 200 characters is answered as the render, a short one ends in TIMEOUT. The time asked for is
// at least a second, 20 when none is given.
TEST_F(RunnerMiniBrowserTest, ASilentPageIsReadWhenItsTimeIsUpAndAShortOneTimesOut)
{
    // The virtual clock is in place before the browser is built and the renders start, so their
    // time-outs are counted on it. Pages still load in real time; the clock moves when the test
    // advances it.
    VirtualClock clock;
    ScopedClock use(clock);
    serve(loopbackOnly);
    // The script tells the server the page has loaded and ran it, and posts nothing.
    const QString ranScript = QStringLiteral("fetch('/ran')");
    struct Case {
        const char* what;
        QString path;
        std::optional<int> timeoutMs;
        int64_t waitedMs;
        QString code;
    } cases[] = {
        {"a long page, 300 ms asked", "/long", 300, 1'000, ""},
        {"a short page, none asked", "/plain", std::nullopt, 20'000, "TIMEOUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts again at zero, so that the wait below sees this case's script and not the one
        // before.
        ranLoads = 0;
        std::optional<MiniBrowserReply> reply;
        QVariantMap args{{"url", page(c.path)}, {"script", ranScript}};
        // Without a value the key is left out altogether, which is what brings in the 20 s
        // default.
        if (c.timeoutMs) args.insert("timeoutMs", *c.timeoutMs);
        auto rendering = [](RunnerMiniBrowserTest* t, std::optional<MiniBrowserReply>* out, QVariantMap a) -> Task<void> {
            Task<MiniBrowserReply> calling = miniBrowserInvoke(t->app, "render", a);
            *out = co_await std::move(calling);
        };
        Task<void> running = rendering(this, &reply, args);
        // Time must not move before this: the page has to be loaded and its script run, or the
        // time-out would read a page that is not there yet.
        ASSERT_TRUE(testsupport::spinUntil([&] { return ranLoads > 0; }, 30'000)) << "the page never ran the script";
        // Shows the limits at work: 300 ms asked becomes 1,000, none asked becomes 20,000. It also
        // relies on the render's time-out being the next thing due on this clock.
        ASSERT_EQ(clock.nextDueMs() - clock.nowMs(), c.waitedMs);
        // Stops 1 ms short: of 1,000 the clock passes 999, leaving 1 until due. Events are then
        // processed so that an answer given too early would have arrived before the check.
        clock.advance(c.waitedMs - 1);
        QCoreApplication::processEvents();
        EXPECT_EQ(clock.nextDueMs() - clock.nowMs(), 1) << "the time-out ran early";
        EXPECT_FALSE(reply.has_value()) << "answered before its time";
        clock.advance(1);
        ASSERT_TRUE(testsupport::spinUntil([&] { return reply.has_value(); }, 10'000)) << "no answer once the time was up";
        EXPECT_EQ(reply->code, c.code);
        if (c.code.isEmpty()) {
            const QVariantMap answer = reply->value.toMap();
            // Looks for the run of 5,000 characters inside the answer, since nothing was posted
            // and the page's markup may surround its text.
            EXPECT_TRUE(answer.value("html").toString().contains(QString(5'000, u'x'))) << "the page as it stood";
            EXPECT_EQ(answer.value("finalUrl").toString(), page(c.path));
        }
    }
}

// A sign-in window whose page's process dies before it shows anything closes and says no.
TEST_F(RunnerMiniBrowserTest, ASignInWindowWhosePageProcessDiesAnswersFalse)
{
    serve(loopbackOnly);
    const MiniBrowserReply door = call("openDoor", {{"url", "chrome://crash"}, {"site", "crash"}});
    EXPECT_TRUE(door.code.isEmpty()) << door.code.toStdString();
    EXPECT_EQ(door.value, QVariant(false));
    EXPECT_EQ(browser->doorWindow(), nullptr);
    // The next sign-in opens as before.
    const MiniBrowserReply next = call("openDoor", {{"url", ""}});
    EXPECT_EQ(next.code, "BAD_ARGS");
}

// Needs no fixture: the function is called directly, so this runs without a display or an engine.
TEST(RunnerMiniBrowserCookies, DomainsMatchTheHostItsSubdomainsAndItsParents)
{
    struct Case {
        const char* domain;
        const char* host;
        bool match;
    } cases[] = {
        {"example.org", "example.org", true},     {".Example.org", "example.org", true},
        {"a.example.org", "example.org", true},   {"example.org", "www.example.org", true},
        {"badexample.org", "example.org", false}, {"other.org", "example.org", false},
        {"", "example.org", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cookieDomainMatchesHost(c.domain, c.host), c.match) << c.domain << " / " << c.host;
}
