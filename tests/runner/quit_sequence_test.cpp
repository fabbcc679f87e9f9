/*
 * Drives the quit sequence through recorded callbacks and then through a real tray icon. run()
 * goes as far as asking the app to exit and stops there; the rest follows when the app calls the
 * done callback or when the time bound passes on the virtual clock. The tray tests add the channel
 * host, which must keep answering tray calls after the icon it was given is gone.
 */
#include "runner/quit/quit_sequence.h"

#include "platform/channels/channel_names.h"
#include "platform/time/virtual_clock.h"
#include "runner/channels/channel_host.h"
#include "runner/reaper/child_reaper.h"
#include "runner/tray/tray_icon.h"
#include "runner/window/runner_window.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

class QuitSequenceTest : public ::testing::Test {
protected:
    // The callbacks write into this fixture, so the sequence must not outlive it. The app step
    // stores its done callback without calling it, which leaves the sequence waiting until the
    // test answers or advances the clock.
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
    // Both ways of finishing are tried again after the end; a second "kill" and "exit 0" would
    // make seven steps.
    clock_.advance(10'000);
    appDone();
    EXPECT_EQ(steps.size(), 5) << "the bound and a late answer change nothing";
}

TEST_F(QuitSequenceTest, AnAppThatNeverAnswersIsCutOffAfterTheBound)
{
    QuitSequence quit = make();
    quit.run();
    // One millisecond short of the bound the three opening steps stand alone; the next millisecond
    // reaches it exactly and adds the last two.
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
    // A restarted sequence would list six steps here.
    EXPECT_EQ(steps, (QStringList{"save", "tray", "app"}));
}

// The app's exit steps keep sending tray calls after the icon is gone; under the sanitizers a
// call that reached the freed icon is a report.
class QuitWithTrayTest : public ::testing::Test {
protected:
    // An invalid reply means the call was answered without a value; an exception from runTask
    // would fail the test instead.
    void sendTrayCalls()
    {
        MethodChannel tray(&link_.app(), ChannelNames::tray);
        EXPECT_FALSE(testsupport::runTask(tray.invokeMethod("setUnreadCount", QVariantMap{{"count", 5}})).isValid());
        EXPECT_FALSE(testsupport::runTask(tray.invokeMethod("configure", QVariantMap{{"quit", "Quit"}})).isValid());
    }
    VirtualClock clock_;
    ScopedClock use_{clock_};
    testsupport::TempDir dir_;
    ChannelLink link_;
    RunnerWindow window_{PlacementStore(dir_.file("runner.ini")), true};
    std::unique_ptr<TrayIcon> tray_ = std::make_unique<TrayIcon>(&window_);
    QPointer<TrayIcon> trayAlive_{tray_.get()};
    // Holds a plain pointer to the icon while tray_ owns it, so the host is declared last and
    // destroyed first.
    ChannelHost host_{link_.runner(), window_, tray_.get(), ChildReaper::instance()};
};

TEST_F(QuitWithTrayTest, QuitFromTheTrayMenuWhileTheAppsExitStepsStillSendTrayCalls)
{
    std::function<void()> appDone;
    bool ended = false;
    QuitSequence quit({
        .removeTray =
            [this] {
                // The host lets go before ownership moves on. This runs inside the icon's own menu
                // action, so retire() has to put off the deletion until that call has returned.
                host_.detachTray();
                TrayIcon::retire(std::move(tray_));
            },
        .requestAppExit = [&](std::function<void()> done) { appDone = std::move(done); },
        .terminate = [&](int) { ended = true; },
    });
    tray_->setQuitCallback([&] { quit.run(); });

    // quit.run() empties tray_ during this call, so the icon is followed through the QPointer from
    // here on.
    trayAlive_->choose(TrayIcon::quit);
    ASSERT_FALSE(trayAlive_.isNull()) << "not deleted inside its own menu action";
    EXPECT_FALSE(trayAlive_->iconAdded());
    sendTrayCalls();
    // Delivers pending deferred deletions by hand, as the test doesn't return to an event loop.
    // Tray calls are sent on both sides of it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(trayAlive_.isNull()) << "deleted once back in the event loop";
    sendTrayCalls();

    ASSERT_TRUE(appDone);
    EXPECT_FALSE(ended);
    appDone();
    EXPECT_TRUE(ended);
}

TEST_F(QuitWithTrayTest, ATrayDeletedBehindTheHostsBackLeavesItsCallsOnlyAnswering)
{
    // No detachTray() comes first, so the host must notice the deletion by itself.
    tray_.reset();
    sendTrayCalls();
}

} // namespace
