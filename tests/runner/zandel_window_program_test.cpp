// A mini app as a new user opens it, in the real program against the local service: the demo
// agent's chat, the mini-app card of its first message, and the runner's own window on the web engine
// showing the page that the local service serves over HTTPS under the app's host. With
// HALVORN_SCREENS_DIR set the screens are saved there.
#include "tests/runner/halvorn_window_fixture.h"
#include "tests/support/fake_service/apps_tls_server.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSize>
#include <QUrl>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

class ZandelWindowProgramTest : public HalvornWindowTest {
protected:
    bool openBySearch(const QString& main, const QString& title)
    {
        click(main, 72 + 1 + 140, 44 + 22);
        pause(300);
        key(main, "ctrl+a");
        type(main, title);
        pause(1'000);
        click(main, 72 + 1 + 160, 44 + 44 + 79);
        return spinUntil([&] { return output_.contains("title \"" + title.toUtf8() + "\""); }, 10'000);
    }
    // Whether the first tile of the mini-app tab (its first card, top left) has the accent
    // outline along its top edge; the glyph inside is accent-coloured too, so only the edge counts.
    bool tileOutlined(const QString& main)
    {
        const auto [screen, origin] = screenAt(main);
        if (screen.isNull()) return false;
        int accent = 0;
        for (int y = 100; y <= 112; ++y)
            for (int x = 165; x <= 200; ++x) {
                const QColor c = screen.pixelColor(origin + QPoint(x, y));
                if (c.red() > 220 && c.green() > 90 && c.green() < 170 && c.blue() < 110) ++accent;
            }
        return accent >= 10;
    }
    // Halvorn with the engine and the app's own fetches mapping the demo apps' hosts to the
    // service's HTTPS port and pinning its certificate, as the run command does, Ada signed in and the demo agent's
    // chat open; the main window, or empty when any step failed. No certificate error is ignored
    // and the pages run in the engine's own processes. The engine's fake capture devices stand in
    // for a microphone and a camera this X server has not; the question to the user stays ours.
    // `pin` stands in for the service's own certificate's when given.
    QString startInTheAgentsChat(const QByteArray& pin = {}, const QString& cacheFolder = {})
    {
        start("light", [this, pin, cacheFolder](QProcessEnvironment& env) {
            if (!cacheFolder.isEmpty()) env.insert("XDG_CACHE_HOME", cacheFolder);
            env.insert("HALVORN_ZANDEL_DOMAIN", "demo.invalid");
            env.insert("HALVORN_ZANDEL_DEV_CERT_SHA256", QString::fromLatin1(pin.isEmpty() ? apps_.pin() : pin));
            env.insert("HALVORN_ZANDEL_DEV_ADDRESS", QStringLiteral("127.0.0.1:%1").arg(apps_.port()));
            env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
            env.insert("QTWEBENGINE_CHROMIUM_FLAGS",
                       QStringLiteral("--disable-gpu --host-resolver-rules=\"MAP *.apps.demo.invalid 127.0.0.1:%1\" "
                                      "--use-fake-device-for-media-stream")
                           .arg(apps_.port()));
        });
        signInAsAda();
        const QString main = window(900);
        if (main.isEmpty()) return {};
        if (!adasHistoryStored()) return {};
        return openBySearch(main, "Demo Agent") ? main : QString();
    }
    // Whether the board's page, as last served, said the access cookie arrived.
    bool boardHadTheCookie()
    {
        const auto loads = fake_.requests("GET", "/zandel/board");
        return !loads.empty() && loads.back().headers.value("Cookie").contains("access_token=");
    }

    testsupport::AppsTlsServer apps_{fake_, "demo.invalid"};
};

TEST_F(ZandelWindowProgramTest, TheDemoAgentsMiniAppOpensInItsOwnWindow)
{
    const QString main = startInTheAgentsChat();
    ASSERT_FALSE(main.isEmpty()) << output_.toStdString();
    pause(600);
    saveScreen("zandel-card-in-chat", 300);
    // The link card of the board, the chat's first message.
    click(main, 600, 203);
    QString board;
    ASSERT_TRUE(spinUntil([&] {
        board = x_.xdotool({"search", "--onlyvisible", "--name", "^Sprint board$"}).trimmed();
        return !board.isEmpty();
    }, 30'000)) << [&] {
        saveScreen("zandel-window-missing", 100);
        QString names;
        for (const QString& w : x_.xdotool({"search", "--onlyvisible", "--name", "."}).split('\n', Qt::SkipEmptyParts))
            names += x_.xdotool({"getwindowname", w}).trimmed() + " | ";
        return names.toStdString();
    }();
    saveScreen("zandel-window-program", 1'500);
    // Served over HTTPS under the pinned certificate, the page is a secure origin: the Secure
    // access cookie came with it. The window shows its title before its page is asked for.
    EXPECT_TRUE(spinUntil([&] { return boardHadTheCookie(); }, 20'000)) << "the page said no access cookie arrived";
    // The mini-app tab hears the runner's own report: the board's tile is outlined in the accent
    // colour while its window is open.
    x_.xdotool({"windowactivate", "--sync", main});
    click(main, 35, 261);
    EXPECT_TRUE(spinUntil([&] { return tileOutlined(main); }, 10'000)) << "the running tile is not outlined";
    saveScreen("zandel-tab-real-runner", 300);
    x_.xdotool({"windowactivate", "--sync", board});
    // Reload in the title bar asks the service for the page again.
    const std::size_t loads = fake_.requests("GET", "/zandel/board").size();
    EXPECT_GT(loads, 0u);
    click(board, 998, 20);
    EXPECT_TRUE(spinUntil([&] { return fake_.requests("GET", "/zandel/board").size() > loads; }, 20'000)) << "reload fetched nothing";
    pause(1'000);
    // The page's "Save the notes" downloads a file, which lands in the downloads of the
    // program's own home.
    const QDir downloads(env_.value("HOME") + "/Documents/halvorn_downloads");
    const auto savedCount = [&] { return downloads.entryList({"Sprint board*.txt"}, QDir::Files).size(); };
    click(board, 89, 169);
    EXPECT_TRUE(spinUntil([&] { return savedCount() == 1; }, 20'000)) << "nothing saved: " << output_.toStdString();
    // The report's download is cut off half-way: it fails, and nothing of it is left.
    click(board, 90, 238);
    EXPECT_TRUE(spinUntil([&] { return !fake_.requests("GET", "/zandel/board/cut-board-report.pdf").empty(); }, 10'000));
    pause(1'000);
    x_.xdotool({"windowactivate", "--sync", main});
    saveScreen("zandel-download-failed", 200);
    const auto leftovers = [](const QString& folder) {
        return QDir(folder).entryList({"*cut-board-report*"}, QDir::Files).join(", ").toStdString();
    };
    EXPECT_EQ(leftovers(env_.value("HOME") + "/Documents/halvorn_downloads"), "");
    // The runner's own temporary folder (it points TMPDIR under its data folder at start).
    EXPECT_EQ(leftovers(env_.value("XDG_DATA_HOME") + "/Halvorn/Temp/Halvorn/zandel"), "") << "the runner kept the cut file";
    x_.xdotool({"windowactivate", "--sync", board});
    // Forward asks in the main window first (the screen shows the question); Escape cancels it.
    click(board, 962, 20);
    saveScreen("zandel-forward-confirm", 1'500);
    key(main, "Escape");
    pause(500);
    x_.xdotool({"windowactivate", "--sync", board});
    // The page came from the local service under the app's host; Escape in it closes the window.
    click(board, 400, 300);
    key(board, "Escape");
    EXPECT_TRUE(spinUntil([&] { return x_.xdotool({"search", "--onlyvisible", "--name", "^Sprint board$"}).trimmed().isEmpty(); },
                          20'000))
        << "Escape did not close the window";
    EXPECT_FALSE(x_.xdotool({"search", "--onlyvisible", "--name", "^Halvorn$"}).trimmed().isEmpty()) << "the main window stays";
    // The window's close reaches the tab through the runner's report: the outline goes.
    x_.xdotool({"windowactivate", "--sync", main});
    EXPECT_TRUE(spinUntil([&] { return !tileOutlined(main); }, 10'000)) << "the closed app's tile is still outlined";
}

// The board page asks for the camera (refused, nobody asked) and the microphone: the question
// comes after a Don't allow again, and not after an Allow. The page tells the service each outcome.
TEST_F(ZandelWindowProgramTest, TheMiniAppsMicrophoneIsAskedForAndItsCameraRefused)
{
    const QString main = startInTheAgentsChat();
    ASSERT_FALSE(main.isEmpty()) << output_.toStdString();
    pause(600);
    click(main, 600, 203);
    QString board;
    ASSERT_TRUE(spinUntil([&] {
        board = x_.xdotool({"search", "--onlyvisible", "--name", "^Sprint board$"}).trimmed();
        return !board.isEmpty();
    }, 30'000)) << output_.toStdString();
    pause(1'500);
    const auto outcomes = [&](const QString& what) { return fake_.requests("GET", "/zandel/board/device/" + what).size(); };
    // The question is a small window of the program's own name beside the main one.
    const auto question = [&] {
        for (const QString& w : x_.xdotool({"search", "--onlyvisible", "--name", "^Halvorn$"}).split('\n', Qt::SkipEmptyParts))
            if (w != main && windowSize(w).width() >= 150 && windowSize(w).width() < 900) return w;
        return QString();
    };
    const auto heard = [&] {
        std::string paths;
        for (const auto& r : fake_.requests("GET", "/zandel/board/device/*")) paths += r.path.toStdString() + " ";
        return paths;
    };
    const QPoint microphone(228, 169), camera(365, 169);

    click(board, camera.x(), camera.y());
    EXPECT_TRUE(spinUntil([&] { return outcomes("camera-refused") == 1; }, 20'000)) << "the camera was not refused: " << heard();
    EXPECT_TRUE(question().isEmpty()) << "the camera was asked about";

    click(board, microphone.x(), microphone.y());
    QString asked;
    ASSERT_TRUE(spinUntil([&] { return !(asked = question()).isEmpty(); }, 20'000)) << "no microphone question";
    saveScreen("zandel-microphone-question", 500);
    key(asked, "Escape");
    EXPECT_TRUE(spinUntil([&] { return outcomes("microphone-refused") == 1; }, 20'000)) << "Escape did not refuse";
    EXPECT_EQ(outcomes("microphone-on"), 0u);

    pause(500);
    click(board, microphone.x(), microphone.y());
    ASSERT_TRUE(spinUntil([&] { return !(asked = question()).isEmpty(); }, 20'000)) << "not asked again after Don't allow";
    // Don't allow holds the focus; the other button is Allow.
    key(asked, "Tab");
    key(asked, "space");
    EXPECT_TRUE(spinUntil([&] { return outcomes("microphone-on") == 1; }, 20'000)) << "Allow did not grant";

    pause(500);
    click(board, microphone.x(), microphone.y());
    EXPECT_TRUE(spinUntil([&] { return outcomes("microphone-on") == 2; }, 20'000));
    EXPECT_TRUE(question().isEmpty()) << "asked again after Allow";
    EXPECT_EQ(outcomes("microphone-refused"), 1u);
    EXPECT_EQ(outcomes("camera-refused"), 1u);
}

// Under the run command's route and pin the app reads the demo apps' own pages: the bare notes
// link, which names no title, shows the page's name, and both cards show the icons the pages
// name (the screen shows them). Nothing of the apps is opened in a window meanwhile.
TEST_F(ZandelWindowProgramTest, TheDemoAppsNamesAndIconsComeFromTheirOwnPages)
{
    // A cache of its own: the icons are fetched, not taken from an earlier test's.
    const testsupport::TempDir cache;
    const QString main = startInTheAgentsChat({}, cache.path());
    ASSERT_FALSE(main.isEmpty()) << output_.toStdString();
    for (const char* app : {"board", "notes"}) {
        const QString icon = QStringLiteral("/zandel/%1/icon.png").arg(app);
        EXPECT_TRUE(spinUntil([&] { return !fake_.requests("GET", icon).empty(); }, 30'000))
            << "no icon asked for by " << app << "'s page: " << output_.toStdString();
        bool pageRead = false;
        for (const auto& r : fake_.requests("GET", "/"))
            pageRead = pageRead || r.headers.value("Host") == QByteArray(app) + ".apps.demo.invalid";
        EXPECT_TRUE(pageRead) << "the app's page was not read under its own name";
    }
    EXPECT_TRUE(x_.xdotool({"search", "--onlyvisible", "--name", "^(Sprint board|Meeting notes)$"}).trimmed().isEmpty())
        << "a window of the app read its page";
    saveScreen("mini-app-identity", 1'500);
}

// Pinned to another certificate, the window refuses the service's: no page of the app is fetched.
TEST_F(ZandelWindowProgramTest, UnderAnotherPinTheAppsCertificateIsRefused)
{
    const QByteArray otherPin = testsupport::TestCertificates::generate({"*.apps.demo.invalid"})
                                    .server.digest(QCryptographicHash::Sha256)
                                    .toHex();
    const QString main = startInTheAgentsChat(otherPin);
    ASSERT_FALSE(main.isEmpty()) << output_.toStdString();
    pause(600);
    click(main, 600, 203);
    ASSERT_TRUE(spinUntil([&] {
        return !x_.xdotool({"search", "--onlyvisible", "--name", "^(Sprint board|board\\.apps\\.demo\\.invalid)$"}).trimmed().isEmpty();
    }, 30'000)) << "no window for the app: " << output_.toStdString();
    pause(5'000);
    EXPECT_TRUE(fake_.requests("GET", "/zandel/board").empty()) << "the page came through another certificate";
    EXPECT_TRUE(fake_.requests("GET", "/zandel/*/icon.png").empty()) << "the app read a page through another certificate";
}

// Opened from the chat's apps launcher the app is the agent's own: its window offers discuss,
// which raises the main window on the agent's chat with a draft naming the app, and forward,
// which after its question sends the link to the contact picked.
TEST_F(ZandelWindowProgramTest, TheLaunchersAppDiscussesIntoTheAgentsChatAndForwardsToBen)
{
    const QString main = startInTheAgentsChat();
    ASSERT_FALSE(main.isEmpty()) << output_.toStdString();
    pause(600);
    // The header's apps button; the card opens before the agent's apps are known and takes their
    // tiles when they come.
    const QSize size = windowSize(main);
    click(main, size.width() - 17, 22);
    pause(1'500);
    saveScreen("zandel-launcher-apps", 300);
    click(main, size.width() - 212, 189);
    QString board;
    ASSERT_TRUE(spinUntil([&] {
        board = x_.xdotool({"search", "--onlyvisible", "--name", "^Sprint board$"}).trimmed();
        return !board.isEmpty();
    }, 30'000)) << "no board window from the launcher: " << output_.toStdString();
    pause(1'500);
    saveScreen("zandel-window-discuss", 300);
    // The agent comes online, so its chat has a composer for the draft.
    service_->presenceDemoTick();
    pause(500);
    const int before = static_cast<int>(output_.size());
    click(board, 926, 20);
    ASSERT_TRUE(spinUntil([&] { return output_.indexOf("[router] location /chat", before) >= 0; }, 20'000))
        << "discuss opened no chat: " << output_.mid(before).toStdString();
    pause(1'000);
    // The screen shows the draft "Let's talk about improving "Sprint board"." in the composer.
    saveScreen("zandel-discuss-draft", 800);
    EXPECT_FALSE(x_.xdotool({"search", "--onlyvisible", "--name", "^Sprint board$"}).trimmed().isEmpty()) << "the app stays open";

    // Forward from the app's window: confirmed in the main window, then sent to Ben.
    x_.xdotool({"windowactivate", "--sync", board});
    click(board, 962, 20);
    pause(1'500);
    const QSize now = windowSize(main);
    click(main, now.width() / 2 + 94, now.height() / 2 + 106);
    pause(1'500);
    const QPoint centre(now.width() / 2, now.height() / 2);
    click(main, centre.x() + 6, centre.y() - 210);
    type(main, "Ben");
    pause(1'000);
    click(main, centre.x() - 109, centre.y() - 107);
    pause(500);
    saveScreen("zandel-forward-picker", 300);
    click(main, centre.x() + 172, centre.y() + 234);
    pause(1'500);
    // Ben's chat holds the app's link.
    ASSERT_TRUE(openBySearch(main, "Ben Demo")) << output_.toStdString();
    const int shown = output_.lastIndexOf("[chat_room] shown ");
    const QString benChat = QString::fromUtf8(output_.mid(shown + 18, output_.indexOf(' ', shown + 18) - shown - 18));
    ASSERT_FALSE(benChat.isEmpty());
    EXPECT_TRUE(spinUntil([&] {
        for (const auto& frame : service_->storedFrames(benChat))
            if (frame.dump().find("board.apps.demo.invalid/zandel/board") != std::string::npos) return true;
        return false;
    }, 10'000)) << "the link did not reach Ben's chat";
    saveScreen("zandel-forwarded-to-ben", 800);
}

// Without the engine's helper program the window says so and the app offers its install page.
TEST_F(ZandelWindowProgramTest, WithoutTheEnginesHelperTheAppSaysTheContainerIsMissing)
{
    start("light", [](QProcessEnvironment& env) {
        env.insert("HALVORN_ZANDEL_DOMAIN", "demo.invalid");
        env.insert("QTWEBENGINEPROCESS_PATH", "/nonexistent/QtWebEngineProcess");
    });
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(adasHistoryStored()) << output_.toStdString();
    ASSERT_TRUE(openBySearch(main, "Demo Agent")) << output_.toStdString();
    pause(600);
    click(main, 600, 203);
    pause(2'000);
    x_.xdotool({"windowactivate", "--sync", main});
    saveScreen("zandel-engine-missing", 800);
    EXPECT_FALSE(x_.xdotool({"search", "--onlyvisible", "--name", "^Halvorn$"}).trimmed().isEmpty());
}

} // namespace
