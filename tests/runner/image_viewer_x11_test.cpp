// The runner's image viewer as a real window under Xvfb with openbox, driven over its channel by
// a host process and from outside by xdotool: it opens 900 × 700, paints its toolbar in the
// theme it is sent, hands clicks, arrows and keys back as "onAction" calls (raising the main
// window before a toolbar action), hides on Escape and comes back as the same window where it
// was. With HALVORN_SCREENS_DIR set, it saves both themes with a hovered button.
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_server_fixture.h"

#include <QImage>
#include <QPainter>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

using testsupport::spinUntil;

class ImageViewerX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString absent = XServer::missing({"Xvfb", "openbox", "xdotool", "import"}); !absent.isEmpty())
            GTEST_SKIP() << "needs " << absent.toStdString();
        ASSERT_TRUE(x_.start());
        ASSERT_TRUE(x_.startWindowManager());
        host_.setProcessEnvironment(x_.environment());
        host_.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&host_, &QProcess::readyRead, [this] { output_ += host_.readAll(); });
        host_.start(IMAGE_VIEWER_HOST, {});
        ASSERT_TRUE(host_.waitForStarted());
        ASSERT_TRUE(spinUntil([this] { return output_.contains("[viewer-host] ready"); }, 20'000)) << output_.toStdString();
    }
    void TearDown() override
    {
        if (host_.state() == QProcess::NotRunning) return;
        host_.closeWriteChannel();
        if (!host_.waitForFinished(5000)) host_.kill();
    }
    // Sends one line and waits for its answer.
    void send(const QString& line)
    {
        const qsizetype answers = output_.count("[viewer-host] answered");
        host_.write((line + "\n").toUtf8());
        ASSERT_TRUE(spinUntil([&] { return output_.count("[viewer-host] answered") > answers; }, 20'000)) << output_.toStdString();
    }
    QString visibleViewer() const
    {
        return x_.xdotool({"search", "--onlyvisible", "--name", "^scene\\.png · 2/3$"}).section('\n', 0, 0).trimmed();
    }
    // The window's client size and top-left corner on the screen.
    QRect geometryOf(const QString& window) const
    {
        const QString text = x_.xdotool({"getwindowgeometry", window});
        const QString at = text.section("Position: ", 1).section(' ', 0, 0);
        const QString size = text.section("Geometry: ", 1).section('\n', 0, 0).trimmed();
        return {at.section(',', 0, 0).toInt(), at.section(',', 1, 1).toInt(), size.section('x', 0, 0).toInt(), size.section('x', 1, 1).toInt()};
    }
    QPoint pointer() const
    {
        const QString at = x_.xdotool({"getmouselocation"});
        return {at.section("x:", 1).section(' ', 0, 0).toInt(), at.section("y:", 1).section(' ', 0, 0).toInt()};
    }
    QImage screen(const QString& name)
    {
        const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        const QString path = dir.isEmpty() ? tmp_.file(name) : dir + "/" + name;
        return x_.screenshot(path) ? QImage(path) : QImage();
    }
    qsizetype events(const char* text) const { return output_.count(QByteArray("[viewer-host] event ") + text); }

    XServer x_;
    testsupport::TempDir tmp_;
    QProcess host_;
    QByteArray output_;
};

TEST_F(ImageViewerX11Test, ARealViewerWindowReportsWhatTheUserDoesAndKeepsItsPlace)
{
    // A scene with a horizon, large enough to be fitted.
    QImage scene(1600, 1000, QImage::Format_RGB32);
    {
        QPainter p(&scene);
        p.fillRect(scene.rect(), QColor("#7FB3D5"));
        p.fillRect(QRect(0, 620, 1600, 380), QColor("#3A7CA5"));
        p.setBrush(QColor("#F4D03F"));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(1150, 300), 140, 140);
    }
    const QString picture = tmp_.file("scene.png");
    ASSERT_TRUE(scene.save(picture));

    send(picture + " 0 1 1 0");
    QString viewer;
    ASSERT_TRUE(spinUntil([&] { return !(viewer = visibleViewer()).isEmpty(); }, 20'000));
    spinUntil([] { return false; }, 500); // mapped and painted
    const QRect placed = geometryOf(viewer);
    EXPECT_EQ(placed.size(), QSize(900, 700));

    // The forward button, the first of three from the right: 8 + 3 × 36 + 2 × 2 from the edge.
    const int forwardX = 900 - 8 - 3 * 36 - 2 * 2 + 18;
    x_.xdotool({"mousemove", "--window", viewer, QString::number(forwardX), "20"});
    spinUntil([] { return false; }, 300);
    const QImage light = screen("image-viewer-light.png");
    ASSERT_FALSE(light.isNull());
    // Beside the hovered button the band; on it, 12 above the pointer, the hover fill.
    const QPoint at = pointer();
    EXPECT_EQ(light.pixelColor(at + QPoint(-30, 0)), QColor(0xec, 0xec, 0xec)) << "the light toolbar";
    EXPECT_EQ(light.pixelColor(at + QPoint(0, -12)), QColor(0xd2, 0xd2, 0xd2)) << "the light hover fill";

    // A toolbar click raises the main window, then reports the action with the paths.
    x_.xdotool({"click", "1"});
    ASSERT_TRUE(spinUntil([&] { return events("action=forward,fileName=scene.png,localPath=") == 1; }, 10'000)) << output_.toStdString();
    EXPECT_TRUE(output_.contains("[viewer-host] raised"));

    // Arrows and keys report steps; the window waits for the next "open".
    // Keys from the keyboard, as a person types them, into the focused viewer.
    x_.xdotool({"windowactivate", "--sync", viewer});
    x_.xdotool({"key", "Right"});
    x_.xdotool({"key", "Left"});
    x_.xdotool({"mousemove", "--window", viewer, "34", QString::number(40 + (700 - 40) / 2)});
    x_.xdotool({"click", "1"});
    ASSERT_TRUE(spinUntil([&] { return events("action=navigate,delta=-1") == 2 && events("action=navigate,delta=1") == 1; }, 10'000))
        << output_.toStdString();

    // Escape hides; the next "open" shows the same window in the same place.
    x_.xdotool({"windowactivate", "--sync", viewer});
    x_.xdotool({"key", "Escape"});
    ASSERT_TRUE(spinUntil([&] { return visibleViewer().isEmpty(); }, 10'000));
    send(picture + " 1 1 1 0");
    ASSERT_TRUE(spinUntil([&] { return visibleViewer() == viewer; }, 10'000)) << "a new window instead of the old one";
    spinUntil([] { return false; }, 500);

    EXPECT_EQ(geometryOf(viewer), placed);
    x_.xdotool({"mousemove", "--window", viewer, QString::number(forwardX + 38), "20"});
    spinUntil([] { return false; }, 300);
    const QImage dark = screen("image-viewer-dark.png");
    ASSERT_FALSE(dark.isNull());
    EXPECT_EQ(dark.pixelColor(pointer() + QPoint(-68, 0)), QColor(0x26, 0x26, 0x29)) << "the dark toolbar";
    EXPECT_EQ(dark.pixelColor(pointer() + QPoint(0, -12)), QColor(0x48, 0x48, 0x4b)) << "the dark hover fill";

    send("close");
    ASSERT_TRUE(spinUntil([&] { return visibleViewer().isEmpty(); }, 10'000));
}

} // namespace
