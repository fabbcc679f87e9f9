// The runner's image viewer driven through its channel, as the app drives it: what "open" and
// "close" answer, fitting and wheel zoom between the fitted scale and 8x around the pointer,
// panning, refitting on resize, the arrows, keys, toolbar and menu it offers and the "onAction"
// calls they send, the colours it paints in both themes, GIF frame delays and copy.
#include "runner/image_viewer/image_viewer_host.h"

#include "platform/channels/channel_names.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"
#include "tests/runner/viewer_gif.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

using testsupport::runTask;
using testsupport::spinUntil;

// Writes a PNG of one flat colour into the test's temporary directory and returns its path, ready
// to be sent as "localPath".
QString viewerFile(const testsupport::TempDir& dir, const QString& name, int w, int h, QColor colour = QColor("#3A7CA5"))
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    const QString path = dir.file(name);
    image.save(path, "PNG");
    return path;
}

// Sends the event synchronously, so scale() and offset() can be read right after. `at` is in
// window coordinates and so counts the toolbar. `delta` is in eighths of a degree, 120 to a usual
// wheel notch; the pixel delta stays null.
void wheel(QWidget& w, QPointF at, int delta)
{
    QWheelEvent event(at, w.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &event);
}

// Opens the context menu, reads its entries and picks the one at `pick` (-1: none).
QStringList menuChoosing(QWidget& window, int pick)
{
    QStringList texts;
    // The timer has to be queued before the event goes out: the menu runs its own event loop, and
    // the lambda fires inside it. The lambda holds references to locals of this function, so it
    // must run before the function returns.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        // Separators appear as "---" and count as entries, so `pick` is an index into this same
        // list.
        for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("---") : a->text());
        // A click, as the user picks: exec() answers only an entry chosen that way.
        if (pick >= 0) QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().at(pick)).center());
        else menu->close();
    });
    // The point lies in the picture area, below the 40 pixel toolbar.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(450, 400), window.mapToGlobal(QPoint(450, 400)));
    QApplication::sendEvent(&window, &event);
    return texts;
}

// Blends a translucent 0xAARRGGBB colour onto an opaque one, channel by channel. Black at alpha
// 0x1c over 0xec gives 236 × (1 − 28/255) ≈ 210, which is 0xd2.
QColor over(QColor base, quint32 argb)
{
    const QColor top = QColor::fromRgba(argb);
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + base.redF() * (1 - a)), float(top.greenF() * a + base.greenF() * (1 - a)),
                            float(top.blueF() * a + base.blueF() * (1 - a)));
}

// Allows 2 steps a channel for rounding in the blend. Alpha is not compared.
bool near(QColor a, QColor b) { return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2; }

// Joins both ends of one channel link: the tests call from the app end, the host answers at the
// runner end, and what the window sends back arrives at the app end and is kept in `events`.
class ImageViewerChannelTest : public ::testing::Test {
protected:
    ImageViewerChannelTest()
    {
        MethodChannel(&link.runner(), ChannelNames::imageViewer).setMethodCallHandler([this](MethodCall call) -> Task<MethodReply> {
            co_return host.handle(call);
        });
        // Plays the app. Each call becomes one line such as "onAction action=navigate,delta=1" and
        // is answered with success.
        MethodChannel(&link.app(), ChannelNames::imageViewer).setMethodCallHandler([this](MethodCall call) -> Task<MethodReply> {
            events << call.method + " " + mapText(call.arguments);
            co_return MethodResult::success();
        });
    }
    // A QVariantMap iterates in key order, so the text doesn't depend on the order in which the
    // sender filled the map: "action" comes before "delta" and "fileName".
    static QString mapText(const QVariant& args)
    {
        QStringList parts;
        const QVariantMap map = args.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) parts << it.key() + "=" + it.value().toString();
        return parts.join(',');
    }
    // The base request that tests adjust. It offers a next picture but no previous one, and its
    // empty scan label leaves the scan action out.
    QVariantMap request(const QString& path, bool dark = false) const
    {
        return {{"remoteUrl", "https://h/files/a.png"}, {"localPath", path}, {"fileName", "a.png"}, {"title", QString::fromUtf8("a.png · 2/3")},
                {"dark", dark}, {"navPrev", false}, {"navNext", true}, {"forwardLabel", "Forward"}, {"downloadLabel", "Download"},
                {"scanQrLabel", ""}, {"openExternalLabel", "Open externally"}, {"copyLabel", "Copy image"},
                {"prevLabel", "Previous"}, {"nextLabel", "Next"}};
    }
    // Runs the call to its end. An error answer comes out as an exception, which the first test
    // catches.
    QVariant call(const QString& method, const QVariant& args = QVariant())
    {
        return runTask(MethodChannel(&link.app(), ChannelNames::imageViewer).invokeMethod(method, args));
    }
    // Brings the window to 900 × 700, the size from which the tests work out their coordinates. It
    // dereferences the host's window, so it is meant only for requests the host accepts.
    ImageViewerWindow& open(const QVariantMap& args)
    {
        call("open", args);
        ImageViewerWindow* w = host.window();
        if (w->size() != QSize(900, 700)) w->resize(900, 700);
        return *w;
    }
    // The events that reached the app so far, after the queued deliveries ran.
    QStringList settled()
    {
        // The second round delivers what the first one queued. The list keeps growing until a test
        // clears it.
        QApplication::processEvents();
        QApplication::processEvents();
        return events;
    }

    testsupport::TempDir dir;
    ChannelLink link;
    int raised = 0;
    // Must stay below `link` and `raised`: its initializer uses link.runner(), and its callback
    // counts the times the main window is asked to come forward.
    ImageViewerHost host{link.runner(), [this] { ++raised; }};
    QStringList events;
};

TEST_F(ImageViewerChannelTest, OpenWantsAMapCloseAlwaysAnswersOtherMethodsAreNotServed)
{
    try {
        call("open", QVariantList{"a"});
        FAIL() << "a list was taken";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), "BAD_ARGS");
        EXPECT_EQ(e.message(), "expected map");
    }
    EXPECT_EQ(host.window(), nullptr) << "nothing changes";
    // Closing with no window is a success with a null value, not an error.
    EXPECT_FALSE(call("close").isValid());
    EXPECT_THROW(call("zoom", QVariantMap{}), MissingPluginException);

    ImageViewerWindow& window = open(request(viewerFile(dir, "p.png", 20, 10)));
    EXPECT_TRUE(window.isVisible());
    call("close");
    // Closing hides the window and drops its picture but keeps the object, so the reference is
    // still good here.
    EXPECT_TRUE(window.isHidden());
    EXPECT_EQ(window.pictureSize(), QSize());
}

TEST_F(ImageViewerChannelTest, ALargePictureFitsWheelZoomsBetweenTheFitAndEightAroundThePointer)
{
    ImageViewerWindow& window = open(request(viewerFile(dir, "big.png", 4000, 3000)));
    ASSERT_EQ(window.pictureSize(), QSize(4000, 3000));
    // The picture has 700 − 40 = 660 pixels of height. The ratios are 900/4000 = 0.225 and
    // 660/3000 = 0.22, so the height decides.
    const double fitted = std::min(900.0 / 4000, 660.0 / 3000);
    EXPECT_NEAR(window.scale(), fitted, 1e-9);
    // At 0.22 the picture is 880 wide, which leaves 10 pixels on each side. Vertically it fills
    // the area, so the offset is 0.
    EXPECT_NEAR(window.offset().x(), (900 - 4000 * fitted) / 2, 1e-9);
    EXPECT_NEAR(window.offset().y(), 0, 1e-9);

    // Down on a fitted picture does nothing; up zooms by 1.1 a step.
    wheel(window, QPointF(450, 370), -120);
    EXPECT_NEAR(window.scale(), fitted, 1e-9);
    const QPointF pointer(300, 340);
    // Turns the pointer into a point of the picture by taking off the toolbar and the offset, then
    // dividing by the scale: x is (300 − 10) / 0.22 ≈ 1318. Zooming must leave this point under
    // the pointer.
    const QPointF before = (pointer - QPointF(0, ImageViewerWindow::kToolbarHeight) - window.offset()) / window.scale();
    wheel(window, pointer, 120);
    EXPECT_NEAR(window.scale(), fitted * 1.1, 1e-9);
    const QPointF after = (pointer - QPointF(0, ImageViewerWindow::kToolbarHeight) - window.offset()) / window.scale();
    EXPECT_NEAR(before.x(), after.x(), 1e-6);
    EXPECT_NEAR(before.y(), after.y(), 1e-6);
    // One event of 240 counts as two steps, which makes three with the step before.
    wheel(window, pointer, 240);
    EXPECT_NEAR(window.scale(), fitted * std::pow(1.1, 3), 1e-9);
    // Sixty more steps would reach about 0.22 × 1.1^63 ≈ 89, so the cap decides the result.
    for (int i = 0; i < 60; ++i) wheel(window, pointer, 120);
    EXPECT_DOUBLE_EQ(window.scale(), ImageViewerWindow::kMaxScale);

    // Dragging never opens a gap at an edge.
    for (QPoint to : {QPoint(890, 690), QPoint(5, 45)}) {
        QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(450, 370));
        QTest::mouseMove(&window, to);
        QTest::mouseRelease(&window, Qt::LeftButton, {}, to);
        EXPECT_LE(window.offset().x(), 0);
        // At 8x the picture is 32000 × 24000, so x may run from 900 − 32000 = −31100 to 0 and y
        // from 660 − 24000 = −23340 to 0.
        EXPECT_GE(window.offset().x(), 900 - 4000 * 8.0);
        EXPECT_LE(window.offset().y(), 0);
        EXPECT_GE(window.offset().y(), 660 - 3000 * 8.0);
    }

    window.resize(1000, 740);
    // A resize gives up the zoom of 8 and fits again: the smaller of 1000/4000 = 0.25 and 700/3000
    // ≈ 0.233.
    EXPECT_NEAR(window.scale(), std::min(1000.0 / 4000, 700.0 / 3000), 1e-9);
}

TEST_F(ImageViewerChannelTest, ASmallPictureIsCentredAtItsOwnSizeAndDragStaysCentred)
{
    ImageViewerWindow& window = open(request(viewerFile(dir, "small.png", 100, 50)));
    // Fitting never enlarges: the area would allow 9x by width, but the scale stops at 1.
    EXPECT_DOUBLE_EQ(window.scale(), 1.0);
    // (900 − 100) / 2 = 400 and (660 − 50) / 2 = 305; y is counted from below the toolbar.
    EXPECT_EQ(window.offset(), QPointF(400, 305));
    wheel(window, QPointF(450, 360), -120);
    // The fitted scale is also the lower limit of the zoom, here 1.
    EXPECT_DOUBLE_EQ(window.scale(), 1.0);
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(450, 360));
    QTest::mouseMove(&window, QPoint(500, 420));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(500, 420));
    // The picture is smaller than the area both ways, so the drag by (50, 60) leaves it centred.
    EXPECT_EQ(window.offset(), QPointF(400, 305));
}

TEST_F(ImageViewerChannelTest, ArrowsKeysToolbarAndMenuSendOnlyWhatIsOffered)
{
    const QString path = viewerFile(dir, "p.png", 200, 100);
    ImageViewerWindow& window = open(request(path));
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("a.png · 2/3"));
    // The empty scan label leaves "scanQr" out; the rest keep their order.
    EXPECT_EQ(window.toolbarActions(), QStringList({"forward", "download", "openInSystem"}));
    // Buttons of 36 with gaps of 2, the last 8 from the right; arrows of 36 at 16 from the sides.
    EXPECT_EQ(window.toolbarButtonRect(2), QRect(900 - 8 - 36, 0, 36, 40));
    EXPECT_EQ(window.toolbarButtonRect(1), QRect(900 - 8 - 36 - 2 - 36, 0, 36, 40));
    // An arrow that isn't offered has an empty rectangle.
    EXPECT_TRUE(window.arrowRect(0).isEmpty());
    EXPECT_EQ(window.arrowRect(1), QRect(900 - 16 - 36, 40 + (660 - 36) / 2, 36, 36));

    // Left sends nothing, because no previous picture is offered. The two steps expected below
    // come from Right and from the click on the arrow.
    QTest::keyClick(&window, Qt::Key_Left);
    QTest::keyClick(&window, Qt::Key_Right);
    QTest::mouseClick(&window, Qt::LeftButton, {}, window.arrowRect(1).center());
    EXPECT_EQ(settled(), QStringList({"onAction action=navigate,delta=1", "onAction action=navigate,delta=1"}));
    EXPECT_EQ(raised, 0) << "stepping leaves the main window where it is";

    events.clear();
    QTest::mouseClick(&window, Qt::LeftButton, {}, window.toolbarButtonRect(1).center());
    // The band left of the buttons does nothing.
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(20, 20));
    // The action carries the name, path and address from the last "open", so the app needs no
    // state of its own to serve it.
    EXPECT_EQ(settled(), QStringList({"onAction action=download,fileName=a.png,localPath=" + path + ",remoteUrl=https://h/files/a.png"}));
    EXPECT_EQ(raised, 1);

    QVariantMap withScan = request(path);
    withScan["scanQrLabel"] = "Scan QR code";
    // With the name and the title empty, the window falls back to "图片" for both: the title shows
    // it here, and the scan action below sends it as fileName.
    withScan["fileName"] = "";
    withScan["title"] = "";
    withScan["copyLabel"] = "";
    open(withScan);
    EXPECT_EQ(window.toolbarActions(), QStringList({"forward", "download", "scanQr", "openInSystem"}));
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("图片"));
    events.clear();
    // An empty copy label keeps the earlier one.
    EXPECT_EQ(menuChoosing(window, 3), QStringList({"Copy image", "Forward", "Download", "Scan QR code", "---", "Open externally"}));
    EXPECT_EQ(settled(), QStringList({QString::fromUtf8("onAction action=scanQr,fileName=图片,localPath=") + path +
                                      ",remoteUrl=https://h/files/a.png"}));
    withScan["scanQrLabel"] = "";
    open(withScan);
    // The scan entry goes again with its label, so an "open" can withdraw an action as well as add
    // one.
    EXPECT_EQ(menuChoosing(window, -1), QStringList({"Copy image", "Forward", "Download", "---", "Open externally"}));

    // Nothing to hand back: the buttons stay quiet and nothing is raised.
    events.clear();
    raised = 0;
    // Neither a path nor an address is sent, so the forward button and its menu entry have nothing
    // to pass on.
    open({{"fileName", "none"}, {"forwardLabel", "F"}});
    QTest::mouseClick(&window, Qt::LeftButton, {}, window.toolbarButtonRect(0).center());
    menuChoosing(window, 1);
    EXPECT_TRUE(settled().isEmpty());
    EXPECT_EQ(raised, 0);
    EXPECT_EQ(window.pictureSize(), QSize());

    // Escape hides; the next "open" shows the same window (its place: the real-window test).
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.isHidden());
    QTest::keyClick(&window, Qt::Key_Right);
    EXPECT_TRUE(settled().isEmpty());
    // Comparing addresses shows that the hidden window is reused, not rebuilt.
    EXPECT_EQ(&open(request(path)), &window);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(ImageViewerChannelTest, PaintsTheBandButtonsHoverAndArrowsInEitherTheme)
{
    QFile text(dir.file("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    // The expected colours of one theme. `hover` is translucent 0xAARRGGBB and is laid over
    // `band`; the others are opaque.
    struct Theme {
        bool dark;
        QColor background, band;
        quint32 hover;
        QColor glyph;
    };
    for (const Theme& t : {Theme{false, QColor(0xf4, 0xf4, 0xf4), QColor(0xec, 0xec, 0xec), 0x1c000000, QColor(0x46, 0x46, 0x46)},
                           Theme{true, QColor(0x1c, 0x1c, 0x1e), QColor(0x26, 0x26, 0x29), 0x28ffffff, QColor(0xe0, 0xe0, 0xe0)}}) {
        QVariantMap args = request(text.fileName(), t.dark);
        // Offers the previous picture, so that arrow 0 has a rectangle to sample.
        args["navPrev"] = true;
        ImageViewerWindow& window = open(args);
        EXPECT_EQ(window.pictureSize(), QSize()) << "a text file shows no picture";
        const QRect button = window.toolbarButtonRect(0);
        // The pointer has to be on the button before the grab, as the hover fill is part of what
        // is painted.
        QTest::mouseMove(&window, button.center());
        const QImage shot = window.grab().toImage();
        EXPECT_EQ(shot.pixelColor(450, 400), t.background) << t.dark;
        EXPECT_EQ(shot.pixelColor(20, 20), t.band) << t.dark;
        // Two pixels in from the left and 8 down lies above the rows searched for the glyph, so
        // only the fill shows. In the dark theme 0x26 becomes 38 + 217 × 40/255 ≈ 72, or 0x48.
        EXPECT_TRUE(near(shot.pixelColor(button.left() + 2, 8), over(t.band, t.hover))) << t.dark;
        EXPECT_EQ(shot.pixelColor(window.toolbarButtonRect(1).left() + 2, 8), t.band) << "only the hovered button is filled";
        bool glyph = false;
        // Looks for any pixel of the glyph colour, so the check doesn't depend on the exact shape
        // or smoothing of the icon.
        for (int x = button.left(); x < button.right() && !glyph; ++x)
            for (int y = 10; y < 30 && !glyph; ++y) glyph = near(shot.pixelColor(x, y), t.glyph);
        EXPECT_TRUE(glyph) << t.dark;
        const QRect arrow = window.arrowRect(0);
        // Samples the arrow's backing away from its glyph: black at 0x47 over the light 0xf4 gives
        // 244 × (1 − 71/255) ≈ 176.
        EXPECT_TRUE(near(shot.pixelColor(arrow.left() + 6, arrow.center().y() + 8), over(t.background, 0x47000000))) << t.dark;

        // The toolbar works on a file that is no picture.
        events.clear();
        QTest::mouseClick(&window, Qt::LeftButton, {}, button.center());
        EXPECT_EQ(settled().size(), 1);
    }
}

TEST_F(ImageViewerChannelTest, CopyPutsTheShownFrameOverWhiteOnTheClipboard)
{
    QImage alpha(20, 10, QImage::Format_ARGB32);
    alpha.fill(Qt::transparent);
    // One opaque pixel in a transparent picture tells the two cases apart: red must survive, and
    // the rest must turn white.
    alpha.setPixelColor(0, 0, QColor(255, 0, 0));
    const QString path = dir.file("alpha.png");
    alpha.save(path);
    ImageViewerWindow& window = open(request(path));
    // Cleared first, so an image found afterwards can only come from this copy.
    QApplication::clipboard()->clear();
    menuChoosing(window, 0);
    const QImage copied = QApplication::clipboard()->image();
    // The copy has the picture's own size, whatever the window's scale.
    ASSERT_EQ(copied.size(), QSize(20, 10));
    EXPECT_EQ(copied.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(copied.pixelColor(5, 5), QColor(Qt::white));
    EXPECT_TRUE(settled().isEmpty()) << "the app is not told of a copy";
}

TEST_F(ImageViewerChannelTest, AnAnimationPlaysEachFrameForItsDelayUntilClosed)
{
    VirtualClock clock;
    // Installed before "open", so that the frame timer runs on virtual time from the start.
    ScopedClock useClock(clock);
    QFile file(dir.file("a.gif"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(viewerAnimatedGif({0, 1, 2, 5}));
    file.close();
    ImageViewerWindow& window = open(request(file.fileName()));
    ASSERT_EQ(window.frameCount(), 4);
    // GIF delays are in hundredths of a second. 0 and 1 are played as 100 ms, while 2 and 5 give
    // 20 and 50 ms.
    EXPECT_EQ(window.frameDelays(), (std::vector<int>{100, 100, 20, 50}));
    // Each step is the time to advance and the frame then shown. The changes fall at 100, 200, 220
    // and 270 ms, where the animation starts over; 99 and 269 check that nothing moves early.
    const std::pair<int64_t, int> steps[] = {{99, 0}, {1, 1}, {100, 2}, {20, 3}, {49, 3}, {1, 0}};
    for (auto [ms, frame] : steps) {
        clock.advance(ms);
        EXPECT_EQ(window.currentFrame(), frame) << ms;
    }
    call("close");
    // A second more than covers a full round of 270 ms, so a frame timer still running would fire
    // after the frames are gone.
    clock.advance(1000);
    EXPECT_EQ(window.frameCount(), 0);
}

} // namespace
