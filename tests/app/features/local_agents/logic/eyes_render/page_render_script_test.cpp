// The render script in a real browser page on a loopback fixture: the renderer asks the runner's
// mini browser channel, which a stand-in answers by loading the page in a Qt WebEngine page,
// running the script and reading what it leaves for a host that polls.
#include "app/core/platform_channels/native_channel.h"
#include "app/features/local_agents/logic/eyes/mini_browser_doors.h"
#include "app/features/local_agents/logic/eyes/page_render_script.h"
#include "platform/async/completer.h"
#include "platform/channels/binary_messenger.h"
#include "platform/http_server/http_server.h"
#include "tests/support/run_task.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The runner's render call: load, run the script, poll window.__halvornEyes, answer.
class RenderStandInBrowser {
public:
    // Serves the mini browser channel on the runner side, then makes the app side of the link the
    // current messenger, so a renderer created later finds it without being handed anything.
    RenderStandInBrowser()
    {
        served.setMethodCallHandler([this](MethodCall call) -> Task<MethodReply> {
            ++calls;
            const QString url = ChannelArgs::text(call.arguments, QStringLiteral("url"));
            const QString script = ChannelArgs::text(call.arguments, QStringLiteral("script"));
            Completer<QVariantMap> done;
            // Owned by the pages object, and the timer by the page, so neither needs deleting when
            // a call ends.
            auto* page = new QWebEnginePage(&pages);
            // A hidden page's timers are throttled to about one a second; the mini browser's
            // page counts as shown.
            page->setVisible(true);
            auto* poll = new QTimer(page);
            QObject::connect(page, &QWebEnginePage::loadFinished, page, [page, poll, script, done](bool ok) mutable {
                if (!ok) {
                    // An empty map stands for a failed load; the handler turns it into the
                    // NAV_FAILED error once it resumes.
                    done.complete(QVariantMap{});
                    return;
                }
                // Runs in the page's own script world, so the fixture's scripts can see the
                // __halvornEyesRunning flag they wait for. The result is not returned here but
                // picked up by the poll.
                page->runJavaScript(script);
                poll->setInterval(50);
                QObject::connect(poll, &QTimer::timeout, page, [page, poll, done]() mutable {
                    page->runJavaScript(QStringLiteral("window.__halvornEyes"), [page, poll, done](const QVariant& v) mutable {
                        // Until the script has left its string the value has another type, and
                        // polling goes on. Answers arrive asynchronously, so several may be on
                        // their way when the first string comes; the stopped timer makes the later
                        // ones do nothing, and done is completed once.
                        if (v.typeId() != QMetaType::QString || !poll->isActive()) return;
                        poll->stop();
                        done.complete(QVariantMap{{"html", v.toString()}, {"finalUrl", page->url().toString()}});
                    });
                });
                poll->start();
            });
            page->load(QUrl(url));
            // The handler is suspended here while the event loop loads the page and runs the
            // timer.
            const QVariantMap answer = co_await done.future();
            if (answer.isEmpty()) co_return MethodResult::error("NAV_FAILED", "could not open");
            co_return MethodResult::success(answer);
        });
        setRunnerMessenger(&link.app());
    }
    // The app is cut off from the link before the handler goes, so a render started afterwards
    // finds no messenger instead of a channel that nobody serves.
    ~RenderStandInBrowser()
    {
        setRunnerMessenger(nullptr);
        served.setMethodCallHandler(nullptr);
    }
    // The browser pages die with the stand-in, before the browser profile does.
    QObject pages;
    // Declared before served, which keeps a pointer to its runner side and must be destroyed
    // first.
    ChannelLink link;
    MethodChannel served{&link.runner(), NativeChannelNames::miniBrowser};
    int calls = 0;
};

// A page that grows when it is scrolled, with the elements the script must tidy.
const QByteArray kRenderFixturePage = R"html(<!doctype html><html><head><title>Fixture</title>
<style>body { margin: 0 } .tall { height: 3000px }</style>
<script>var secret = "inline code";</script></head>
<body><h1>Rendered article</h1><div class="tall">top</div>
<svg width="10" height="10"><circle r="4"></circle></svg><canvas id="c"></canvas>
<noscript>enable scripts</noscript><template><p>inert</p></template>
<script>
// Counted from the render script's start: grows between its first pass (450 ms) and its second
// (900 ms), so a second pass follows, and writes once more before that one ends (1350 ms).
var waitForRender = setInterval(function () {
  if (!window.__halvornEyesRunning) return;
  clearInterval(waitForRender);
  setTimeout(function () {
    var p = document.createElement('p');
    p.textContent = 'grown between the passes';
    p.style.height = '3000px';
    document.body.appendChild(p);
  }, 675);
  setTimeout(function () {
    document.body.insertAdjacentHTML('beforeend', '<p>written during the second pass</p>');
  }, 1100);
}, 5);
document.body.insertAdjacentHTML('beforeend', '<p id="late">written by a script</p>');
</script></body></html>)html";

// A page whose height holds: the script stops after the first pass, before the late line.
const QByteArray kRenderStillPage = R"html(<!doctype html><html><body><p>still</p>
<script>
var waitForRender = setInterval(function () {
  if (!window.__halvornEyesRunning) return;
  clearInterval(waitForRender);
  setTimeout(function () { document.body.insertAdjacentHTML('beforeend', '<p>too late</p>'); }, 1300);
}, 5);
</script>
</body></html>)html";

class PageRenderScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so no browser page is created
        // on other platforms.
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X display (xvfb-run)";
        // Before the browser starts: the script's 450 ms passes must not be stretched.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") +
                                                  " --disable-background-timer-throttling --disable-renderer-backgrounding");
        ASSERT_TRUE(pages.listen());
    }
    // Held by pointer so that a test can take the browser away halfway through.
    std::unique_ptr<RenderStandInBrowser> browser = std::make_unique<RenderStandInBrowser>();
    HttpServer pages{[](HttpRequest request) -> Task<HttpResponse> {
        if (request.path == "/still") co_return HttpResponse::text(200, kRenderStillPage, "text/html; charset=utf-8");
        if (request.path == "/big") {
            QByteArray body = "<!doctype html><html><body><p>";
            // 3'100'000 characters lie past the three million limit even before the tags are
            // counted.
            body += QByteArray(3'100'000, 'x');
            body += "</p></body></html>";
            co_return HttpResponse::text(200, body, "text/html; charset=utf-8");
        }
        co_return HttpResponse::text(200, kRenderFixturePage, "text/html; charset=utf-8");
    }};
};

} // namespace

// Follows one render of the growing page through both passes, then one of the still page. The
// strings looked for also occur in the fixture's script source; they prove real elements because
// script text is emptied, which the later checks confirm.
TEST_F(PageRenderScriptTest, ScrollsTidiesAndDeliversTheRenderedPage)
{
    MiniBrowserPageRenderer renderer;
    const QUrl address(pages.origin() + QStringLiteral("/article"));
    const RenderOutcome outcome = testsupport::runTask(renderer.render(address), 60'000);
    const auto* page = std::get_if<RenderSuccess>(&outcome);
    ASSERT_TRUE(page) << "the render did not succeed";
    EXPECT_EQ(page->finalUri, address);
    const QString& html = page->html;
    // The fixture begins with a doctype, and what is delivered begins at the html element.
    EXPECT_TRUE(html.startsWith("<html><head>")) << html.left(80).toStdString();
    EXPECT_TRUE(html.endsWith("</html>"));
    EXPECT_TRUE(html.contains("Rendered article"));
    EXPECT_TRUE(html.contains("written by a script")) << "the page's own scripts ran";
    EXPECT_TRUE(html.contains("grown between the passes"));
    EXPECT_TRUE(html.contains("written during the second pass")) << "a page that grew gets a second pass";
    EXPECT_TRUE(html.contains("<style></style>")) << "style kept, its text emptied";
    // This text stood inside a script tag. The tag itself stays, as an empty pair.
    EXPECT_FALSE(html.contains("inline code"));
    EXPECT_TRUE(html.contains("<script></script>"));
    EXPECT_TRUE(html.contains("<noscript></noscript>"));
    EXPECT_FALSE(html.contains("<svg")) << "svg removed";
    EXPECT_FALSE(html.contains("<canvas")) << "canvas removed";

    // The still page writes its line at 1300 ms. A second pass would end at 1350 ms and pick it
    // up, so its absence shows that the script stopped after one.
    const RenderOutcome still = testsupport::runTask(renderer.render(QUrl(pages.origin() + QStringLiteral("/still"))), 60'000);
    ASSERT_TRUE(std::holds_alternative<RenderSuccess>(still));
    EXPECT_TRUE(std::get<RenderSuccess>(still).html.contains("still"));
    EXPECT_FALSE(std::get<RenderSuccess>(still).html.contains("too late")) << "an unchanged height ends after one pass";
    // One channel call for each render, so nothing was retried.
    EXPECT_EQ(browser->calls, 2);
}

TEST_F(PageRenderScriptTest, TheHtmlIsCutAtThreeMillionCharactersAndMissingBrowsersAreUnavailable)
{
    MiniBrowserPageRenderer renderer;
    const RenderOutcome big = testsupport::runTask(renderer.render(QUrl(pages.origin() + QStringLiteral("/big"))), 60'000);
    const auto* page = std::get_if<RenderSuccess>(&big);
    ASSERT_TRUE(page);
    // An uncut document would exceed 3'100'000 characters, so equality means that the limit took
    // effect.
    EXPECT_EQ(page->html.size(), kPageRenderMaxChars);
    // The served page has no head element; the browser's parser adds it, so this is the rendered
    // document and not the source.
    EXPECT_TRUE(page->html.startsWith("<html><head></head><body><p>xxx"));

    // The destructor clears the runner messenger. The same renderer must notice this on its next
    // call and answer unavailable, which is a different outcome from a failed render.
    browser.reset();
    const RenderOutcome none = testsupport::runTask(renderer.render(QUrl(pages.origin() + QStringLiteral("/article"))));
    EXPECT_TRUE(std::holds_alternative<RenderUnavailable>(none));
}
