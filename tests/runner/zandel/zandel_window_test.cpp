// The mini-app windows on the real web engine, opened through their channel as the app opens
// them: pages over HTTPS on loopback under test host names, the access cookie, what leaves the
// window's host, new windows, downloads, the microphone question, Escape, and the drawn title bar
// in both themes. With HALVORN_SCREENS_DIR set the windows are saved as pictures.
#include "runner/web_engine/zandel/zandel_window.h"
#include "runner/web_engine/zandel/zandel_windows.h"

#include "platform/channels/binary_messenger.h"
#include "platform/channels/channel_names.h"
#include "tests/support/fake_service/tls_test_server.h"
#include "tests/support/png_bytes.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace {

using testsupport::spinUntil;

// Opens real ZandelWindow objects through a pair of linked channel ends and watches what they
// load, draw and report. A test's open() goes from the app end to the handler on the runner end,
// which passes it to windows; messages coming back are stored in events, where actions() and
// lastReport() look them up. A TLS server on loopback answers for the test host names by path and
// keeps its requests, so a test can also show that a page was never fetched. The environment must
// be set before the first window starts the engine. Results arrive asynchronously and are polled
// with time limits.
const QByteArray kNotesPage = R"html(<!doctype html><html><head><title>Notes page</title>
<link rel="icon" href="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAFklEQVR4nGPQy59KEmIY1TCqYfhqAABHfDIQ5AC4PQAAAABJRU5ErkJggg=="></head>
<body style="margin:0;background:#f4efe6;font:16px sans-serif"><h1 style="margin:24px">Meeting notes</h1>
<p style="margin:24px">A mini app on its own host.</p></body></html>)html";

class ZandelWindowTest : public ::testing::Test {
public:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X display (xvfb-run)";
        // Downloads go below the temporary folder, so this keeps them inside the test's own
        // directory, where the download test looks for them.
        qputenv("TMPDIR", tmp.path().toUtf8());
        // Read when the engine starts, with the first window: the test host names resolve to
        // loopback and the loopback server's throwaway certificate is taken.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --ignore-certificate-errors --use-fake-device-for-media-stream "
                                              "--host-resolver-rules=\"MAP *.test 127.0.0.1\"");
        ZandelWindow::appDomain() = QStringLiteral("apps.test");
        tls.handle([this](const testsupport::TlsRequest& r) {
            // The page starts its download by itself on load, from a blob made in script, with a
            // name that holds characters the cleaning removes.
            if (r.target.startsWith("/download")) {
                return testsupport::TlsReply::html(R"html(<!doctype html><title>Download</title><script>
                  function go() { const a = document.createElement('a');
                    a.href = URL.createObjectURL(new Blob(['blob bytes'], {type: 'application/pdf'}));
                    a.download = 'report:final?.pdf'; document.body.appendChild(a); a.click(); }
                </script><body onload="go()"></body>)html");
            }
            // Two frames on purpose: one on a sibling host under the app domain, one on the domain
            // itself.
            if (r.target.startsWith("/framed"))
                return testsupport::TlsReply::html(QStringLiteral(
                    "<!doctype html><title>Framed</title><body><iframe src=\"https://frame.apps.test:%1/inner\"></iframe>"
                    "<iframe src=\"https://apps.test:%1/inner\"></iframe></body>").arg(port).toUtf8());
            if (r.target.startsWith("/inner")) return testsupport::TlsReply::html("<!doctype html><title>Inner</title><p>inner</p>");
            // Must be tested before "/mic", which is a prefix of this path and would answer with
            // the wrong page. The frame asks as soon as it loads and posts the outcome to its
            // parent.
            if (r.target.startsWith("/micframe"))
                return testsupport::TlsReply::html("<!doctype html><title>Mic frame</title><script>"
                                                   "navigator.mediaDevices.getUserMedia({audio: true}).then("
                                                   " () => parent.postMessage('frame yes', '*'), () => parent.postMessage('frame no', '*'));"
                                                   "</script>");
            // The two links are stacked blocks 200 high with no body margin, so a click at y 100
            // hits the first and one at y 300 the second.
            if (r.target.startsWith("/links"))
                return testsupport::TlsReply::html(QStringLiteral(
                    "<!doctype html><title>Links</title><body style=\"margin:0\">"
                    "<a id=\"away\" href=\"https://other.test:%1/away\" style=\"display:block;height:200px;background:#ddd\">away</a>"
                    "<a id=\"popup\" target=\"_blank\" href=\"https://other.test:%1/popup\" "
                    "style=\"display:block;height:200px;background:#bbb\">popup</a></body>").arg(port).toUtf8());
            // Outcomes are written into the document title, the one thing loaded() polls. The
            // message listener does the same with what a frame posts.
            if (r.target.startsWith("/mic"))
                return testsupport::TlsReply::html("<!doctype html><title>Mic</title><script>window.ask = () =>"
                                                   " navigator.mediaDevices.getUserMedia({audio: true}).then(() => document.title = 'yes',"
                                                   " () => document.title = 'no');"
                                                   " window.camera = () => navigator.mediaDevices.getUserMedia({video: true}).then("
                                                   " () => document.title = 'camera on', () => document.title = 'camera refused');"
                                                   " addEventListener('message', (e) => document.title = e.data);</script>");
            return testsupport::TlsReply::html(kNotesPage);
        });
        // The handler above reads port when a request comes in, not when it is installed, so
        // setting it here is early enough for the pages that embed it.
        port = QUrl(tls.url("/")).port();
        served.setMethodCallHandler([this](MethodCall call) -> Task<MethodReply> { co_return windows.handle(call); });
        app.setMethodCallHandler([this](MethodCall call) -> Task<MethodReply> {
            // Stored in order of arrival. Arguments that are not a map become an empty one.
            events.push_back({call.method, call.arguments.toMap()});
            co_return MethodResult::success();
        });
    }
    void TearDown() override
    {
        // Both handlers capture this. Clearing them first keeps a late message from reaching
        // members that are already being destroyed.
        served.setMethodCallHandler(nullptr);
        app.setMethodCallHandler(nullptr);
    }

    QString address(const QString& host, const QString& path = "/") const
    {
        // The port is part of every address, as all the test hosts are served by the one loopback
        // server.
        return QStringLiteral("https://%1:%2%3").arg(host).arg(port).arg(path);
    }
    void open(QVariantMap args)
    {
        // Runs the call to its reply, which is why tests can look up the window right after
        // open().
        testsupport::runTask(MethodChannel(&link.app(), ChannelNames::zandel).invokeMethod("open", args));
    }
    ZandelWindow* window(const QString& host)
    {
        return dynamic_cast<ZandelWindow*>(windows.manager().window(host));
    }
    bool loaded(ZandelWindow* w, const QString& title)
    {
        // Compares the current title, so it returns at once if the title already matches. A test
        // that expects the same title twice has to change it in between.
        return spinUntil([&] { return w && w->view() && w->view()->page()->title() == title; }, 30'000);
    }
    std::vector<QVariantMap> actions(const QString& action) const
    {
        // Counts from the start of the test, so callers compare against a growing total and take
        // back() for the newest.
        std::vector<QVariantMap> found;
        for (const auto& [method, args] : events)
            if (method == "onAction" && args.value("action") == action) found.push_back(args);
        return found;
    }
    QVariantMap lastReport() const
    {
        // Searches from the newest event backwards; without a report the result is an empty map.
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->first == "onWindows") return it->second;
        return {};
    }
    void runScript(ZandelWindow* w, const QString& script)
    {
        bool done = false;
        // The callback comes once the script has been evaluated. Promises and navigations it set
        // off may still be running, so callers go on to wait for a title or an event.
        w->view()->page()->runJavaScript(script, [&done](const QVariant&) { done = true; });
        spinUntil([&] { return done; }, 10'000);
    }
    void saveScreen(QWidget* w, const QString& name)
    {
        const QString screens = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (screens.isEmpty()) return;
        // A condition that is never true makes this a plain 400 ms run of the event loop, giving
        // the page time to paint.
        spinUntil([] { return false; }, 400);
        QDir().mkpath(screens);
        w->grab().save(screens + "/" + name + ".png");
    }

    testsupport::TempDir tmp;
    testsupport::TlsTestServer tls{{QStringLiteral("notes.apps.test"), QStringLiteral("other.test"), QStringLiteral("frame.apps.test"),
                                    QStringLiteral("apps.test"), QStringLiteral("mic.apps.test")}};
    int port = 0;
    // Declared before windows and the two channels, which hold pointers to its ends, so that it is
    // destroyed after them.
    ChannelLink link;
    ZandelWindows windows{&link.runner()};
    MethodChannel served{&link.runner(), ChannelNames::zandel};
    MethodChannel app{&link.app(), ChannelNames::zandel};
    std::vector<std::pair<QString, QVariantMap>> events;

    // A square mark as the app sends it; the bar draws its silhouette in the bar's text colour.
    static QByteArray markPng()
    {
        return testsupport::solidPng(32, 32, Qt::black);
    }
};

TEST_F(ZandelWindowTest, AMiniAppOpensWithItsCookieKeepsToItsHostAndClosesOnEscape)
{
    open({{"url", address("notes.apps.test")}, {"title", "Meeting notes"}, {"token", "tok-123"}, {"reloadLabel", "Reload"},
          {"mark", markPng()}});
    ZandelWindow* w = window("notes.apps.test");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->size(), QSize(1024, 768));
    ASSERT_TRUE(loaded(w, "Notes page")) << "the page loaded";
    EXPECT_TRUE(spinUntil([&] { return w->title() == "Notes page"; }, 5'000)) << "the page's own title replaces the app's";
    EXPECT_FALSE(w->titleBar()->mark.isNull());
    ASSERT_TRUE(spinUntil([&] { return !w->titleBar()->favicon.isNull(); }, 10'000)) << "the page's icon replaces the mark";
    // The mark sent with open() is plain black, so the colour at the centre tells the page's icon
    // from it.
    EXPECT_EQ(w->titleBar()->favicon.pixelColor(w->titleBar()->favicon.width() / 2, w->titleBar()->favicon.height() / 2),
              QColor(0x2E, 0x6F, 0x95));
    EXPECT_EQ(w->titleBar()->reloadTip, "Reload");
    // open() above passed a label for reload and none for forward.
    EXPECT_EQ(w->titleBar()->forwardTip, QStringLiteral("转发")) << "an empty label keeps the built-in text";
    EXPECT_EQ(lastReport().value("hosts").toList(), QVariantList{"notes.apps.test"});
    EXPECT_EQ(lastReport().value("focused").toString(), "notes.apps.test");

    // The access cookie reaches pages under the app domain, not another host.
    bool withCookie = false;
    // The Host header carries the port, hence startsWith. One request with the cookie is enough
    // here.
    for (const testsupport::TlsRequest& r : tls.requests())
        if (r.headers.value("Host").startsWith("notes.apps.test") && r.headers.value("Cookie").contains("access_token=tok-123"))
            withCookie = true;
    EXPECT_TRUE(withCookie);
    saveScreen(w, "zandel-window-light");

    // Another host stays out; a new window, even on the own host, is the app's to open.
    runScript(w, QStringLiteral("location.href = '%1'").arg(address("other.test", "/away")));
    ASSERT_TRUE(spinUntil([&] { return !actions("openExternal").empty(); }, 10'000));
    EXPECT_EQ(actions("openExternal").back().value("url").toString(), address("other.test", "/away"));
    runScript(w, QStringLiteral("window.open('%1')").arg(address("notes.apps.test", "/popup")));
    // The second entry is the new window; the first came from the navigation just before.
    ASSERT_TRUE(spinUntil([&] { return actions("openExternal").size() == 2; }, 10'000));
    EXPECT_EQ(actions("openExternal").back().value("url").toString(), address("notes.apps.test", "/popup"));
    EXPECT_EQ(QApplication::topLevelWidgets().count(w), 1);
    for (const testsupport::TlsRequest& r : tls.requests())
        EXPECT_FALSE(r.headers.value("Host").startsWith("other.test")) << "the foreign page was never asked for";

    // Forward sends the page's address.
    w->sendForward();
    ASSERT_TRUE(spinUntil([&] { return !actions("forward").empty(); }, 5'000));
    // Still the first address, since the page's attempt to leave for the other host did not move
    // the window.
    EXPECT_EQ(actions("forward").back().value("url").toString(), address("notes.apps.test"));

    // Escape in the page closes the window, and the manager says so.
    QWidget* page = w->view()->focusProxy() ? w->view()->focusProxy() : w->view();
    // The web view takes its input in a child widget, its focus proxy, so the key is sent there;
    // the view itself is the fallback.
    page->setFocus();
    QTest::keyClick(page, Qt::Key_Escape);
    // The window may be deleted from here on, so w is not used again.
    ASSERT_TRUE(spinUntil([&] { return windows.manager().hosts().isEmpty(); }, 10'000));
    // The report travels over the channel, a queued hop behind the manager's own change.
    ASSERT_TRUE(spinUntil([&] { return lastReport().value("hosts").toList().isEmpty(); }, 10'000)) << "the manager reports no hosts";
    EXPECT_FALSE(lastReport().value("focused").isValid());
}

TEST_F(ZandelWindowTest, ABlobDownloadLandsUnderACleanNameAndTheDarkBarDrawsDark)
{
    open({{"url", address("notes.apps.test", "/download")}, {"dark", true}, {"canDiscuss", true}, {"mark", markPng()}});
    ZandelWindow* w = window("notes.apps.test");
    ASSERT_TRUE(w);
    // Waits for either outcome, so a failed download ends the wait at once and the next line names
    // it, instead of running into the 30 seconds.
    ASSERT_TRUE(spinUntil([&] { return !actions("download").empty() || !actions("downloadFailed").empty(); }, 30'000));
    ASSERT_FALSE(actions("download").empty()) << "the download failed";
    const QVariantMap d = actions("download").back();
    const QString path = d.value("path").toString();
    EXPECT_TRUE(path.startsWith(QDir(tmp.path()).filePath("Halvorn/zandel/"))) << path.toStdString();
    // Just the end is compared, as the name begins with a number that changes from run to run.
    EXPECT_TRUE(QFileInfo(path).fileName().endsWith("_reportfinal.pdf")) << path.toStdString();
    EXPECT_TRUE(d.value("url").toString().startsWith("blob:"));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "blob bytes");

    // The bar's colours on its rendered pixels, with discuss beside forward.
    const QImage bar = w->titleBar()->grab().toImage();
    // Row 2 lies above the title text and shows the bar's background. Row 39 is the last of the 40
    // and shows the line along its lower edge.
    EXPECT_EQ(bar.pixelColor(bar.width() / 2, 2), QColor(0x26, 0x26, 0x29));
    EXPECT_EQ(bar.pixelColor(bar.width() / 2, 39), QColor(0x37, 0x37, 0x3A));
    // A page without an icon keeps the mark beside its title.
    EXPECT_TRUE(spinUntil([&] { return w->title() == "Download"; }, 5'000));
    EXPECT_TRUE(w->titleBar()->favicon.isNull());
    EXPECT_FALSE(w->titleBar()->mark.isNull());
    saveScreen(w, "zandel-window-dark");
}

TEST_F(ZandelWindowTest, TheMicrophoneIsAskedByHostAndAYesHoldsOnlyThere)
{
    QStringList asked;
    bool answer = false;
    // microphoneQuestion() hands out a reference to one hook shared by the whole process, so the
    // original is kept and put back at the end of the test.
    const ZandelWindow::MicrophoneQuestion kept = ZandelWindow::microphoneQuestion();
    ZandelWindow::microphoneQuestion() = [&](QWidget*, const QString& question, const QString&, const QString&, const QString&) {
        asked << question;
        // Read when the question is put, so changing answer between steps changes the next reply.
        return answer;
    };
    open({{"url", address("notes.apps.test", "/mic")}, {"micLabels", QVariantMap{{"title", "\"{name}\" wants the microphone"}}}});
    ZandelWindow* w = window("notes.apps.test");
    ASSERT_TRUE(loaded(w, "Mic"));
    // The page gives itself a misleading title before asking. The question must still carry the
    // host in place of {name}.
    runScript(w, "document.title = 'Bank of Somewhere'; ask()");
    ASSERT_TRUE(loaded(w, "no"));
    ASSERT_EQ(asked, QStringList{"\"notes.apps.test\" wants the microphone"}) << "the host, not the page's title";
    answer = true;
    runScript(w, "ask()");
    ASSERT_TRUE(loaded(w, "yes"));
    // The title already reads "yes" from the step before. Without changing it first, the next wait
    // would pass before the request was answered.
    runScript(w, "document.title = 'again'; ask()");
    ASSERT_TRUE(loaded(w, "yes"));
    EXPECT_EQ(asked.size(), 2) << "asked again after a no, not after a yes";
    EXPECT_TRUE(w->microphoneAllowed(QUrl(address("notes.apps.test"))));
    runScript(w, "camera()");
    ASSERT_TRUE(loaded(w, "camera refused"));
    EXPECT_EQ(asked.size(), 2) << "the camera is refused without a question";

    // A frame of another host asks by its own name: the window's yes is not its yes.
    answer = false;
    // A frame from another origin may ask for the microphone only if the embedding page allows it,
    // hence the allow attribute. Without it the request would be refused with no question put.
    runScript(w, QStringLiteral("document.body.insertAdjacentHTML('beforeend', '<iframe allow=\"microphone\" "
                                "src=\"%1\"></iframe>')").arg(address("frame.apps.test", "/micframe")));
    ASSERT_TRUE(loaded(w, "frame no")) << w->view()->page()->title().toStdString();
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(asked.back(), "\"frame.apps.test\" wants the microphone");
    // The window's stored yes is looked up by origin, so it answers true for its own host while
    // refusing the frame's.
    EXPECT_FALSE(w->microphoneAllowed(QUrl(address("frame.apps.test"))));
    EXPECT_TRUE(w->microphoneAllowed(QUrl(address("notes.apps.test")))) << "the window's own yes stands";
    // Takes the frame's question off the list, leaving the window's own questions for the
    // comparison at the end.
    asked.removeLast();
    answer = true;

    // The same window sent to another host forgets the yes and asks there by that host's name.
    open({{"host", "notes.apps.test"}, {"url", address("mic.apps.test", "/mic")},
          {"micLabels", QVariantMap{{"title", "\"{name}\" wants the microphone"}}}});
    // The host argument picks the window and the url only its page, so the same object moves to
    // mic.apps.test while keeping the key notes.apps.test.
    ASSERT_EQ(window("notes.apps.test"), w);
    // Waits for the address first, so the checks below can't run against the page being left.
    ASSERT_TRUE(spinUntil([&] { return w->view()->url().host() == "mic.apps.test"; }, 30'000));
    ASSERT_TRUE(loaded(w, "Mic"));
    // Even the host that had the yes loses it once the window is sent elsewhere.
    EXPECT_FALSE(w->microphoneAllowed(QUrl(address("notes.apps.test"))));
    EXPECT_FALSE(w->microphoneAllowed(QUrl(address("mic.apps.test"))));
    runScript(w, "ask()");
    ASSERT_TRUE(loaded(w, "yes"));
    EXPECT_EQ(asked, (QStringList{"\"notes.apps.test\" wants the microphone", "\"notes.apps.test\" wants the microphone",
                                  "\"mic.apps.test\" wants the microphone"}));
    ZandelWindow::microphoneQuestion() = kept;
}

// The access cookie is the opened host's alone: frames of another host under the domain, and the
// domain itself, are loaded without it.
TEST_F(ZandelWindowTest, FramesOfOtherHostsUnderTheDomainGetNoCookie)
{
    open({{"url", address("notes.apps.test", "/framed")}, {"token", "tok-framed"}});
    ZandelWindow* w = window("notes.apps.test");
    ASSERT_TRUE(loaded(w, "Framed"));
    const auto requestsTo = [&](const QString& host) {
        QList<testsupport::TlsRequest> found;
        // Cuts the port off and compares the whole host: a search for "apps.test" within the
        // header would also match "frame.apps.test" and "notes.apps.test".
        for (const testsupport::TlsRequest& r : tls.requests())
            if (QString::fromUtf8(r.headers.value("Host")).section(u':', 0, 0) == host) found << r;
        return found;
    };
    // Both frames must have been requested, otherwise finding no cookie on their requests would
    // prove nothing.
    ASSERT_TRUE(spinUntil([&] { return !requestsTo("frame.apps.test").isEmpty() && !requestsTo("apps.test").isEmpty(); }, 20'000))
        << "the frames were not loaded";
    ASSERT_FALSE(requestsTo("notes.apps.test").isEmpty());
    // The very first request is checked, so the cookie has to be in place before the page starts
    // to load.
    EXPECT_TRUE(requestsTo("notes.apps.test").first().headers.value("Cookie").contains("access_token=tok-framed"));
    for (const QString host : {QStringLiteral("frame.apps.test"), QStringLiteral("apps.test")})
        for (const testsupport::TlsRequest& r : requestsTo(host))
            EXPECT_FALSE(r.headers.value("Cookie").contains("access_token")) << host.toStdString() << " " << r.target.toStdString();
}

// What the page opens away from its host reaches the app saying whether the user asked for it:
// a script on its own no, a real click on a link (in place or a new window) yes.
TEST_F(ZandelWindowTest, WhatThePageOpensSaysWhetherTheUserAskedForIt)
{
    open({{"url", address("notes.apps.test", "/links")}});
    ZandelWindow* w = window("notes.apps.test");
    ASSERT_TRUE(loaded(w, "Links"));
    // The clicks further down need a window that is really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    runScript(w, QStringLiteral("location.href = '%1'").arg(address("other.test", "/script")));
    runScript(w, QStringLiteral("window.open('%1')").arg(address("other.test", "/script-popup")));
    ASSERT_TRUE(spinUntil([&] { return actions("openExternal").size() == 2; }, 10'000));
    for (const QVariantMap& a : actions("openExternal")) {
        // Checked apart from the value, because an absent entry would also read as false.
        EXPECT_TRUE(a.contains("userGesture"));
        EXPECT_FALSE(a.value("userGesture").toBool()) << a.value("url").toString().toStdString();
    }

    QWidget* page = w->view()->focusProxy() ? w->view()->focusProxy() : w->view();
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(100, 100));
    // Exactly one more than after the two script attempts, so a click is reported once.
    ASSERT_TRUE(spinUntil([&] { return actions("openExternal").size() == 3; }, 10'000));
    EXPECT_EQ(actions("openExternal").back().value("url").toString(), address("other.test", "/away"));
    EXPECT_TRUE(actions("openExternal").back().value("userGesture").toBool());
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(100, 300));
    ASSERT_TRUE(spinUntil([&] { return actions("openExternal").size() == 4; }, 10'000));
    EXPECT_EQ(actions("openExternal").back().value("url").toString(), address("other.test", "/popup"));
    EXPECT_TRUE(actions("openExternal").back().value("userGesture").toBool());
    for (const testsupport::TlsRequest& r : tls.requests())
        EXPECT_FALSE(r.headers.value("Host").startsWith("other.test")) << "the foreign page was never asked for";
}

// The bar is laid out in the window's own units and drawn at its screen's scale: 40 high, with
// 36-wide buttons 8 from the edge at 1, and 60, 54 and 12 device pixels at 1.5, measured on the
// rendered bar with the reload button lit under the pointer. The 1.5 screen is a child run of
// this test with Qt's scale factor set.
TEST_F(ZandelWindowTest, TheTitleBarIsDrawnAtTheScreensScale)
{
    const bool child = qEnvironmentVariableIsSet("HALVORN_ZANDEL_SCALED_CHILD");
    const double scale = child ? 1.5 : 1.0;
    open({{"url", address("notes.apps.test")}, {"title", "Meeting notes"}});
    ZandelWindow* w = window("notes.apps.test");
    ASSERT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // Confirms that the scale factor took effect; the measurements below are meaningless at any
    // other scale.
    ASSERT_DOUBLE_EQ(w->devicePixelRatioF(), scale);
    // Inside the screen at either scale, so the pointer can reach the buttons.
    w->setGeometry(0, 0, 800, 560);
    ZandelTitleBar* bar = w->titleBar();
    ASSERT_TRUE(spinUntil([&] { return bar->width() == 800; }, 5'000));
    // Widget geometry is in the window's own units, so this is 40 at both scales, unlike the pixel
    // sizes measured below.
    EXPECT_EQ(w->view()->geometry().top(), 40);
    // The centre of the reload button: 800 - 8 - 18 = 774, half of its 36 in from its right edge.
    QTest::mouseMove(bar, QPoint(bar->width() - 8 - 18, 20));
    // The tip shows that the bar has noticed the pointer. Grabbing sooner could catch the button
    // unlit, with nothing to measure.
    ASSERT_TRUE(spinUntil([&] { return bar->shownTip() == bar->reloadTip; }, 5'000));
    const QImage drawn = bar->grab().toImage();
    const int row = drawn.height() / 2;
    // A sample of bare bar, well left of the centred title: x 200 of 800 at scale 1, x 300 of 1200
    // at 1.5. It is taken on the row that is scanned, so any difference from it marks the button.
    const QColor plain = drawn.pixelColor(drawn.width() / 2 - 200 * scale, row);
    // Scans from the right edge to the first pixel that differs, then on to the left until the
    // bare bar returns. At scale 1 last is 791 and first 756, giving 36 wide and 799 - 791 = 8 of
    // margin. At 1.5 they are 1187 and 1134, giving 54 and 12. The > 0 bounds end both scans even
    // if nothing is lit.
    int last = drawn.width() - 1;
    while (last > 0 && drawn.pixelColor(last, row) == plain) --last;
    int first = last;
    while (first > 0 && drawn.pixelColor(first - 1, row) != plain) --first;
    EXPECT_EQ(drawn.height(), qRound(40 * scale)) << "the bar";
    EXPECT_EQ(last - first + 1, qRound(36 * scale)) << "the lit button";
    EXPECT_EQ(drawn.width() - 1 - last, qRound(8 * scale)) << "the margin";
    // The child ends here; going on would have it start a child of its own, and so on without end.
    if (child) return;

    QProcess scaled;
    // Starts from the current environment so that the child finds the same X display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_SCALE_FACTOR", "1.5");
    env.insert("HALVORN_ZANDEL_SCALED_CHILD", "1");
    scaled.setProcessEnvironment(env);
    // Merged so that the failure texts below show what the child wrote to either stream.
    scaled.setProcessChannelMode(QProcess::MergedChannels);
    scaled.start(QCoreApplication::applicationFilePath(),
                 {"--gtest_filter=ZandelWindowTest.TheTitleBarIsDrawnAtTheScreensScale", "--gtest_brief=1"});
    ASSERT_TRUE(scaled.waitForFinished(120'000));
    const QByteArray said = scaled.readAll();
    EXPECT_EQ(scaled.exitCode(), 0) << said.right(3000).toStdString();
    // The exit code is also 0 when the test was skipped or the filter matched nothing. The summary
    // line shows that the one test really ran and passed.
    EXPECT_TRUE(said.contains("[  PASSED  ] 1 test.")) << said.right(3000).toStdString();
}

} // namespace
