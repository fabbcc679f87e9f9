// The image viewer window offscreen: fitting, wheel zoom around the pointer between 1x and 8x,
// refitting on resize, the arrows, keys and toolbar it offers, and the controller stepping
// through a collection over the fake service with the neighbours fetched ahead.
#include "app/features/chat/logic/attachments/open_file_cache.h"
#include "app/features/chat/presentation/media/image_viewer_controller.h"
#include "app/features/chat/presentation/media/image_viewer_window.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

using testsupport::FakeChatService;
using testsupport::FakeResponse;
using testsupport::runTask;
using testsupport::spinUntil;

// The format is named because a buffer has no file suffix to take it from. The buffer writes into
// bytes, which is complete once save returns.
QByteArray viewerPng(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The content is PNG whatever the name says. The file is closed as the function returns, so
// everything is on disk before the caller opens the path.
QString viewerFile(const QTemporaryDir& dir, const QString& name, int w, int h, QColor colour = QColor("#3A7CA5"))
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(viewerPng(w, h, colour));
    return path;
}

// Low byte first: 258 becomes 2 followed by 1. Bits above the sixteenth are dropped, so values
// must stay within 0 to 65535.
QByteArray viewerLe16(int v) { return QByteArray(1, char(v & 0xff)) + QByteArray(1, char((v >> 8) & 0xff)); }

// A looping 1 x 1 GIF, one frame per delay in hundredths of a second.
QByteArray viewerGif(const std::vector<int>& delays)
{
    QByteArray gif("GIF89a");
    // The literals contain zero bytes, so each is given its length; without it QByteArray would
    // stop at the first zero and cut the header short.
    gif += viewerLe16(1) + viewerLe16(1) + QByteArray("\x80\x00\x00", 3) + QByteArray("\xff\x00\x00\x00\x00\xff", 6);
    gif += QByteArray("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int d : delays) {
        // Each delay adds one frame at position 0, 0 with size 1 x 1, so the frames differ only in
        // how long they ask to be shown.
        gif += QByteArray("\x21\xf9\x04\x00", 4) + viewerLe16(d) + QByteArray("\x00\x00", 2);
        gif += QByteArray("\x2c", 1) + viewerLe16(0) + viewerLe16(0) + viewerLe16(1) + viewerLe16(1) + QByteArray("\x00", 1);
        gif += QByteArray("\x02\x02\x44\x01\x00", 5);
    }
    return gif + QByteArray("\x3b", 1);
}

void wheel(QWidget& w, QPointF at, int delta)
{
    // The movement goes in as an angle delta, where 120 is one notch of a common wheel, and the
    // pixel delta stays empty. sendEvent returns after handling, so callers can check the window
    // at once.
    QWheelEvent event(at, w.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &event);
}

struct ImageViewerWindowTest : ::testing::Test {
    // The numbers in these tests rest on this size: with 40 pixels taken by the toolbar, the
    // picture area is 900 x 660.
    ImageViewerWindowTest() { window.resize(900, 700); }
    // By default only the next arrow is offered and there is no label for scanning, so tests can
    // check that what is not offered is absent.
    ImageViewerRequest request(const QString& path)
    {
        return {.remoteUrl = "https://h/files/a.png", .localPath = path, .fileName = "a.png", .title = "a.png · 2/3",
                .navPrev = false, .navNext = true, .forwardLabel = "Forward", .downloadLabel = "Download",
                .openExternalLabel = "Open externally"};
    }
    QTemporaryDir dir;
    ImageViewerWindow window;
};

TEST_F(ImageViewerWindowTest, ALargePictureFitsThenZoomsAroundThePointerBetweenOneAndEight)
{
    window.open(request(viewerFile(dir, "big.png", 4000, 3000)));
    ASSERT_EQ(window.pictureSize(), QSize(4000, 3000));
    // The ratios are 0.225 across and 0.22 down, so the height decides. At 0.22 the picture is 880
    // wide, which leaves 10 pixels on either side and none above.
    const double fitted = std::min(900.0 / 4000, 660.0 / 3000);
    EXPECT_NEAR(window.scale(), fitted, 1e-9);
    EXPECT_NEAR(window.offset().x(), (900 - 4000 * fitted) / 2, 1e-9);
    EXPECT_NEAR(window.offset().y(), 0, 1e-9);

    // The first step either way reaches 1x, since 1x is the floor.
    wheel(window, QPointF(450, 370), -120);
    EXPECT_DOUBLE_EQ(window.scale(), 1.0);
    // The picture point under the pointer stays under it.
    const QPointF pointer(300, 340);
    // The offset is measured from below the toolbar, so its height comes off before dividing by
    // the scale. With an offset of (-1550, -1170) at 1x, the pointer at (300, 340) is over picture
    // point (1850, 1470).
    const QPointF before = (pointer - QPointF(0, ImageViewerWindow::kToolbarHeight) - window.offset()) / window.scale();
    wheel(window, pointer, 120);
    EXPECT_NEAR(window.scale(), 1.1, 1e-9);
    const QPointF after = (pointer - QPointF(0, ImageViewerWindow::kToolbarHeight) - window.offset()) / window.scale();
    EXPECT_NEAR(before.x(), after.x(), 1e-6);
    EXPECT_NEAR(before.y(), after.y(), 1e-6);
    // At a factor of 1.1 a notch, 8x is passed after 22 notches from 1x, so 40 more run well into
    // the upper limit.
    for (int i = 0; i < 40; ++i) wheel(window, pointer, 120);
    EXPECT_DOUBLE_EQ(window.scale(), ImageViewerWindow::kMaxScale);
    // Offsets never open a gap at an edge.
    EXPECT_LE(window.offset().x(), 0);
    // At 8x the picture is 32000 wide, so its left edge may go no further than -31100; beyond that
    // the right edge would come inside the window.
    EXPECT_GE(window.offset().x(), 900 - 4000 * 8.0);

    window.resize(1000, 740);
    // Resizing drops the zoom and fits again: the area is now 1000 x 700, and 700 / 3000, about
    // 0.233, is the smaller ratio.
    EXPECT_NEAR(window.scale(), std::min(1000.0 / 4000, 700.0 / 3000), 1e-9);
}

TEST_F(ImageViewerWindowTest, ASmallPictureIsCentredAtItsOwnSizeAndDragStaysCentred)
{
    window.open(request(viewerFile(dir, "small.png", 100, 50)));
    EXPECT_DOUBLE_EQ(window.scale(), 1.0);
    // A picture smaller than the area is not enlarged: (900 - 100) / 2 = 400 and (660 - 50) / 2 =
    // 305.
    EXPECT_EQ(window.offset(), QPointF(400, 305));
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(450, 360));
    QTest::mouseMove(&window, QPoint(500, 420));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(500, 420));
    // The drag moved by 50 and 60 pixels, but a picture that fits in both directions has nowhere
    // to go and keeps its centred offset.
    EXPECT_EQ(window.offset(), QPointF(400, 305));
}

TEST_F(ImageViewerWindowTest, ArrowsKeysAndToolbarReportOnlyWhatIsOffered)
{
    QSignalSpy navigate(&window, &ImageViewerWindow::navigateRequested);
    QSignalSpy action(&window, &ImageViewerWindow::actionRequested);
    const QString path = viewerFile(dir, "p.png", 200, 100);
    window.open(request(path));
    EXPECT_EQ(window.windowTitle(), "a.png · 2/3");
    // The toolbar holds just the actions whose label was given, in a fixed order, so a button's
    // index depends on the request.
    EXPECT_EQ(window.toolbarActions(), QStringList({"forward", "download", "openInSystem"}));
    EXPECT_TRUE(window.arrowRect(0).isEmpty());
    ASSERT_FALSE(window.arrowRect(1).isEmpty());
    // QRect::right() is the last pixel inside the rectangle, one less than x plus width, hence the
    // final 1.
    EXPECT_EQ(window.arrowRect(1).right(), 900 - ImageViewerWindow::kArrowInset - 1);

    QTest::keyClick(&window, Qt::Key_Left);
    EXPECT_EQ(navigate.count(), 0);
    QTest::keyClick(&window, Qt::Key_Right);
    QTest::mouseClick(&window, Qt::LeftButton, {}, window.arrowRect(1).center());
    // The key and the click each report once, and the Left key reported nothing because there is
    // no previous picture. The argument is the direction, 1 for the next.
    ASSERT_EQ(navigate.count(), 2);
    EXPECT_EQ(navigate.at(1).at(0).toInt(), 1);

    QTest::mouseClick(&window, Qt::LeftButton, {}, window.toolbarButtonRect(1).center());
    ASSERT_EQ(action.count(), 1);
    // The signal carries the action, the remote address, the local path and the file name, in that
    // order.
    EXPECT_EQ(action.at(0), QVariantList({"download", "https://h/files/a.png", path, "a.png"}));
    // The band between the buttons' left edge and the window's side does nothing.
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(action.count(), 1);

    ImageViewerRequest withScan = request(path);
    withScan.scanQrLabel = "Scan QR code";
    withScan.fileName.clear();
    withScan.title.clear();
    window.open(withScan);
    // The scan entry goes in before the last one, so opening in the system moves from index 2 to
    // 3. With neither title nor file name, the window falls back to a fixed title.
    EXPECT_EQ(window.toolbarActions(), QStringList({"forward", "download", "scanQr", "openInSystem"}));
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("图片"));

    // Nothing to hand back: the buttons stay quiet.
    window.open({.fileName = "none", .forwardLabel = "F"});
    QTest::mouseClick(&window, Qt::LeftButton, {}, window.toolbarButtonRect(0).center());
    EXPECT_EQ(action.count(), 1);
    EXPECT_EQ(window.pictureSize(), QSize());

    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.isHidden());
    QTest::keyClick(&window, Qt::Key_Right);
    EXPECT_EQ(navigate.count(), 2);
}

TEST_F(ImageViewerWindowTest, CopyPutsTheShownFrameOverWhiteAndTextIsNoPicture)
{
    QImage alpha(20, 10, QImage::Format_ARGB32);
    alpha.fill(Qt::transparent);
    // One opaque pixel in a transparent picture tells the two cases apart: it keeps its red in the
    // copy, while a transparent one turns white.
    alpha.setPixelColor(0, 0, QColor(255, 0, 0));
    const QString path = dir.filePath("alpha.png");
    alpha.save(path);
    window.open(request(path));
    const QImage copied = window.copyImage();
    EXPECT_EQ(copied.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(copied.pixelColor(5, 5), QColor(Qt::white));

    QFile text(dir.filePath("notes.png"));
    text.open(QIODevice::WriteOnly);
    text.write("not a picture");
    // The file object lives until the test ends, so it is closed here to get the text onto the
    // disk before the window reads it.
    text.close();
    window.open(request(text.fileName()));
    EXPECT_EQ(window.pictureSize(), QSize());
    EXPECT_TRUE(window.copyImage().isNull());
}

TEST_F(ImageViewerWindowTest, AnAnimationPlaysEachFrameForItsDelayUntilClosed)
{
    VirtualClock clock;
    // The virtual clock is installed before the window opens the animation, so the frame timing
    // runs on it. The window outlives this clock, and is closed further down before the clock
    // goes.
    ScopedClock useClock(clock);
    const QString path = dir.filePath("a.gif");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(viewerGif({0, 1, 2, 5}));
    file.close();
    window.open(request(path));
    ASSERT_EQ(window.frameCount(), 4);
    // Delays of 0 and 1 hundredths are both shown for 100 ms, while 2 and 5 keep their 20 and 50
    // ms. The frames therefore change at 100, 200, 220 and 270 ms, the last change going back to
    // frame 0.
    const std::pair<int64_t, int> steps[] = {{99, 0}, {1, 1}, {100, 2}, {20, 3}, {49, 3}, {1, 0}};
    for (auto [ms, frame] : steps) {
        clock.advance(ms);
        EXPECT_EQ(window.currentFrame(), frame) << ms;
    }
    window.closeViewer();
    clock.advance(1000);
    EXPECT_EQ(window.frameCount(), 0);
}

// The controller fetches through a real file cache from the fake service, while its other handlers
// just record what they were asked. Those handlers capture this, so the controller is declared
// last and destroyed first.
struct ImageViewerControllerTest : ::testing::Test {
    ImageViewerControllerTest()
    {
        for (const char* name : {"a", "b", "c"})
            routes << &fake.route("GET", QString("/files/%1.png").arg(name)).reply(FakeResponse::status(200, viewerPng(64, 48, Qt::darkCyan), "image/png"));
        files = std::make_shared<OpenFileCache>(OpenFileCacheOptions{.root = tmp.filePath("open_files"), .mediaOrigin = fake.origin()});
        controller = std::make_unique<ImageViewerController>(ImageViewerOptions{
            .fetchLocal = [this](QString url, std::optional<QString> name) { return files->getOrFetch(std::move(url), std::move(name)); },
            .prefetch = [this](QString url, std::optional<QString> name) { prefetched << url; (void)name; },
            .download = [this](QString url, QString name) -> Task<QString> {
                // Nothing is written: the request is noted and a path returned, so the test sees
                // that a download was asked for and with which name.
                downloads << url + " " + name;
                co_return tmp.filePath(name);
            },
            .forward = {},
            .openWithSystem = [this](const QString& path) {
                opened << path;
                return true;
            }});
        root.resize(400, 300);
    }
    ViewerCollection threePictures(int index)
    {
        ViewerCollection c;
        for (const char* name : {"a", "b", "c"})
            c.items.push_back({.remoteUrl = fake.origin() + QString("/files/%1.png").arg(name), .fileName = QString("%1.png").arg(name),
                               .tag = QString("chat-image-m%1-0").arg(name)});
        c.index = index;
        return c;
    }
    QTemporaryDir tmp;
    FakeChatService fake;
    QList<FakeChatService::Route*> routes;
    std::shared_ptr<OpenFileCache> files;
    QStringList prefetched, downloads, opened;
    QWidget root;
    std::unique_ptr<ImageViewerController> controller;
};

TEST_F(ImageViewerControllerTest, StepsThroughTheCollectionWithNeighboursFetchedAhead)
{
    const ViewerCollection collection = threePictures(1);
    runTask(controller->open(&root, collection.items[1], collection));
    ImageViewerWindow* window = controller->window();
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("b.png · 2/3"));
    EXPECT_EQ(window->pictureSize(), QSize(64, 48));
    EXPECT_FALSE(window->arrowRect(0).isEmpty());
    EXPECT_FALSE(window->arrowRect(1).isEmpty());
    // Prefetching is only recorded here, so these two requests never reach the service and do not
    // count towards the route calls below.
    EXPECT_EQ(prefetched, QStringList({collection.items[0].remoteUrl, collection.items[2].remoteUrl}));

    // The spy is created after the first open, so it counts only the steps that follow.
    QSignalSpy shown(controller.get(), &ImageViewerController::shown);
    QTest::keyClick(window, Qt::Key_Right);
    ASSERT_TRUE(spinUntil([&] { return shown.count() == 1; }));
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("c.png · 3/3"));
    EXPECT_TRUE(window->arrowRect(1).isEmpty());
    QTest::keyClick(window, Qt::Key_Right);
    QTest::keyClick(window, Qt::Key_Left);
    QTest::keyClick(window, Qt::Key_Left);
    // Right at the last picture does nothing, and the two Left keys show b and then a, which makes
    // 1 + 2 = 3.
    ASSERT_TRUE(spinUntil([&] { return shown.count() == 3; }));
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("a.png · 1/3"));
    // Four pictures were shown but b came up twice, the second time from the cache, so each route
    // was called once.
    EXPECT_EQ(routes[0]->calls() + routes[1]->calls() + routes[2]->calls(), 3);

    // A recall of another message keeps the shown picture; of this one closes the window.
    controller->removeMessage("mb");
    // With b gone the collection is a and c, and the shown a is the first of two.
    EXPECT_EQ(controller->navigator().positionSuffix(), QString::fromUtf8(" · 1/2"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("a.png · 1/2")) << "the title follows the smaller collection";
    controller->removeMessage("ma");
    EXPECT_TRUE(window->isHidden());
}

TEST_F(ImageViewerControllerTest, ASinglePictureOffersNoArrowsAndItsActionsReachTheirHandlers)
{
    const ViewerCollection collection = threePictures(0);
    // Without a collection there is no position, so the title is the bare file name and no
    // neighbour is fetched.
    runTask(controller->open(&root, collection.items[2], std::nullopt));
    ImageViewerWindow* window = controller->window();
    EXPECT_EQ(window->windowTitle(), "c.png");
    EXPECT_TRUE(window->arrowRect(0).isEmpty() && window->arrowRect(1).isEmpty());
    EXPECT_TRUE(prefetched.isEmpty());

    QTest::mouseClick(window, Qt::LeftButton, {}, window->toolbarButtonRect(1).center());
    ASSERT_TRUE(spinUntil([&] { return !downloads.isEmpty(); }));
    EXPECT_EQ(downloads, QStringList({collection.items[2].remoteUrl + " c.png"}));
    QTest::mouseClick(window, Qt::LeftButton, {}, window->toolbarButtonRect(2).center());
    ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }));
    // The system gets the cached copy under its own file name, not the path that the download
    // handler returned.
    EXPECT_TRUE(opened[0].startsWith(tmp.filePath("open_files") + "/"));
    EXPECT_TRUE(opened[0].endsWith("/c.png"));

    // A picture that lives only here: nothing is downloaded.
    const QString local = viewerFile(tmp, "here.png", 30, 30);
    runTask(controller->open(&root, {.localPath = local, .fileName = QString("here.png")}, std::nullopt));
    EXPECT_EQ(window->pictureSize(), QSize(30, 30));
    QTest::mouseClick(window, Qt::LeftButton, {}, window->toolbarButtonRect(1).center());
    // The click's work may be queued, so events are processed before checking that the count is
    // still the one from the earlier download.
    QApplication::processEvents();
    EXPECT_EQ(downloads.size(), 1);
}

} // namespace
