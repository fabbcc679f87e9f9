#include "runner/quit/quit_sequence.h"

#include "platform/time/virtual_clock.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

class QuitSequenceTest : public ::testing::Test {
protected:
    QuitSequence make()
    {
        return QuitSequence({
            .savePlacement = [this] { steps << "save"; },
            .removeTray = [this] { steps << "tray"; },
            .requestAppExit =
                [this](std::function<void()> done) {
                    steps << "app";
                    appDone = std::move(done);
                },
            .killChildren = [this] { steps << "kill"; },
            .terminate = [this](int code) { steps << QString("exit %1").arg(code); },
        });
    }
    VirtualClock clock_;
    ScopedClock use_{clock_};
    QStringList steps;
    std::function<void()> appDone;
};

TEST_F(QuitSequenceTest, RunsTheAppsExitStepsBeforeEndingChildrenAndTheProcess)
{
    QuitSequence quit = make();
    quit.run();
    EXPECT_EQ(steps, (QStringList{"save", "tray", "app"}));
    clock_.advance(1000);
    appDone();
    EXPECT_EQ(steps, (QStringList{"save", "tray", "app", "kill", "exit 0"}));
    clock_.advance(10'000);
    appDone();
    EXPECT_EQ(steps.size(), 5) << "the bound and a late answer change nothing";
}

TEST_F(QuitSequenceTest, AnAppThatNeverAnswersIsCutOffAfterTheBound)
{
    QuitSequence quit = make();
    quit.run();
    clock_.advance(QuitSequence::kAppExitBoundMs - 1);
    EXPECT_EQ(steps.size(), 3);
    clock_.advance(1);
    EXPECT_EQ(steps, (QStringList{"save", "tray", "app", "kill", "exit 0"}));
}

TEST_F(QuitSequenceTest, ASecondQuitWhileRunningIsIgnored)
{
    QuitSequence quit = make();
    quit.run();
    quit.run();
    EXPECT_EQ(steps, (QStringList{"save", "tray", "app"}));
}

} // namespace
