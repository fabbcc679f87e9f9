// The app's side of the image viewer over the in-process channel bus, with a recording stand-in
// for the runner: the fourteen keys of "open", stepping through a collection over the fake
// service with the neighbours fetched ahead, recalls, and what the runner's "onAction" calls do.
#include "app/core/files/open_file_cache.h"
#include "app/core/viewer/image_viewer_controller.h"
#include "app/core/viewer/desktop_file_open.h"
#include "app/core/widgets/shared/app_snack.h"
#include "platform/state/state.h"
#include "platform/widgets/snack_host.h"
#include "platform/channels/channel_names.h"
#include "platform/channels/method_channel.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/png_bytes.h"
#include "tests/support/run_task.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using testsupport::FakeChatService;
using testsupport::FakeResponse;
using testsupport::runTask;
using testsupport::spinUntil;

QByteArray viewerPng(int w, int h, QColor colour)
{
    return testsupport::solidPng(w, h, colour);
}

QString viewerFile(const QTemporaryDir& dir, const QString& name, int w, int h, QColor colour = QColor("#3A7CA5"))
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(viewerPng(w, h, colour));
    return path;
}

// One call as the runner's side received it, kept in order of arrival.
struct ViewerCall {
    QString method;
    QVariantMap args;
    bool onDisk = false; // the local path existed when the call arrived
};

// Puts a real controller and a real file cache between fakes: the service answers with pictures,
// the runner's end of the channel link records what arrives, and the option callbacks note what
// they were asked to do. A test opens a picture, sends the runner's actions back over the link,
// and then reads the recorded lists.
struct ImageViewerControllerTest : ::testing::Test {
    ImageViewerControllerTest()
    {
        // The routes are added in the order a, b, c, so routes[0] counts the requests for a.png.
        for (const char* name : {"a", "b", "c"})
            routes << &fake.route("GET", QString("/files/%1.png").arg(name)).reply(FakeResponse::status(200, viewerPng(64, 48, Qt::darkCyan), "image/png"));
        // Registered on the runner's end of the link, while the controller is given the app's end
        // as its messenger, so each message really crosses the channel.
        MethodChannel(&link.runner(), ChannelNames::imageViewer).setMethodCallHandler([this](MethodCall call) -> Task<MethodReply> {
            const QVariantMap args = call.arguments.toMap();
            const QString path = args.value("localPath").toString();
            // The disk is checked on arrival, not at the end of the test, which proves that the
            // file was there before the runner was told its path.
            calls.push_back({call.method, args, !path.isEmpty() && QFileInfo::exists(path)});
            co_return MethodResult::success();
        });
        MethodChannel(&link.runner(), ChannelNames::window).setMethodCallHandler([this](MethodCall call) -> Task<MethodReply> {
            // Counts requests to bring the main window forward; the tests expect this from
            // forwarding and from no other action.
            if (call.method == "showMainWindow") ++raised;
            co_return MethodResult::success();
        });
        // The root lies in the temporary folder under "open_files", the same prefix that ownFile
        // tests for below, so cached copies count as the program's own.
        files = std::make_shared<OpenFileCache>(OpenFileCacheOptions{.root = tmp.filePath("open_files"), .mediaOrigin = fake.origin()});
        controller = std::make_unique<ImageViewerController>(ImageViewerOptions{
            .fetchLocal = [this](QString url, std::optional<QString> name) { return files->getOrFetch(std::move(url), std::move(name)); },
            .prefetch = [this](QString url, std::optional<QString> name) { prefetched << url; (void)name; },
            .download = [this](QString url, QString name) -> Task<QString> {
                // Noted before the failure check, so an attempt that throws is counted as well;
                // the forward steps below rely on this when they wait for a third download.
                downloads << url + " " + name;
                if (name == "broken.png") throw std::runtime_error("gone");
                co_return tmp.filePath(name);
            },
            .forward = [this](QWidget*, QString path) { forwarded << path; },
            .ownFile = [this](const QString& path) { return path.startsWith(tmp.filePath("open_files")); },
            .openWithSystem = [this](QWidget*, const QString& path) { opened << path; },
            .messenger = &link.app()});
        root.resize(400, 300);
    }
    // Each tag carries a message id, "ma", "mb" or "mc", which is how removeMessage finds the
    // picture that belongs to a recalled message.
    ViewerCollection threePictures(int index)
    {
        ViewerCollection c;
        for (const char* name : {"a", "b", "c"})
            c.items.push_back({.remoteUrl = fake.origin() + QString("/files/%1.png").arg(name), .fileName = QString("%1.png").arg(name),
                               .tag = QString("chat-image-m%1-0").arg(name)});
        c.index = index;
        return c;
    }
    // The runner reports what the user did.
    void runnerSends(const QVariantMap& event)
    {
        // Waits for the reply to the call. The effects of an action may come later, so tests wait
        // for those separately with spinUntil or settle.
        runTask(MethodChannel(&link.runner(), ChannelNames::imageViewer).invokeMethod("onAction", event));
    }
    QString lastTitle() const { return calls.empty() ? QString() : calls.back().args.value("title").toString(); }
    // Gives queued events five rounds to run. Used before checking that nothing more happened,
    // when there is no result to wait for.
    void settle()
    {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }

    QTemporaryDir tmp;
    FakeChatService fake;
    ChannelLink link;
    // Points at routes owned by fake, so the pointers are good only as long as it lives.
    QList<FakeChatService::Route*> routes;
    std::shared_ptr<OpenFileCache> files;
    std::vector<ViewerCall> calls;
    int raised = 0;
    QStringList prefetched, downloads, opened, forwarded;
    QWidget root;
    // Declared last so that it is destroyed first, while the cache, the link and the lists its
    // callbacks use are still there.
    std::unique_ptr<ImageViewerController> controller;
};

TEST_F(ImageViewerControllerTest, OpenSendsAllFourteenKeysOnceThePictureIsOnDisk)
{
    // The middle picture, so that there is a neighbour on both sides: both arrows are on and two
    // pictures are fetched ahead.
    const ViewerCollection collection = threePictures(1);
    runTask(controller->open(&root, collection.items[1], collection));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "open");
    const QVariantMap& args = calls[0].args;
    // QVariantMap returns its keys sorted, so the expected list is alphabetical whatever order the
    // controller fills them in.
    EXPECT_EQ(args.keys(), QStringList({"copyLabel", "dark", "downloadLabel", "fileName", "forwardLabel", "localPath", "navNext",
                                        "navPrev", "nextLabel", "openExternalLabel", "prevLabel", "remoteUrl", "scanQrLabel", "title"}));
    EXPECT_TRUE(calls[0].onDisk);
    EXPECT_TRUE(args["localPath"].toString().startsWith(tmp.filePath("open_files") + "/"));
    EXPECT_EQ(args["remoteUrl"], collection.items[1].remoteUrl);
    EXPECT_EQ(args["fileName"], "b.png");
    // The index counts from 0 and the title from 1, so index 1 of three reads 2/3.
    EXPECT_EQ(args["title"], QString::fromUtf8("b.png · 2/3"));
    EXPECT_EQ(args["navPrev"], true);
    EXPECT_EQ(args["navNext"], true);
    EXPECT_EQ(args["dark"], false);
    EXPECT_EQ(args["forwardLabel"], "Forward");
    EXPECT_EQ(args["downloadLabel"], "Download");
    EXPECT_EQ(args["openExternalLabel"], "Open externally");
    EXPECT_EQ(args["copyLabel"], "Copy image");
    EXPECT_EQ(args["prevLabel"], "Previous");
    EXPECT_EQ(args["nextLabel"], "Next");
    EXPECT_EQ(args["scanQrLabel"], "") << "no scanner bound: three buttons";
    // The previous picture is asked for before the next one. The callback only notes the address,
    // so these requests never reach the service.
    EXPECT_EQ(prefetched, QStringList({collection.items[0].remoteUrl, collection.items[2].remoteUrl}));

    // Nothing to show at all: nothing is sent.
    runTask(controller->open(&root, ViewerContent{.fileName = QString("x.png")}, std::nullopt));
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ImageViewerControllerTest, NavigateStepsThroughTheCollectionAndStopsAtTheEnds)
{
    const ViewerCollection collection = threePictures(1);
    runTask(controller->open(&root, collection.items[1], collection));
    // Created after the first open, so it counts only the pictures shown from here on.
    QSignalSpy shown(controller.get(), &ImageViewerController::shown);
    runnerSends({{"action", "navigate"}, {"delta", 1}});
    ASSERT_TRUE(spinUntil([&] { return shown.count() == 1; }));
    EXPECT_EQ(lastTitle(), QString::fromUtf8("c.png · 3/3"));
    EXPECT_EQ(calls.back().args["navNext"], false);
    // The viewer is at the last picture, so this step is ignored. The two steps back then show
    // b.png and a.png, which brings the count to three with c.png.
    runnerSends({{"action", "navigate"}, {"delta", 1}});
    runnerSends({{"action", "navigate"}, {"delta", -1}});
    runnerSends({{"action", "navigate"}, {"delta", -1}});
    ASSERT_TRUE(spinUntil([&] { return shown.count() == 3; }));
    settle();
    // One call for the first open and one for each of the three pictures shown after it.
    EXPECT_EQ(calls.size(), 4u) << "the step past the end sent nothing";
    EXPECT_EQ(lastTitle(), QString::fromUtf8("a.png · 1/3"));
    EXPECT_EQ(calls.back().args["navPrev"], false);
    runnerSends({{"action", "navigate"}, {"delta", -1}});
    settle();
    EXPECT_EQ(calls.size(), 4u);
    // b.png was shown twice but requested once, because the second showing came from the cache.
    // The prefetch callback makes no request, so it does not blur the count.
    EXPECT_EQ(routes[0]->calls() + routes[1]->calls() + routes[2]->calls(), 3) << "each picture fetched once";
    EXPECT_EQ(raised, 0);
}

TEST_F(ImageViewerControllerTest, RecallsTakeOtherPicturesTheShownOneOrNone)
{
    const ViewerCollection collection = threePictures(0);
    runTask(controller->open(&root, collection.items[0], collection));
    QSignalSpy shown(controller.get(), &ImageViewerController::shown);
    controller->removeMessage("mz");
    settle();
    EXPECT_EQ(calls.size(), 1u) << "a message with no picture here changes nothing";
    // b.png is not the picture on screen, but the total falls from three to two, so the shown
    // picture is sent again with its new title.
    controller->removeMessage("mb");
    ASSERT_TRUE(spinUntil([&] { return shown.count() == 1; }));
    EXPECT_EQ(controller->navigator().positionSuffix(), QString::fromUtf8(" · 1/2"));
    EXPECT_EQ(lastTitle(), QString::fromUtf8("a.png · 1/2")) << "the same picture, in the smaller collection";
    EXPECT_EQ(calls.back().args["remoteUrl"], collection.items[0].remoteUrl);
    // This message owns the picture on screen, so the viewer is closed instead of moving on to
    // c.png, which is still in the collection.
    controller->removeMessage("ma");
    ASSERT_TRUE(spinUntil([&] { return calls.back().method == "close"; }));
    EXPECT_TRUE(calls.back().args.isEmpty());
}

TEST_F(ImageViewerControllerTest, ASinglePictureHasNoArrowsAndItsActionsReachTheirHandlers)
{
    const ViewerCollection collection = threePictures(0);
    // With no collection the title has no position, both arrows are off and nothing is fetched
    // ahead.
    runTask(controller->open(&root, collection.items[2], std::nullopt));
    EXPECT_EQ(lastTitle(), "c.png");
    EXPECT_EQ(calls.back().args["navPrev"], false);
    EXPECT_EQ(calls.back().args["navNext"], false);
    EXPECT_TRUE(prefetched.isEmpty());
    const QString remote = collection.items[2].remoteUrl;
    const QString cached = calls.back().args["localPath"].toString();
    // Installed on root before the first action, because notice looks for the bars among root's
    // children.
    SnackHost::install(&root);
    // Waits until a bar whose text begins with start appears. Only the beginning is compared,
    // since failure notices end with the error's own text.
    const auto notice = [&](const QString& start) {
        return spinUntil([&] {
            for (AppSnackBar* s : root.findChildren<AppSnackBar*>())
                if (s->message().startsWith(start)) return true;
            return false;
        });
    };

    runnerSends({{"action", "download"}, {"remoteUrl", remote}, {"localPath", cached}, {"fileName", "c.png"}});
    ASSERT_TRUE(spinUntil([&] { return !downloads.isEmpty(); }));
    EXPECT_EQ(downloads, QStringList({remote + " c.png"}));
    EXPECT_TRUE(notice("Downloaded: c.png"));
    // The callback throws for this name, so the failure has to end in a notice rather than escape
    // from the action.
    runnerSends({{"action", "download"}, {"remoteUrl", remote}, {"fileName", "broken.png"}});
    EXPECT_TRUE(notice("Couldn't download: "));
    // Drops the failed attempt from the list, so the later counts start from the one download that
    // worked.
    downloads.removeLast();
    runnerSends({{"action", "openInSystem"}, {"remoteUrl", remote}, {"localPath", cached}, {"fileName", "c.png"}});
    ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }));
    // The copy already in the cache is opened as it is, with no new download.
    EXPECT_EQ(opened, QStringList({cached}));
    EXPECT_EQ(raised, 0);

    // Forward raises the main window, and a picture with no copy here is downloaded first.
    runnerSends({{"action", "forward"}, {"remoteUrl", remote}, {"localPath", ""}, {"fileName", "c.png"}});
    ASSERT_TRUE(spinUntil([&] { return !forwarded.isEmpty(); }));
    EXPECT_EQ(forwarded, QStringList({tmp.filePath("c.png")}));
    // The earlier download of c.png plus the one that forwarding needed, because localPath was
    // empty.
    EXPECT_EQ(downloads.size(), 2);
    EXPECT_EQ(raised, 1);
    // A failed download forwards nothing.
    runnerSends({{"action", "forward"}, {"remoteUrl", remote}, {"fileName", "broken.png"}});
    // The failed attempt is the third entry, so the wait ends although no file was produced.
    ASSERT_TRUE(spinUntil([&] { return downloads.size() == 3; }));
    EXPECT_TRUE(notice("Couldn't fetch image: "));
    EXPECT_EQ(forwarded.size(), 1);
    // The copy opened here goes as it is; a path outside the program's folders is never sent,
    // the service's copy is.
    runnerSends({{"action", "forward"}, {"remoteUrl", remote}, {"localPath", cached}, {"fileName", "c.png"}});
    ASSERT_TRUE(spinUntil([&] { return forwarded.size() == 2; }));
    EXPECT_EQ(forwarded.back(), cached);
    // Unchanged, which shows that the cached copy was forwarded without being downloaded again.
    EXPECT_EQ(downloads.size(), 3);
    // This path does not start with the open_files folder, so ownFile refuses it and the picture
    // is downloaded from remoteUrl instead.
    runnerSends({{"action", "forward"}, {"remoteUrl", remote}, {"localPath", "/etc/hostname"}, {"fileName", "c.png"}});
    ASSERT_TRUE(spinUntil([&] { return forwarded.size() == 3; }));
    EXPECT_EQ(forwarded.back(), tmp.filePath("c.png"));
    EXPECT_EQ(downloads.size(), 4);

    // A picture that lives only here is not downloaded.
    runnerSends({{"action", "download"}, {"localPath", cached}, {"fileName", "here.png"}});
    EXPECT_TRUE(notice("Already in Downloads"));
    EXPECT_EQ(downloads.size(), 4);
}

TEST_F(ImageViewerControllerTest, AnActionWithNoScreenDoesNothing)
{
    // No open comes before these actions, so there is no widget to act for and no collection to
    // step through; each one must be dropped.
    runnerSends({{"action", "forward"}, {"remoteUrl", "https://h/x.png"}, {"fileName", "x.png"}});
    runnerSends({{"action", "download"}, {"remoteUrl", "https://h/x.png"}, {"fileName", "x.png"}});
    runnerSends({{"action", "navigate"}, {"delta", 1}});
    settle();
    EXPECT_TRUE(downloads.isEmpty());
    EXPECT_EQ(raised, 0);
    EXPECT_TRUE(calls.empty());
}


// Opening a file as every screen does: fetched into the opened-file cache once and handed to the
// desktop's handler once, however often it is clicked while fetching; a file that has gone, one
// that cannot be fetched and one that would run as a program end in notices.
TEST(OpenFileViewerTest, FilesGoToTheDesktopOnceAndWhatCannotOpenSaysSo)
{
    QTemporaryDir tmp;
    FakeChatService fake;
    fake.route("GET", "/files/agenda.pdf").reply(FakeResponse::status(200, "%PDF-1.4 agenda", "application/pdf"));
    fake.route("GET", "/files/gone.pdf").reply(FakeResponse::status(404, "missing", "text/plain"));
    const QString origin = fake.origin();
    const QString root = tmp.filePath("open_files");
    // Replaces the cache provider for this scope, so files land in the temporary folder and come
    // from the fake service. The strings are captured by value, so the factory does not depend on
    // these locals.
    ProviderContainer scope(std::vector<ProviderOverride>{openFileCacheProvider.overrideWith([origin, root](Ref&) {
        return std::make_shared<OpenFileCache>(OpenFileCacheOptions{.root = root, .mediaOrigin = origin});
    })});
    QStringList handed, revealed;
    // The opener and revealer are shared hooks, and the replacements below refer to this test's
    // locals. The previous ones are kept here and put back at the end.
    const SystemFileOpener previousOpener = desktopFileOpener();
    const SystemFileOpener previousRevealer = desktopFileRevealer();
    // The comma expression notes the path and then returns true, so the caller sees a successful
    // open.
    desktopFileOpener() = [&](const QString& path) { return handed << path, true; };
    desktopFileRevealer() = [&](const QString& path) { return revealed << path, true; };
    QWidget screen;
    SnackHost::install(&screen);
    const auto snacks = [&] {
        QStringList out;
        for (AppSnackBar* s : screen.findChildren<AppSnackBar*>()) out << s->message();
        return out;
    };
    // Every item is named agenda.pdf, even the script further down, so a refusal there must come
    // from the file itself and not from the name shown.
    const auto file = [](QString url, std::optional<QString> local = std::nullopt) {
        return ViewerContent{.type = ViewerContentType::file, .remoteUrl = std::move(url), .localPath = std::move(local), .fileName = QString("agenda.pdf")};
    };

    // Started but not yet awaited, so its fetch can still be under way when the second open of the
    // same address begins. Both tasks are then run to the end, and the file must be handed over
    // once.
    Task<void> first = openFileViewer(&screen, scope, file(origin + "/files/agenda.pdf"));
    runTask(openFileViewer(&screen, scope, file(origin + "/files/agenda.pdf")));
    runTask(std::move(first));
    ASSERT_EQ(handed.size(), 1) << "one open however often it is clicked while fetching";
    EXPECT_TRUE(handed[0].startsWith(root + "/"));
    EXPECT_TRUE(snacks().isEmpty());

    // An empty address and a path where no file was ever made: there is nothing to fetch, so it
    // ends in the notice for a missing file.
    runTask(openFileViewer(&screen, scope, file(QString(), tmp.filePath("vanished.pdf"))));
    EXPECT_TRUE(snacks().contains("Couldn't open: file not found")) << snacks().join(" | ").toStdString();
    runTask(openFileViewer(&screen, scope, file(origin + "/files/gone.pdf")));
    // Taken once, because each call to snacks() builds a new list and any_of needs both iterators
    // from the same one.
    const QStringList afterFailure = snacks();
    EXPECT_TRUE(std::any_of(afterFailure.begin(), afterFailure.end(), [](const QString& s) { return s.startsWith("Couldn't open: "); }))
        << afterFailure.join(" | ").toStdString();

    QFile script(tmp.filePath("run.sh"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nrm -rf ~\n");
    // Closing writes out the buffered text, so the script is complete on disk before the viewer
    // examines it.
    script.close();
    runTask(openFileViewer(&screen, scope, file(QString(), script.fileName())));
    // The count is still the one from agenda.pdf, so neither the failures nor the script reached
    // the opener.
    EXPECT_EQ(handed.size(), 1) << "a script is never handed to the desktop";
    EXPECT_EQ(revealed, QStringList{script.fileName()}) << "it is shown in the file manager instead";
    EXPECT_TRUE(snacks().contains("This file could run as a program, so it isn't opened here. It is shown in the file manager instead."));

    // Put back before the local lists captured by the replacement lambdas go out of scope.
    desktopFileOpener() = previousOpener;
    desktopFileRevealer() = previousRevealer;
}

} // namespace
