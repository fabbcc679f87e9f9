// The update offer and every stage of an in-app update, in a real window: the update flow
// drives the kit's update dialog through its ports, the test stands in for the download.
#include "app/features/app_update/presentation/app_update_pages.h"

#include "app/core/widgets/shared/app_dialog.h"
#include "platform/async/completer.h"
#include "platform/widgets/modal_route.h"
#include "tests/support/run_task.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

class UpdateDialogWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also skips the test body, so no test touches a window that was never
        // shown.
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs a real X server";
        window.resize(900, 620);
        window.setWindowTitle("Halvorn");
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Starts from the real ports, so the dialog, its closing and its messages are the app's
        // own. Only the browser and the download are replaced below.
        ports = updatePromptPortsFor(&window, {});
        ports.openUrl = [this](const QString& url) {
            opened.push_back(url);
            return true;
        };
        ports.runUpdate = [this](HttpCancelToken token, QString, std::function<void()> installing,
                                 DownloadProgress progress, int64_t) -> Task<DesktopUpdateResult> {
            this->token = token;
            onInstalling = installing;
            onProgress = progress;
            // Each run waits on the completer it found at its start. A test can therefore put a
            // new one in updateDone for the next run without disturbing an earlier one.
            Completer<DesktopUpdateResult> done = updateDone;
            co_return co_await done.future();
        };
        remote.versionName = "0.2.0";
        remote.versionCode = 12;
        remote.downloadUrl = "https://dl.example/halvorn-12.zip";
        remote.description = "Faster start-up and a quieter tray.";
    }

    // Finds a button by its exact text. Hidden or zero-width ones are passed over, so a button
    // that exists but is not on show counts as absent.
    QAbstractButton* button(const QString& text) const
    {
        for (QAbstractButton* b : window.findChildren<QAbstractButton*>())
            if (b->text() == text && b->isVisible() && b->width() > 0) return b;
        return nullptr;
    }
    // Labels match on a part of their text, while the fallback to buttons needs the whole text.
    bool shows(const QString& text) const
    {
        for (QLabel* l : window.findChildren<QLabel*>())
            if (l->isVisible() && l->text().contains(text)) return true;
        return button(text) != nullptr;
    }
    void save(const QString& name)
    {
        const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        // Pictures are taken only when the variable names a folder; otherwise this returns before
        // the wait and costs a normal run nothing.
        if (dir.isEmpty()) return;
        QTest::qWait(300); // the dialog's entrance
        EXPECT_TRUE(window.grab().save(dir + "/" + name + ".png"));
    }
    // Labels come up on the next turn after a stage change.
    bool showsSoon(const QString& text) const
    {
        return spinUntil([&] { return shows(text); }, 5'000);
    }
    bool underPointer(QAbstractButton* b) const
    {
        // childAt gives the innermost widget at the button's centre, which may be a child of the
        // button, so a hit inside it counts too. Anything else there means the button is covered.
        QWidget* hit = window.childAt(b->mapTo(&window, b->rect().center()));
        return hit == b || b->isAncestorOf(hit);
    }
    void click(const QString& text)
    {
        // Waits for the button to appear and to be uncovered. The outcome is not used here,
        // because the assertions below tell a missing button from a covered one.
        spinUntil([&] { return button(text) && underPointer(button(text)); }, 5'000);
        QAbstractButton* b = button(text);
        ASSERT_TRUE(b) << text.toStdString();
        ASSERT_TRUE(underPointer(b)) << text.toStdString() << " is covered";
        // The event goes straight to the widget, even if something lies above it; that is why the
        // cover is checked first.
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // The flow's ports for an opener inside the window, with this test's download.
    UpdatePromptPorts portsFor(QWidget* opener) const
    {
        UpdatePromptPorts p = updatePromptPortsFor(opener, {});
        // These two lambdas hold the fixture and not the opener, so they still work after the
        // opener is deleted.
        p.openUrl = ports.openUrl;
        p.runUpdate = ports.runUpdate;
        return p;
    }

    QWidget window;
    UpdatePromptPorts ports;
    RemoteAppVersion remote;
    std::vector<QString> opened;
    std::optional<HttpCancelToken> token;
    std::function<void()> onInstalling;
    DownloadProgress onProgress;
    Completer<DesktopUpdateResult> updateDone;
};

} // namespace

TEST_F(UpdateDialogWindowTest, TheOfferGoesThroughEveryStageDownToFailedAndTheBrowser)
{
    bool closed = false;
    // The captures live in the closure, so run is kept in a variable that outlasts the coroutine.
    // closed turns true only when the whole prompt has returned.
    auto run = [&]() -> Task<void> {
        co_await showUpdatePrompt(ports, false, 7, remote);
        closed = true;
    };
    auto prompt = run();
    ASSERT_TRUE(spinUntil([&] { return button("Update now") != nullptr; }));
    EXPECT_TRUE(showsSoon("New version v0.2.0 available"));
    EXPECT_TRUE(showsSoon(QString::fromUtf8("build 7 → 12")));
    EXPECT_TRUE(button("Later"));
    save("update-offer");

    click("Update now");
    ASSERT_TRUE(spinUntil([&] { return shows("Downloading v0.2.0"); }));
    EXPECT_TRUE(showsSoon(QString::fromUtf8("Downloading…")));
    // 44,040,192 of 67,108,864 bytes is 65.625 percent, shown as 66%, so the figure is rounded and
    // not cut off.
    onProgress(44'040'192, 67'108'864);
    ASSERT_TRUE(spinUntil([&] { return shows("66%"); }));
    save("update-downloading");

    onInstalling();
    ASSERT_TRUE(spinUntil([&] { return shows("Installing update"); }));
    EXPECT_FALSE(button("Cancel"));
    // The key goes to the widget with the focus, as a real one would, or to the window if there is
    // none.
    QTest::keyClick(window.focusWidget() ? window.focusWidget() : &window, Qt::Key_Escape);
    EXPECT_TRUE(showsSoon("Installing update")); // no escape while a stage is shown
    save("update-installing");

    updateDone.complete({DesktopUpdateOutcome::failed, DesktopUpdateFailure::network});
    ASSERT_TRUE(spinUntil([&] { return button("Download in browser") != nullptr; }));
    EXPECT_TRUE(showsSoon("Update failed"));
    save("update-failed");

    click("Download in browser");
    EXPECT_EQ(opened, std::vector<QString>{"https://dl.example/halvorn-12.zip"});
    ASSERT_TRUE(spinUntil([&] { return button("Update now") != nullptr; })) << "back to the offer";
    // The offer is back with its Later button, and pressing it ends the prompt.
    click("Later");
    ASSERT_TRUE(spinUntil([&] { return closed; }));
}

TEST_F(UpdateDialogWindowTest, CancelReturnsToTheOfferAndNotEligibleOpensTheBrowserAndCloses)
{
    bool closed = false;
    auto run = [&]() -> Task<void> {
        co_await showUpdatePrompt(ports, false, std::nullopt, remote);
        closed = true;
    };
    auto prompt = run();
    ASSERT_TRUE(spinUntil([&] { return button("Update now") != nullptr; }));
    EXPECT_TRUE(showsSoon("build 12"));
    click("Update now");
    ASSERT_TRUE(spinUntil([&] { return button("Cancel") != nullptr; }));
    click("Cancel");
    ASSERT_TRUE(token);
    EXPECT_TRUE(token->isCancelled());
    ASSERT_TRUE(spinUntil([&] { return button("Update now") != nullptr; }));
    // The first run reports its cancellation only now, after the offer is back, and must not
    // disturb it.
    updateDone.complete({DesktopUpdateOutcome::cancelled, std::nullopt});

    // The old completer is finished, so a second run waiting on it would have its result at once.
    // The new one has to be in place before the click starts that run.
    updateDone = Completer<DesktopUpdateResult>();
    click("Update now");
    ASSERT_TRUE(spinUntil([&] { return button("Cancel") != nullptr; }));
    updateDone.complete({DesktopUpdateOutcome::notEligible, std::nullopt});
    ASSERT_TRUE(spinUntil([&] { return closed; }));
    // The cancelled run must not open the browser; the single link comes from the run that was not
    // eligible.
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(UpdateDialogWindowTest, AForcedOfferHasNoLaterAndSurvivesEscape)
{
    bool closed = false;
    auto run = [&]() -> Task<void> {
        co_await showUpdatePrompt(ports, true, 3, remote);
        closed = true;
    };
    auto prompt = run();
    ASSERT_TRUE(spinUntil([&] { return button("Update now") != nullptr; }));
    EXPECT_FALSE(button("Later"));
    QTest::keyClick(window.focusWidget() ? window.focusWidget() : &window, Qt::Key_Escape);
    // Gives a close set off by Escape the chance to happen; otherwise the check below could pass
    // too early.
    testsupport::processEvents();
    EXPECT_FALSE(closed);
    EXPECT_TRUE(button("Update now"));
    ports.closeDialog(); // only the caller closes it
    ASSERT_TRUE(spinUntil([&] { return closed; }, 5'000));
}

TEST_F(UpdateDialogWindowTest, TheFlowClosesItsOwnDialogAndOutlivesItsOpener)
{
    auto* opener = new QWidget(&window);
    bool closed = false;
    // The ports are taken by value, so the coroutine frame keeps its own copy for as long as the
    // prompt runs.
    auto run = [&](UpdatePromptPorts p) -> Task<void> {
        co_await showUpdatePrompt(p, false, 7, remote);
        closed = true;
    };
    auto prompt = run(portsFor(opener));
    click("Update now");
    ASSERT_TRUE(spinUntil([&] { return button("Cancel") != nullptr; }));
    // Another dialog opens above the download; the flow's end closes only its own.
    auto asking = showAppConfirmDialog(&window, "Sign out?", "You can sign in again.", "Sign out");
    // The update dialog and the confirmation above it are both open before the flow ends.
    ASSERT_EQ(ModalRoute::routesOf(&window).size(), 2u);
    updateDone.complete({DesktopUpdateOutcome::notEligible, std::nullopt});
    ASSERT_TRUE(spinUntil([&] { return closed; }));
    ASSERT_EQ(ModalRoute::routesOf(&window).size(), 1u);
    EXPECT_TRUE(showsSoon("Sign out?")) << "the dialog above stays";
    // The route left on top is the confirmation. Closing it uncovers the window for the second
    // half.
    ModalRoute::topOf(&window)->close();

    // The opener goes mid-download (a sign-out): the dialog still follows every stage.
    closed = false;
    // The first half completed the old completer, so the second download needs a fresh one before
    // it starts.
    updateDone = Completer<DesktopUpdateResult>();
    auto again = run(portsFor(opener));
    click("Update now");
    ASSERT_TRUE(spinUntil([&] { return button("Cancel") != nullptr; }));
    // Deleting a child takes it out of its parent, so the window will not delete it again.
    delete opener;
    onProgress(33'554'432, 67'108'864);
    EXPECT_TRUE(showsSoon("50%"));
    onInstalling();
    EXPECT_TRUE(showsSoon("Installing update"));
    updateDone.complete({DesktopUpdateOutcome::failed, DesktopUpdateFailure::network});
    EXPECT_TRUE(showsSoon("Update failed"));
    // The failed stage has a Later button too, and it ends the prompt even with the opener gone.
    click("Later");
    ASSERT_TRUE(spinUntil([&] { return closed; }));
}
