// The agent console page in a real web view: the console domain's pages (and only those, also
// after a redirect to another host) read the session token through halvorn.getAuth and
// halvorn.get_auth; a main-frame load error shows the failure view while a failed image does
// not, and Retry loads the console address again; one matching creation failure recovers only
// the newest open page. With HALVORN_SCREENS_DIR set, the page is saved there.
#include "app/features/agents_cloud/presentation/console/ostmere_agent_page.h"

#include "app/core/widgets/shared/app_button.h"
#include "app/features/agents_cloud/logic/web_view_creation_guard.h"
#include "app/features/chat/logic/conversation_tools/agent_console_access.h"
#include "platform/http_server/http_server.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <atomic>

using testsupport::spinUntil;

namespace {

// Served for the console addresses. Its script asks the bridge while the page is still being
// parsed, so the text shows whether the bridge was there before the page's own scripts ran. The
// image address is one the server drops, which gives each load a failing part outside the main
// frame.
const QByteArray kOstmereStandIn =
    "<!doctype html><title>Console</title><body style='font-family:sans-serif;padding:24px'>"
    "<h2>Agent console</h2><p id=state>checking</p><img src='/broken.png' alt=''>"
    "<script>var b = window.halvorn; document.getElementById('state').textContent = "
    "(b && b.getAuth && b.getAuth()) ? 'Signed in with the session token' : 'No session token';</script></body>";

// Runs the page against a local server, with the pages laid out in a shown window. The handler
// counts console requests and can drop some of them.
class OstmereAgentPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip comes first, so neither the server nor the window is started on another
        // platform.
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X display (xvfb-run)";
        ASSERT_TRUE(pages.listen());
        window.resize(720, 560);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // GoogleTest calls this also after a skipped or failed SetUp, when the server may never have
    // listened.
    void TearDown() override { pages.close(); }

    // The origin is the local server in each case and only the domain changes, so a test can pair
    // a page's address with a domain that does not cover it.
    ProviderContainer scopeFor(const QString& domain) const
    {
        return ProviderContainer({agentConsoleSiteProvider.overrideWithValue(AgentConsoleSite{pages.origin(), domain})});
    }
    // The quotes in the token show that it reaches the script unchanged; pasted in unescaped, they
    // would end the string early. The window is the page's parent but outlives the test's local
    // scope, so the tests delete their pages before that scope ends.
    OstmereAgentPage* open(ProviderContainer& scope, const QString& consoleId = QStringLiteral("oa_7"))
    {
        auto* page = new OstmereAgentPage(scope, consoleId, QStringLiteral("tok-\"1\""), &window);
        window.layout()->addWidget(page);
        return page;
    }
    // The engine's own view inside the page's web view.
    static QWebEngineView* engine(OstmereAgentPage* page)
    {
        // Null while the failure view stands in for the web view. bridgeSeen answers "no view"
        // then, but loadUrl needs a real view.
        return page->webView() ? page->webView()->findChild<QWebEngineView*>() : nullptr;
    }
    // What the page in the view reads through the bridge once it has loaded.
    static QString bridgeSeen(QWebEngineView* view)
    {
        if (!view) return QStringLiteral("no view");
        std::optional<QString> seen;
        // The answer comes back through the event loop, so the call is followed by a wait. "none"
        // means there is no bridge object at all; otherwise the two functions' answers are joined
        // by "|", with "-" for a function that is missing.
        view->page()->runJavaScript(
            "(function(){var b = window.halvorn; if (!b) return 'none';"
            " return (b.getAuth ? b.getAuth() : '-') + '|' + (b.get_auth ? b.get_auth() : '-');})()",
            [&](const QVariant& v) { seen = v.toString(); });
        spinUntil([&] { return seen.has_value(); }, 20'000);
        return seen.value_or(QStringLiteral("no answer"));
    }
    static bool loaded(OstmereAgentPage* page)
    {
        // The web view is checked first, since a failed load takes it away. The long limit leaves
        // time for the engine to start.
        return spinUntil([&] { return page->webView() && page->progress() >= 1.0; }, 60'000);
    }
    // The end of this load only: the end of the one before may still be on its way once the
    // progress is full. A load that replaces one still running starts no load of its own, and
    // one redirected ends at another address.
    static bool loadUrl(QWebEngineView* view, const QUrl& url)
    {
        // An end counts if this load's start was seen or if the end carries this address. For
        // "/away" the start names "/away" and the end names "/elsewhere", so the start decides; a
        // load without a start of its own is known by its address. A late end of the load before
        // fits neither and is passed over.
        bool started = false, done = false;
        // Context of the connection: when it goes out of scope the lambda is disconnected, so
        // later signals cannot reach the locals it captured.
        QObject listening;
        QObject::connect(view->page(), &QWebEnginePage::loadingChanged, &listening, [&](const QWebEngineLoadingInfo& info) {
            if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
                started = started || info.url() == url;
            } else {
                done = done || started || info.url() == url;
            }
        });
        view->load(url);
        return spinUntil([&] { return done; }, 60'000);
    }
    QUrl at(const QString& host, const QString& path) const
    {
        return QUrl(QStringLiteral("http://%1:%2%3").arg(host).arg(pages.port()).arg(path));
    }

    // Declared before the server, so they outlive it and its handler, which uses them. The window
    // is declared last and is destroyed first, with any page still in it.
    std::atomic<int> consoleRequests{0};
    std::atomic<int> consoleDrops{0};
    HttpServer pages{[this](HttpRequest request) -> Task<HttpResponse> {
        if (request.path.startsWith("/ostmere/agents/")) {
            // Dropped requests are counted too, so one failure followed by one good retry gives 2.
            ++consoleRequests;
            if (consoleDrops > 0) {
                --consoleDrops;
                co_return HttpResponse::dropped();
            }
            co_return HttpResponse::text(200, kOstmereStandIn, "text/html; charset=utf-8");
        }
        if (request.path == "/broken.png") co_return HttpResponse::dropped();
        if (request.path == "/away") {
            HttpResponse moved = HttpResponse::empty(302);
            moved.headers.set("Location", QStringLiteral("http://localhost:%1/elsewhere").arg(pages.port()).toUtf8());
            co_return moved;
        }
        co_return HttpResponse::text(200, "<!doctype html><title>Elsewhere</title><p>Another site", "text/html; charset=utf-8");
    }};
    QWidget window;
};

TEST_F(OstmereAgentPageTest, OnlyTheConsoleDomainAndItsSubdomainsReadTheToken)
{
    ProviderContainer scope = scopeFor(QStringLiteral("127.0.0.1"));
    // The space and the slash in the id have to stay inside one path segment, as "%20" and "%2F";
    // a bare slash would make it two.
    OstmereAgentPage* page = open(scope, QStringLiteral("oa 7/x"));
    EXPECT_EQ(page->consoleUrl().toString(QUrl::FullyEncoded), pages.origin() + "/ostmere/agents/oa%207%2Fx");
    ASSERT_TRUE(loaded(page));
    EXPECT_FALSE(page->failed()) << "a failed image is no failure of the page";
    EXPECT_EQ(bridgeSeen(engine(page)), "tok-\"1\"|tok-\"1\"");
    EXPECT_FALSE(page->findChild<QWidget*>("ostmere-progress")->isVisible()) << "no line once loaded";
    const QString screens = qEnvironmentVariable("HALVORN_SCREENS_DIR");
    if (!screens.isEmpty()) {
        QDir().mkpath(screens);
        spinUntil([] { return false; }, 500);
        window.screen()->grabWindow(window.winId()).save(screens + "/agent-console.png");
    }

    // Another host, reached directly or through the console domain's redirect, reads nothing.
    ASSERT_TRUE(loadUrl(engine(page), at("localhost", "/elsewhere")));
    EXPECT_EQ(bridgeSeen(engine(page)), "none");
    // The request begins on the console domain and ends outside it. The token must follow the
    // address the page ends at, not the one that was asked for.
    ASSERT_TRUE(loadUrl(engine(page), at("127.0.0.1", "/away")));
    EXPECT_EQ(engine(page)->url().host(), "localhost");
    EXPECT_EQ(bridgeSeen(engine(page)), "none");
    delete page;

    // A configured console domain and what a page on localhost then reads through the bridge.
    struct Case {
        const char* domain;
        const char* seen;
    };
    // "localhost" ends with "calhost" but is no subdomain of it.
    for (const Case& c : {Case{"localhost", "tok-\"1\"|tok-\"1\""}, Case{"calhost", "none"}, Case{"LocalHost", "tok-\"1\"|tok-\"1\""}}) {
        ProviderContainer other = scopeFor(QString::fromLatin1(c.domain));
        OstmereAgentPage* p = open(other);
        ASSERT_TRUE(loaded(p)) << c.domain;
        // Loads the localhost address itself, because the page opened at the server's origin,
        // which none of these domains covers. "LocalHost" gets the token as well, so the case of
        // the letters does not matter.
        ASSERT_TRUE(loadUrl(engine(p), at("localhost", "/ostmere/agents/oa_7"))) << c.domain;
        EXPECT_EQ(bridgeSeen(engine(p)), c.seen) << c.domain;
        delete p;
    }
}

TEST_F(OstmereAgentPageTest, AMainFrameErrorShowsTheFailureViewAndRetryLoadsTheConsoleAgain)
{
    // Set before the page opens, since opening starts the load. The count falls back to 0 with the
    // first request, so the retry is answered.
    consoleDrops = 1;
    ProviderContainer scope = scopeFor(QStringLiteral("127.0.0.1"));
    OstmereAgentPage* page = open(scope);
    ASSERT_TRUE(spinUntil([&] { return page->failed() && page->findChild<QWidget*>("ostmere-failure"); }, 60'000));
    EXPECT_EQ(page->webView(), nullptr) << "the failure view replaces the web view";
    EXPECT_EQ(consoleRequests, 1);

    auto* retry = page->findChild<AppButton*>("ostmere-retry");
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    // The click resets the failure and the progress at once. With the progress back at 0, loaded()
    // below can only pass on the new load.
    EXPECT_FALSE(page->failed());
    EXPECT_EQ(page->progress(), 0.0);
    ASSERT_TRUE(loaded(page));
    EXPECT_EQ(consoleRequests, 2);
    EXPECT_EQ(engine(page)->url(), page->consoleUrl());
    EXPECT_EQ(bridgeSeen(engine(page)), "tok-\"1\"|tok-\"1\"");
    delete page;
}

TEST_F(OstmereAgentPageTest, OneCreationFailureRecoversOnlyTheNewestOpenPage)
{
    // The guard is one instance for the whole process, so sizes are compared with the count at the
    // start and not with fixed numbers.
    const std::size_t before = WebViewCreationGuard::instance().size();
    ProviderContainer scope = scopeFor(QStringLiteral("127.0.0.1"));
    OstmereAgentPage* older = open(scope);
    OstmereAgentPage* newer = open(scope);
    ASSERT_EQ(WebViewCreationGuard::instance().size(), before + 2);

    EXPECT_FALSE(WebViewCreationGuard::instance().maybeRecover("TypeError: null is not an object"));
    const QString cast = "java.lang.ClassCastException: WebSettingsWrapper cannot be cast to ContentSettingsAdapter";
    EXPECT_TRUE(isWebViewSettingsCastFailure(cast));
    // Naming one of the two classes is not enough for a match.
    EXPECT_FALSE(isWebViewSettingsCastFailure("WebSettingsWrapper cannot be cast to something"));
    // True means a page was found and its recovery is on the way. The page changes only once the
    // event loop runs, so it is still unfailed on the next line and the wait follows.
    ASSERT_TRUE(WebViewCreationGuard::instance().maybeRecover(cast));
    EXPECT_FALSE(newer->failed()) << "after the current event";
    ASSERT_TRUE(spinUntil([&] { return newer->failed(); }));
    EXPECT_FALSE(older->failed());
    EXPECT_EQ(WebViewCreationGuard::instance().size(), before + 1) << "the recovered page is no longer registered";

    delete newer;
    delete older;
    // The newer page already left the guard when it recovered, so deleting it takes nothing off a
    // second time: only the older one's entry goes, from before + 1 to before.
    EXPECT_EQ(WebViewCreationGuard::instance().size(), before);
    EXPECT_FALSE(WebViewCreationGuard::instance().maybeRecover(cast)) << "no page left";
}

} // namespace
