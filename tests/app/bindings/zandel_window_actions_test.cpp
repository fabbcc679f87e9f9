// What the mini-app windows' events do in the main window, sent by a stand-in runner over the
// in-process channel bus to the root's handler with the program's own bindings: downloads taken
// over only from the runner's download folder, failure notices, the forward warning and the
// discuss chat.
#include "app/core/platform_channels/native_channel.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/router/app_router.h"
#include "app/bindings/zandel_window_action_bindings.h"
#include "app/core/router/app_routes.h"
#include "app/core/services/zandel/zandel_entries_controller.h"
#include "app/core/shell/zandel_window_events.h"
#include "app/core/viewer/desktop_file_open.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/dialog_action_bar.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/core/downloads/downloads_notifier.h"
#include "app/core/links/deep_link.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "platform/widgets/modal_route.h"
#include "platform/widgets/snack_host.h"
#include "tests/app/bindings/recording_url_launcher.h"
#include "tests/app/bindings/root_scope_fixture.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "platform/async/fire_and_forget.h"
#include "tests/support/run_task.h"
#include "tests/support/shown_snack.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QUrl>

using testsupport::FakeResponse;
using testsupport::RecordedRequest;

namespace {

// Plays the runner's part: tests send an event to the root's handler and look at what it leaves
// behind, namely notices, dialogs, files and the calls made back to the runner. It adds a window,
// a downloads folder and a channel link to one signed-in account.
class ZandelWindowActionsTest : public RootScopeFixture {
protected:
    ZandelWindowActionsTest()
    {
        // The handler's download folder lies under the system's temporary folder, so pointing
        // TMPDIR at tmp makes it match folder(). The fixture's own temporary folders already exist
        // by now and do not move.
        previousTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
        QDir().mkpath(folder());
        // The application talks through one end of the link, and the handler below listens on the
        // other.
        setRunnerMessenger(&link.app());
        MethodChannel(&link.runner(), NativeChannelNames::window).setMethodCallHandler([this](MethodCall call) -> Task<MethodReply> {
            // Recorded by name only; success is returned so that the caller carries on.
            raised << call.method;
            co_return MethodResult::success();
        });
    }
    ~ZandelWindowActionsTest() override
    {
        // Lets calls still queued reach the link before the messenger is taken away. The link is a
        // member and must not be used once it is destroyed.
        settle();
        setRunnerMessenger(nullptr);
        qputenv("TMPDIR", previousTmp_);
    }
    // Signing in waits until here because ASSERT macros cannot be used in a constructor, and
    // TMPDIR has to be set before the scope starts.
    void SetUp() override
    {
        // Replaces the downloads folder, so imports land where the test can count them.
        account = &signIn("u-alice", "d-a1", false, {downloadsFolderProvider.overrideWithValue(downloads.path())});
        window.resize(640, 480);
        // The window owns the page. The page serves as the context for dialogs and notices, and
        // hosts the notices itself.
        page = new QWidget(&window);
        page->resize(640, 480);
        SnackHost::install(page);
        window.show();
        // The tests click real buttons, so the window has to be on screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QString folder() const { return tmp.path() + "/Halvorn/zandel"; }
    // The runner's event, as the root's handler receives it.
    void send(QVariantMap args)
    {
        // Waits until the handler has finished, so it suits only events that ask nothing. An event
        // that opens a dialog would wait here for an answer; those tests start the handler without
        // waiting.
        testsupport::runTask(handleZandelWindowEvent(*account->scope, page, QStringLiteral("onAction"), args));
        settle();
    }
    void settle()
    {
        // Gives queued follow-up work a fixed number of turns of the event loop. This does not
        // wait for time to pass, so slower results need spinUntil.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    QString snack() const { return testsupport::shownSnack(window); }
    void clearSnacks()
    {
        // Deleted at once and not hidden, so that the next check cannot find the notice of an
        // earlier case. findChildren returns a list of its own, which makes deleting in the loop
        // possible.
        for (auto* bar : window.findChildren<AppSnackBar*>()) delete bar;
    }
    // Returns the path it wrote, so that a table of cases can create its files in place.
    QString write(const QString& path, const QByteArray& bytes = "pdf bytes")
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    testsupport::TempDir tmp;
    testsupport::TempDir downloads;
    ChannelLink link;
    QStringList raised;
    AppAccount* account = nullptr;
    KitThemeScope window;
    QWidget* page = nullptr;

private:
    QByteArray previousTmp_;
};

// Runs downloads that must be refused and downloads that must be imported, checking the notice,
// the imported name and whether the runner's file is still there.
TEST_F(ZandelWindowActionsTest, OnlyARegularFileInTheRunnersDownloadFolderIsImportedAndDeleted)
{
    const QString outside = write(tmp.path() + "/secret.txt", "keep me");
    // The link's own path lies inside the folder, but its target does not. It has to be refused
    // for being a link.
    QFile::link(outside, folder() + "/linked.txt");
    struct Case {
        const char* what;
        QString path;
        QString filename;
        QString snack;
        QString imported; // file name in the downloads folder, or empty
        bool importFails = false; // the downloads folder cannot be written
    };
    const QString failed = "Couldn't download: Something went wrong. Please try again later.";
    // The files are written while this table is built, so the three reports exist before the first
    // case runs. The climbing path leads from Halvorn/zandel two levels up to the same secret.txt.
    // "../report.pdf" must lose its folder part, and the second report.pdf must be stored as
    // "report (1).pdf" while its notice keeps the plain name.
    const Case cases[] = {
        {"an empty path does nothing", QString(), "a.pdf", "", ""},
        {"a file outside the folder", outside, "secret.txt", failed, ""},
        {"a path that climbs out of the folder", folder() + "/../../secret.txt", "secret.txt", failed, ""},
        {"a symbolic link inside the folder", folder() + "/linked.txt", "linked.txt", failed, ""},
        {"the runner's own file", write(folder() + "/1700_report.pdf"), "../report.pdf", "Downloaded: report.pdf", "report.pdf"},
        {"a second one of that name", write(folder() + "/1701_report.pdf"), "report.pdf", "Downloaded: report.pdf", "report (1).pdf"},
        {"a failed import keeps the file", write(folder() + "/1702_report.pdf"), "report.pdf", failed, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearSnacks();
        // Plain files where the folder and its temporary stand-in would be: nothing can be
        // written there, even as root.
        const QString aside = downloads.path() + ".aside";
        const QString standIn = tmp.path() + "/halvorn_downloads";
        if (c.importFails) {
            // The real folder, with the files imported so far, is moved aside and comes back after
            // the case.
            ASSERT_TRUE(QDir().rename(downloads.path(), aside));
            write(downloads.path(), "not a folder");
            write(standIn, "not a folder");
        }
        // Sends the event as the runner would after a finished download. The handler decides by
        // the path; the filename is only a wish for the imported copy.
        send({{"action", "download"}, {"path", c.path}, {"filename", c.filename}, {"mimeType", "application/pdf"},
              {"url", "https://board.apps.halvorn.app/r"}});
        EXPECT_EQ(snack(), c.snack);
        if (c.importFails) {
            ASSERT_TRUE(QFile::remove(downloads.path()) && QFile::remove(standIn));
            ASSERT_TRUE(QDir().rename(aside, downloads.path()));
            EXPECT_TRUE(QFile::exists(c.path)) << "the runner's file stays for another try";
        }
        // An empty name means that no import is expected, and then there is no copy to look for.
        if (!c.imported.isEmpty()) {
            EXPECT_TRUE(QFile::exists(downloads.path() + "/" + c.imported));
            EXPECT_FALSE(QFile::exists(c.path)) << "the temporary file is deleted";
        }
    }
    EXPECT_TRUE(QFile::exists(outside)) << "nothing outside the folder is touched";
    // Refusing the link must leave the link itself in place, as well as its target.
    EXPECT_TRUE(QFileInfo(folder() + "/linked.txt").isSymLink());
    // Only report.pdf and report (1).pdf: the refused and failed cases left nothing behind.
    EXPECT_EQ(QDir(downloads.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(ZandelWindowActionsTest, FailureReportsAndActionsWithoutWhatTheyNeedShowOrDoNothing)
{
    struct Case {
        const char* what;
        QVariantMap args;
        QString snack;
    };
    // An empty expected notice means that nothing may be shown. A reason is trimmed before use: "
    // disk full " is shown as "disk full", while one of only spaces counts as none and gets the
    // general text.
    const Case cases[] = {
        {"a reason of only spaces", {{"action", "downloadFailed"}, {"reason", "   "}}, "Couldn't download: Something went wrong. Please try again later."},
        {"a reason", {{"action", "downloadFailed"}, {"reason", " disk full "}}, "Couldn't download: disk full"},
        {"the engine crashed", {{"action", "engineUnavailable"}, {"reason", "crashed"}}, "The Zandel container didn't start. Please try again."},
        {"discuss without url", {{"action", "discuss"}}, ""},
        {"forward without url", {{"action", "forward"}, {"url", ""}}, ""},
        {"open outside without url", {{"action", "openExternal"}}, ""},
        {"discuss an app without owner", {{"action", "discuss"}, {"url", "https://free.apps.halvorn.app/"}}, ""},
        {"an unknown action", {{"action", "explode"}, {"url", "https://free.apps.halvorn.app/"}}, ""},
    };
    // Records the app with an empty owner, so that the discuss case fails for want of an owner and
    // not because the app is unknown.
    account->scope->read(zandelEntriesControllerProvider.notifier)->recordOpened("https://free.apps.halvorn.app/", "", "", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearSnacks();
        send(c.args);
        EXPECT_EQ(snack(), c.snack);
    }
    // The list is not cleared between cases, so its single entry covers the whole table.
    EXPECT_EQ(raised, QStringList{"showMainWindow"}) << "only the engine report raised the main window";
}

TEST_F(ZandelWindowActionsTest, ForwardAsksFirstAndACancelOpensNoPicker)
{
    QVariantMap args{{"action", "forward"}, {"url", "https://board.apps.halvorn.app/"}};
    bool done = false;
    // Started without waiting, since the handler stays suspended while the question is open. The
    // arguments are parameters and not captures, so they live in the coroutine's frame after the
    // lambda object is gone.
    fireAndForget("test.forward", [](ProviderContainer* scope, QWidget* context, QVariantMap a, bool* d) -> Task<void> {
        co_await handleZandelWindowEvent(*scope, context, QStringLiteral("onAction"), a);
        *d = true;
    }(account->scope.get(), page, args, &done));
    // The dialog appears from the event loop, so it is polled for; the next line relies on it
    // being there.
    ASSERT_TRUE(testsupport::spinUntil([&] { return ModalRoute::topOf(&window) != nullptr; }));
    auto* frame = qobject_cast<AppDialogFrame*>(ModalRoute::topOf(&window)->content());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->titleLabel()->text(), "Forward this Zandel?");
    // Checked while the dialog is still open, before an answer is given.
    EXPECT_EQ(raised, QStringList{"showMainWindow"}) << "the main window comes up before the question";
    // Saves a picture only when the variable names a folder; the checks do not depend on it.
    if (const QString shots = qEnvironmentVariable("HALVORN_SCREENS_DIR"); !shots.isEmpty())
        window.grab().save(shots + "/zandel-forward-confirm.png");
    AppButton* cancel = nullptr;
    for (AppButton* b : frame->actionBar()->buttons())
        if (b->text() == "Cancel") cancel = b;
    ASSERT_NE(cancel, nullptr);
    // A real click on the button, which ends the question and lets the suspended handler go on.
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
    settle();
    // done is already set and the event loop has run on, so a picker opened after the cancel would
    // show up here.
    EXPECT_EQ(ModalRoute::topOf(&window), nullptr) << "no target picker after a cancel";
}

TEST_F(ZandelWindowActionsTest, DiscussOpensTheOwnersChatWithADraftNamingTheApp)
{
    std::shared_ptr<ZandelEntriesController> entries = account->scope->read(zandelEntriesControllerProvider.notifier);
    // An owner whose chat the service cannot give (no conversation routes yet).
    entries->recordOpened("https://lost.apps.halvorn.app/", "Lost", "", "u-nobody");
    clearSnacks();
    // Has to run before the routes below are added: with no answer for the owner's chat, the
    // result is empty and a notice explains why.
    EXPECT_FALSE(testsupport::runTask(prepareZandelDiscussion(page, *account->scope, "https://lost.apps.halvorn.app/")));
    EXPECT_EQ(snack(), "Couldn't open chat");

    // Three owners whose chats the list holds (with a title, with only the peer's name, with
    // neither) and one whose chat the service makes on the spot.
    auto listed = [](const char* id, const char* title, const char* peer, const char* nickname) {
        // Builds one conversation as the service lists it. An empty title or nickname stands for a
        // chat that lacks it.
        return Json{{"id", id}, {"type", "direct"}, {"title", title}, {"updated_at", "2026-01-01T00:00:00Z"},
                                 {"peer", {{"id", peer}, {"nickname", nickname}, {"type", "agent"}}}};
    };
    fake.rest("GET", "/conversations")
        .reply(FakeResponse::ok({{"conversations", Json::array({listed("c-board", "Board room", "u-board", "Board agent"),
                                                                               listed("c-notes", "", "u-notes", "Notes agent"),
                                                                               listed("c-plain", "", "u-plain", "")})}}));
    // An app names its owner by agent id, while chats are with user ids. These routes join the
    // two: agt_board belongs to u-board.
    for (const char* agent : {"board", "notes", "plain", "agent"})
        fake.rest("GET", QStringLiteral("/agents/agt_%1").arg(agent))
            .reply(FakeResponse::ok({{"agent", {{"id", "agt_" + std::string(agent)}, {"user_id", "u-" + std::string(agent)}}}}));
    // Answers for the one owner whose chat is not in the list, u-agent.
    fake.rest("POST", "/conversations/direct").handle([](const RecordedRequest&) {
        return FakeResponse::ok({{"conversation", {{"id", "c-agent"}, {"type", "direct"}, {"title", ""}, {"updated_at", "2026-01-01T00:00:00Z"},
                                                   {"peer", {{"id", "u-agent"}, {"nickname", "Board agent"}, {"type", "agent"}}}}}});
    });
    // The conversations route was added after sign-in, so the list is loaded again to pick the
    // three chats up.
    testsupport::runTask(account->scope->read(chatListProvider.notifier)->loadFirstPage());
    ASSERT_EQ(account->scope->read(chatListProvider).itemsById.size(), 3);
    std::shared_ptr<AppRouter> router = account->scope->read(appRouterProvider);
    struct Case {
        const char* what;
        QString url;
        QString name;
        QString owner;
        QString chat;
        QString routeName; // the chat's title in the route
        QString draft;
    };
    // The route takes the chat's title, or else the peer's name from the list, or else an empty
    // name. The draft quotes the app's recorded name; without one it says "this Zandel".
    const Case cases[] = {
        {"a name of its own, a chat with a title", "https://board.apps.halvorn.app/", "Sprint board", "agt_board", "c-board",
         "Board room", "Let's talk about improving \"Sprint board\"."},
        {"the name is only the host, a chat without title", "https://notes.apps.halvorn.app/", "", "agt_notes", "c-notes",
         "Notes agent", "Let's talk about improving this Zandel."},
        {"a chat without title or peer name", "https://plain.apps.halvorn.app/", "Plain", "agt_plain", "c-plain", "",
         "Let's talk about improving \"Plain\"."},
        {"a chat not yet listed", "https://fresh.apps.halvorn.app/", "Fresh", "agt_agent", "c-agent", "",
         "Let's talk about improving \"Fresh\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The entry supplies both the name and the owner, so it has to be recorded before the
        // discussion is prepared.
        entries->recordOpened(c.url, c.name, "", c.owner);
        raised.clear();
        const std::optional<ZandelDiscussTarget> target =
            testsupport::runTask(prepareZandelDiscussion(page, *account->scope, c.url));
        ASSERT_TRUE(target) << snack().toStdString();
        // The peer's user id is derived from the owner by dropping "agt_", its first four
        // characters: agt_board gives u-board. Title and draft are encoded because they may hold
        // spaces and quotes.
        EXPECT_EQ(target->route, "/chat/" + c.chat + "?name=" + encodeUriComponent(c.routeName) + "&agent=true&group=false&peerId=u-" +
                                     c.owner.mid(4) + "&draft=" + encodeUriComponent(c.draft));
        EXPECT_EQ(raised, QStringList{"showMainWindow"}) << "the main window comes up first";
    }

    // An entry removed while its window stayed open has no owner to discuss with.
    entries->remove(*entries->entryForUrl("https://board.apps.halvorn.app/"));
    // The path is compared before and after, so the check holds wherever the router happens to
    // stand.
    const QString before = router->path();
    // Clears the entry left by the last case, so that the empty list below speaks for this event
    // alone.
    raised.clear();
    send({{"action", "discuss"}, {"url", "https://board.apps.halvorn.app/"}});
    EXPECT_EQ(router->path(), before);
    EXPECT_TRUE(raised.isEmpty());
}

// "Cancel" opens nothing; "Install" hands the installed README (its section on installing) to the
// desktop's viewer, never as a link, and says so when the README is not installed here.
TEST_F(ZandelWindowActionsTest, AMissingEngineAsksToInstallAndInstallOpensTheInstalledReadme)
{
    // Shared with the launcher ports, so the test can read what was launched while the page uses
    // it.
    auto urls = std::make_shared<RecordingUrlLauncher>();
    installLinkLauncherPorts(page, {.urls = urls});
    QStringList opened;
    const SystemFileOpener previousOpener = desktopFileOpener();
    // Stands in for the desktop's opener and reports success without starting a program.
    desktopFileOpener() = [&opened](const QString& path) {
        opened << path;
        return true;
    };
    // The address is fixed when the program is built. toLocalFile gives an empty path for anything
    // but a file address, which the next line rules out.
    const QString readme = QUrl(QStringLiteral(ENGINE_INSTALL_URL)).toLocalFile();
    ASSERT_FALSE(readme.isEmpty()) << "the build's default is a local file";
    // Cancel comes first, so the list of opened files is still empty when Install is tried.
    for (const QString& answer : {QStringLiteral("Cancel"), QStringLiteral("Install")}) {
        SCOPED_TRACE(answer.toStdString());
        clearSnacks();
        bool done = false;
        // The event is built outside the coroutine: GCC 12 cannot keep a braced list inside one.
        const QVariantMap event{{"action", "engineUnavailable"}, {"reason", "missing"}};
        // The handler waits for the dialog's answer, so it runs beside the test, which presses the
        // button itself.
        fireAndForget("test.engine", [](ProviderContainer* scope, QWidget* context, QVariantMap e, bool* d) -> Task<void> {
            co_await handleZandelWindowEvent(*scope, context, QStringLiteral("onAction"), e);
            *d = true;
        }(account->scope.get(), page, event, &done));
        ASSERT_TRUE(testsupport::spinUntil([&] { return ModalRoute::topOf(&window) != nullptr; }));
        auto* frame = qobject_cast<AppDialogFrame*>(ModalRoute::topOf(&window)->content());
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->titleLabel()->text(), "Qt WebEngine required");
        if (const QString shots = qEnvironmentVariable("HALVORN_SCREENS_DIR"); !shots.isEmpty() && answer == "Cancel")
            window.grab().save(shots + "/zandel-engine-missing.png");
        // Finds the button by its label. If none matched, the handler would never finish and the
        // wait for done would fail.
        for (AppButton* b : frame->actionBar()->buttons())
            if (b->text() == answer) QTest::mouseClick(b, Qt::LeftButton);
        // The handler finishes only after acting on the answer, so the checks below see its
        // result.
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
        settle();
        EXPECT_TRUE(urls->launched.isEmpty()) << "the install page is not a link";
        if (answer == "Cancel") {
            EXPECT_TRUE(opened.isEmpty());
        } else if (QFile::exists(readme)) {
            // Where the README is installed, its plain path goes to the opener. Elsewhere the
            // opener must not be called and a notice is shown.
            EXPECT_EQ(opened, QStringList{readme});
        } else {
            EXPECT_TRUE(opened.isEmpty());
            EXPECT_EQ(snack(), "Couldn't open: file not found") << "not installed on this machine";
        }
    }
    desktopFileOpener() = previousOpener;
    // One for each answer: the window comes up for the question, before it is known how it will be
    // answered.
    EXPECT_EQ(raised, (QStringList{"showMainWindow", "showMainWindow"}));
}

// A page's link goes through the link launcher: a web page the user clicked opens at once, one
// the page opened by itself asks first in the raised main window; mail asks in any case; the
// program's own links open in the program (asking first too when the page opened them itself);
// other schemes are refused with a notice.
TEST_F(ZandelWindowActionsTest, APagesLinkLeavesAtOnceOnlyAfterTheUsersOwnClick)
{
    auto urls = std::make_shared<RecordingUrlLauncher>();
    installLinkLauncherPorts(page, {.urls = urls});
    QStringList routed;
    // The program's own links leave through this stream and not through the launcher, so the two
    // are recorded separately.
    QObject::connect(InAppDeepLinks::stream(), &InAppDeepLinkStream::link, page, [&routed](const QUrl& u) { routed << u.toString(); });
    struct Case {
        const char* what;
        QString url;
        // Three states: clicked, not clicked, and an invalid value for an event that does not say.
        QVariant gesture;
        QString asked;  // the question's title, empty when none
        QString answer; // the button pressed
        QString launched;
        QString routedTo;
        QString snack;
    };
    // An event that does not say whether the user clicked is treated as not clicked. A click does
    // not spare a mail link its question, nor does it let a file address through. A program link
    // without a page gets the same notice as a refused scheme.
    const Case cases[] = {
        {"a clicked web link", "https://example.org/doc", true, "", "", "https://example.org/doc", "", ""},
        {"a web link the page opened itself, declined", "https://example.org/ad", false, "Open link?", "Cancel", "", "", ""},
        {"a web link opened without saying", "https://example.org/ad", QVariant(), "Open link?", "Cancel", "", "", ""},
        {"a web link the page opened itself, confirmed", "https://example.org/ad", false, "Open link?", "Open in browser",
         "https://example.org/ad", "", ""},
        {"a clicked mail link", "mailto:ada@example.org", true, "Open External App", "Continue", "mailto:ada@example.org", "", ""},
        {"a clicked program link", "halvorn://u/u-bob", true, "", "", "", "halvorn://u/u-bob", ""},
        {"a program link the page opened itself", "halvorn://u/u-cleo", false, "Open link?", "Continue", "", "halvorn://u/u-cleo", ""},
        {"a file", "file:///etc/passwd", true, "", "", "", "", "Couldn't open the link"},
        {"a program link the program has no page for", "halvorn://elsewhere", true, "", "", "", "", "Couldn't open the link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The recorders outlive a case, so they are emptied here for the exact comparisons below.
        urls->launched.clear();
        routed.clear();
        raised.clear();
        clearSnacks();
        QVariantMap args{{"action", "openExternal"}, {"url", c.url}};
        // An invalid value leaves the key out altogether, instead of sending an empty one.
        if (c.gesture.isValid()) args.insert("userGesture", c.gesture);
        bool done = false;
        fireAndForget("test.openExternal", [](ProviderContainer* scope, QWidget* context, QVariantMap a, bool* d) -> Task<void> {
            co_await handleZandelWindowEvent(*scope, context, QStringLiteral("onAction"), a);
            *d = true;
        }(account->scope.get(), page, args, &done));
        // Cases that expect no question skip this part. Should one appear all the same, the
        // handler would wait for an answer and the check on done would fail.
        if (!c.asked.isEmpty()) {
            ASSERT_TRUE(testsupport::spinUntil([&] { return ModalRoute::topOf(&window) != nullptr; })) << "nothing was asked";
            auto* frame = qobject_cast<AppDialogFrame*>(ModalRoute::topOf(&window)->content());
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(frame->titleLabel()->text(), c.asked);
            EXPECT_EQ(raised, QStringList{"showMainWindow"}) << "the main window comes up before the question";
            AppButton* pressed = nullptr;
            for (AppButton* b : frame->actionBar()->buttons())
                if (b->text() == c.answer) pressed = b;
            ASSERT_NE(pressed, nullptr);
            // Pressing the button resumes the handler, which then launches, routes or drops the
            // link.
            QTest::mouseClick(pressed, Qt::LeftButton);
        }
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
        settle();
        EXPECT_EQ(ModalRoute::topOf(&window), nullptr) << "a question left open";
        // An empty expectation means no launch at all, and not a launch of an empty address; the
        // same holds for routed links below.
        EXPECT_EQ(urls->launched, c.launched.isEmpty() ? QStringList() : QStringList{c.launched});
        EXPECT_EQ(routed, c.routedTo.isEmpty() ? QStringList() : QStringList{c.routedTo});
        EXPECT_EQ(snack(), c.snack);
        // A link that needs no question must leave the main window where it is.
        if (c.asked.isEmpty()) EXPECT_TRUE(raised.isEmpty()) << "nothing asked, nothing raised";
    }
}

} // namespace
