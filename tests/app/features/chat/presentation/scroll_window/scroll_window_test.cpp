// The transcript scrolled by the wheel in a real window under Xvfb: after every notch what the
// screen shows (pixels the view moved, plus the strip it painted and what the overlays
// uncovered) is what a fresh paint of the whole viewport at the same place shows. Over a plain
// background a notch paints only a strip; over a picture that stays behind the rows it paints
// the whole viewport.
#include "tests/support/run_task.h"
#include "tests/support/x_server_fixture.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

using testsupport::spinUntil;

struct ScrollCase {
    const char* name;
    QStringList args;
    bool strips; // whether a notch paints less than the viewport
};

class ScrollWindowTest : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(ScrollWindowTest, EveryNotchShowsWhatAFreshPaintShows)
{
    if (const QString absent = XServer::missing({"Xvfb", "openbox", "xdotool"}); !absent.isEmpty())
        GTEST_SKIP() << "needs " << absent.toStdString();
    XServer x;
    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.startWindowManager());
    QProcessEnvironment env = x.environment();
    env.insert("LANG", "en_US.UTF-8");
    QProcess host;
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QByteArray output;
    QObject::connect(&host, &QProcess::readyReadStandardOutput, [&] { output += host.readAllStandardOutput(); });
    host.start(SCROLL_WINDOW_HOST, GetParam().args);
    ASSERT_TRUE(host.waitForStarted());
    ASSERT_TRUE(spinUntil([&] { return output.contains("[scroll-host] ready "); }, 60'000)) << output.toStdString();
    const QList<QByteArray> words = output.mid(output.indexOf("[scroll-host] ready ")).split('\n').front().split(' ');
    ASSERT_EQ(words.size(), 4);
    const QString window = x.xdotool({"search", "--onlyvisible", "--name", "^Scroll tour$"}).section('\n', 0, 0).trimmed();
    ASSERT_FALSE(window.isEmpty());
    x.xdotool({"mousemove", "--window", window, QString::fromLatin1(words[2]), QString::fromLatin1(words[3])});

    // Older rows first (button 4), then back towards the newest (button 5).
    const QList<int> notches = {4, 4, 4, 4, 4, 4, 5, 5, 4};
    for (qsizetype n = 0; n < notches.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "notch " << n);
        output.clear();
        x.xdotool({"click", QString::number(notches[n])});
        ASSERT_TRUE(spinUntil([&] { return output.contains("[scroll-host] scrolled "); }, 30'000)) << "the view never moved";
        host.write("compare\n");
        ASSERT_TRUE(spinUntil([&] { return output.contains("[scroll-host] compared "); }, 30'000)) << output.toStdString();
        const QList<QByteArray> result = output.mid(output.indexOf("[scroll-host] compared ")).split('\n').front().split(' ');
        ASSERT_EQ(result.size(), 5);
        EXPECT_EQ(result[2].toInt(), -1) << "the pixels on screen differ from a fresh paint from viewport row " << result[2].toStdString();
        const int painted = result[3].toInt();
        const int full = result[4].toInt();
        if (GetParam().strips) {
            EXPECT_GT(painted, 0);
            EXPECT_LT(painted, full / 2) << "a notch repainted " << painted << " of " << full << " rows";
        } else {
            EXPECT_EQ(painted, full);
        }
    }
    host.closeWriteChannel();
    host.terminate();
    if (!host.waitForFinished(5000)) host.kill();
}

INSTANTIATE_TEST_SUITE_P(Backgrounds, ScrollWindowTest,
                         ::testing::Values(ScrollCase{"PlainFill", {"plain"}, true}, ScrollCase{"PlainFillWithChecks", {"plain", "checks"}, true},
                                           ScrollCase{"FixedPicture", {"picture"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
