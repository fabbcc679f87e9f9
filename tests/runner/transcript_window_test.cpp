// The transcript in a real window against the local service: text is selected by dragging the
// real pointer across rows, in steps and in one jump, either way, and the copy key copies it.
#include "tests/runner/halvorn_window_fixture.h"
#include "tests/support/run_task.h"

#include <QRegularExpression>
#include <QSize>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

class TranscriptWindowTest : public HalvornWindowTest {
protected:
    bool openTour(const QString& main)
    {
        click(main, 72 + 1 + 140, 44 + 22);
        pause(300);
        key(main, "ctrl+a");
        type(main, "Transcript tour");
        pause(1'000);
        click(main, 72 + 1 + 160, 44 + 44 + 79);
        return spinUntil([&] { return output_.contains("title \"Transcript tour\""); }, 10'000);
    }
    // The sizes of the copies logged so far.
    QList<int> copiedSizes() const
    {
        static const QRegularExpression line(QStringLiteral(R"(\[transcript\] selection copied, (\d+) characters)"));
        QList<int> out;
        for (auto it = line.globalMatch(QString::fromUtf8(output_)); it.hasNext();) out << it.next().captured(1).toInt();
        return out;
    }
    // Ctrl+C: the size of the copy it logged, 0 when none came.
    int copy(const QString& main)
    {
        const qsizetype before = copiedSizes().size();
        key(main, "ctrl+c");
        if (!spinUntil([&] { return copiedSizes().size() > before; }, 10'000)) return 0;
        return copiedSizes().back();
    }
};

TEST_F(TranscriptWindowTest, ADragAcrossRowsSelectsTheirTextAndTheCopyKeyCopiesIt)
{
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(adasHistoryStored()) << output_.toStdString();
    ASSERT_TRUE(openTour(main)) << output_.toStdString();
    pause(1'000);
    const QSize size = windowSize(main);
    const int x = 72 + 1 + 320 + (size.width() - 393) / 2;
    const int top = size.height() / 3;

    // Downwards in small steps, as a hand drags: about three rows.
    x_.xdotool({"mousemove", "--window", main, QString::number(x), QString::number(top)});
    x_.xdotool({"mousedown", "1"});
    for (int step = 1; step <= 8; ++step) {
        x_.xdotool({"mousemove", "--window", main, QString::number(x + step * 4), QString::number(top + step * 20)});
        pause(30);
    }
    x_.xdotool({"mouseup", "1"});
    saveScreen("transcript-drag-selection-window", 300);
    const int stepped = copy(main);
    EXPECT_GT(stepped, 10) << output_.toStdString();
    EXPECT_TRUE(x_.selectionOwned("CLIPBOARD"));

    // A plain click ends it; then upwards in one jump, press, move and release in one go.
    click(main, x, top);
    pause(300);
    EXPECT_EQ(copy(main), 0) << "a click left the selection standing";
    x_.xdotool({"mousemove", "--window", main, QString::number(x + 40), QString::number(top + 200), "mousedown", "1", "mousemove",
                "--window", main, QString::number(x), QString::number(top), "mouseup", "1"});
    pause(300);
    EXPECT_GT(copy(main), 10) << output_.toStdString();
}

} // namespace
