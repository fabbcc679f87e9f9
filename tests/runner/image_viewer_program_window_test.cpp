// The program as a new user meets it, with the local service's demo: a picture of "Media tour"
// opens in the runner's own viewer window, which steps through the conversation's pictures and
// hides on Escape. With HALVORN_SCREENS_DIR set, the viewer is saved there.
#include "tests/runner/halvorn_window_fixture.h"
#include "tests/support/run_task.h"

#include <QImage>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

class ImageViewerProgramWindowTest : public HalvornWindowTest {
protected:
    // A point of the screen showing the picture's first colour inside the main window's
    // transcript, if any.
    std::optional<QPoint> findColour(const QString& main, QColor colour)
    {
        const QString shotPath = shots_.file("shot.png");
        if (!x_.screenshot(shotPath)) return std::nullopt;
        const QImage shot(shotPath);
        const QString position = x_.xdotool({"getwindowgeometry", main}).section("Position: ", 1).section(' ', 0, 0);
        const QPoint origin(position.section(',', 0, 0).toInt(), position.section(',', 1, 1).toInt());
        const QSize size = windowSize(main);
        for (int y = 100; y < size.height() - 100; y += 3)
            for (int x = 72 + 1 + 320 + 10; x < size.width() - 10; x += 3) {
                const QColor seen = shot.pixelColor(origin + QPoint(x, y));
                if (std::abs(seen.red() - colour.red()) + std::abs(seen.green() - colour.green()) + std::abs(seen.blue() - colour.blue()) < 24)
                    return origin + QPoint(x + 12, y + 12);
            }
        return std::nullopt;
    }
    QString viewerTitled(const QString& pattern) const
    {
        return x_.xdotool({"search", "--onlyvisible", "--name", pattern}).section('\n', 0, 0).trimmed();
    }
    testsupport::TempDir shots_;
};

TEST_F(ImageViewerProgramWindowTest, APictureOfTheMediaTourOpensInTheRunnersViewerAndStepsOn)
{
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    pause(2'500); // the offline history lands in the local store
    ASSERT_TRUE(openBySearch(main, "Media tour")) << output_.toStdString();
    pause(1'500);

    // Ben's harbour picture starts in its top-left colour.
    std::optional<QPoint> picture;
    ASSERT_TRUE(spinUntil([&] { return (picture = findColour(main, QColor("#2E6F95"))).has_value(); }, 20'000))
        << "the harbour picture is not in view";
    x_.xdotool({"mousemove", QString::number(picture->x()), QString::number(picture->y())});
    x_.xdotool({"click", "1"});
    QString viewer;
    ASSERT_TRUE(spinUntil([&] { return !(viewer = viewerTitled("^harbour\\.jpg .*1/[0-9]+$")).isEmpty(); }, 30'000))
        << output_.toStdString();
    EXPECT_EQ(windowSize(viewer), QSize(900, 700));
    saveScreen("chat-image-viewer-program", 700);

    // Right steps to the conversation's next picture in the same window; Escape hides it.
    x_.xdotool({"windowactivate", "--sync", viewer});
    x_.xdotool({"key", "Right"});
    ASSERT_TRUE(spinUntil([&] { return viewerTitled(" 2/[0-9]+$") == viewer; }, 30'000)) << output_.toStdString();
    x_.xdotool({"windowactivate", "--sync", viewer});
    x_.xdotool({"key", "Escape"});
    EXPECT_TRUE(spinUntil([&] { return viewerTitled(" 2/[0-9]+$").isEmpty(); }, 10'000));
}

} // namespace
