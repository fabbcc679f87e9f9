/*
 * Runs the update prompt flow, and the checks that lead to it, without a window, a browser or a
 * download. PromptHarness fills the flow's ports with lambdas that record what they are given; the
 * test then plays the user through args.onStart, onCancel and onBrowser, and the updater through
 * onProgress, onInstalling and finishUpdate. The later tests put the same ports behind a canned or
 * throwing fetch. The lambdas point back at the harness, so a test that opened a dialog closes it
 * and runs the task to its end before the harness goes.
 */
#include "app/features/app_update/logic/update_check.h"
#include "app/features/app_update/logic/update_prompt.h"

#include "platform/async/completer.h"
#include "tests/support/run_task.h"

#include <QPointer>

#include <gtest/gtest.h>

using testsupport::processEvents;

namespace {

// The dialog and the system as the flow sees them, recorded.
class PromptHarness {
public:
    PromptHarness()
    {
        ports.showDialog = [this](AppUpdateDialogArgs a) -> Task<void> {
            args = std::move(a);
            holder = args.stage;
            ++dialogs;
            // The copy sits in the coroutine frame and is all that is used after the suspension.
            // It has to share its completion with the member, or closer.complete() would never end
            // this wait.
            Completer<void> closed = closer;
            co_await closed.future();
        };
        // Only this port raises closedByFlow. The harness's own closeDialog() stands for the user
        // and leaves the count alone, so a test can tell who closed the dialog.
        ports.closeDialog = [this] {
            ++closedByFlow;
            closer.complete();
        };
        ports.openUrl = [this](const QString& url) {
            opened.push_back(url);
            return openSucceeds;
        };
        ports.showError = [this](const QString& t) { errors.push_back(t); };
        ports.showSuccess = [this](const QString& t) { successes.push_back(t); };
        ports.mounted = [this] { return mounted; };
        ports.runUpdate = [this](HttpCancelToken token, QString url, std::function<void()> onInstalling,
                                 DownloadProgress onProgress, int64_t code) -> Task<DesktopUpdateResult> {
            updateToken = token;
            updateUrl = url;
            updateCode = code;
            this->onInstalling = onInstalling;
            this->onProgress = onProgress;
            // The result comes later from finishUpdate(), so a test can look at the stages while
            // the flow is still waiting here.
            Completer<DesktopUpdateResult> done = updateDone;
            co_return co_await done.future();
        };
    }

    // The flow disposes of the holder once the dialog has closed.
    std::optional<AppUpdateStage> stage() const { return holder ? holder->value() : std::nullopt; }
    void closeDialog() { closer.complete(); }
    void finishUpdate(DesktopUpdateOutcome outcome)
    {
        updateDone.complete({outcome, std::nullopt});
        // Gives the waiting flow a turn to act on the result before the test looks at the stage.
        processEvents();
    }

    UpdatePromptPorts ports;
    AppUpdateDialogArgs args;
    // Turns null when the holder is deleted. stage() then answers nullopt, the same value as for
    // the plain offer.
    QPointer<AppUpdateStageHolder> holder;
    int dialogs = 0;
    int closedByFlow = 0;
    Completer<void> closer;
    std::vector<QString> opened, errors, successes;
    bool openSucceeds = true;
    bool mounted = true;
    std::optional<HttpCancelToken> updateToken;
    QString updateUrl;
    int64_t updateCode = 0;
    std::function<void()> onInstalling;
    DownloadProgress onProgress;
    Completer<DesktopUpdateResult> updateDone;
};

RemoteAppVersion offered()
{
    RemoteAppVersion v;
    v.versionName = "0.2.0";
    v.versionCode = 12;
    v.downloadUrl = "https://dl.example/halvorn-12.zip";
    v.description = "Faster";
    return v;
}

} // namespace

TEST(UpdatePrompt, TheStagesFollowTheUpdateDownToFailed)
{
    PromptHarness h;
    auto prompt = showUpdatePrompt(h.ports, false, 7, offered());
    // No events are run before this check, so the prompt has to reach showDialog within the call
    // itself.
    ASSERT_EQ(h.dialogs, 1);
    EXPECT_EQ(h.args.description, "Faster");
    EXPECT_EQ(h.args.localBuild, 7);
    EXPECT_EQ(h.stage(), std::nullopt);

    h.args.onStart();
    EXPECT_EQ(h.stage(), AppUpdateStage(AppUpdateDownloading{0, 0}));
    EXPECT_EQ(h.updateUrl, "https://dl.example/halvorn-12.zip");
    EXPECT_EQ(h.updateCode, 12);
    // A negative total reaches the stage as 0: (50, -1) becomes {50, 0}, while (50, 100) below
    // passes unchanged.
    h.onProgress(50, -1);
    EXPECT_EQ(h.stage(), AppUpdateStage(AppUpdateDownloading{50, 0}));
    h.onProgress(50, 100);
    EXPECT_EQ(h.stage(), AppUpdateStage(AppUpdateDownloading{50, 100}));
    h.onInstalling();
    EXPECT_EQ(h.stage(), AppUpdateStage(AppUpdateInstalling{}));
    h.onProgress(60, 100); // no longer downloading: ignored
    EXPECT_EQ(h.stage(), AppUpdateStage(AppUpdateInstalling{}));
    h.finishUpdate(DesktopUpdateOutcome::failed);
    EXPECT_EQ(h.stage(), AppUpdateStage(AppUpdateFailed{}));

    // The browser button opens the link and also takes the failed stage back to the offer, which
    // is nullopt.
    h.args.onBrowser();
    EXPECT_EQ(h.stage(), std::nullopt);
    EXPECT_EQ(h.opened, std::vector<QString>{"https://dl.example/halvorn-12.zip"});
    h.closeDialog();
    testsupport::runTask(std::move(prompt));
}

TEST(UpdatePrompt, CancelReturnsToTheOfferAndClosingCancelsTheDownload)
{
    PromptHarness h;
    auto prompt = showUpdatePrompt(h.ports, false, std::nullopt, offered());
    h.args.onStart();
    h.args.onCancel();
    ASSERT_TRUE(h.updateToken);
    EXPECT_TRUE(h.updateToken->isCancelled());
    EXPECT_EQ(h.stage(), std::nullopt);
    // The cancelled result arrives after the stage has already gone back to the offer, and must
    // not change it.
    h.finishUpdate(DesktopUpdateOutcome::cancelled);
    EXPECT_EQ(h.stage(), std::nullopt);

    h.args.onStart();
    // A new start must bring a token of its own, not the cancelled one. The copy shares its state
    // with the flow's token, so it can still be asked after the dialog has closed.
    const HttpCancelToken second = *h.updateToken;
    EXPECT_FALSE(second.isCancelled());
    h.closeDialog();
    testsupport::runTask(std::move(prompt));
    EXPECT_TRUE(second.isCancelled());
    h.finishUpdate(DesktopUpdateOutcome::cancelled); // after the close: nothing to update
}

TEST(UpdatePrompt, NotEligibleOpensTheBrowserAndClosesOnlyANonForcedDialog)
{
    for (bool forced : {false, true}) {
        PromptHarness h;
        auto prompt = showUpdatePrompt(h.ports, forced, 7, offered());
        h.args.onStart();
        h.finishUpdate(DesktopUpdateOutcome::notEligible);
        EXPECT_EQ(h.opened.size(), 1u) << forced;
        // A forced dialog has to stay up after the browser opens, so the flow must not call its
        // close port in that round.
        EXPECT_EQ(h.closedByFlow, forced ? 0 : 1) << forced;
        EXPECT_EQ(h.stage(), std::nullopt) << forced;
        // Ends the prompt in the forced round. In the unforced round the flow has completed closer
        // already, and this second completion must change nothing.
        h.closeDialog();
        testsupport::runTask(std::move(prompt));
    }
}

TEST(UpdatePrompt, AFailedBrowserLaunchSaysSo)
{
    PromptHarness h;
    h.openSucceeds = false;
    auto prompt = showUpdatePrompt(h.ports, false, 7, offered());
    h.args.onBrowser();
    EXPECT_EQ(h.errors, std::vector<QString>{"Couldn't open the download link"});
    h.closeDialog();
    testsupport::runTask(std::move(prompt));
}

namespace {

// The copied ports still point at h, so h must outlive the check. The default version gives local
// build 7, below the 12 of offered().
UpdateCheckPorts checkPorts(PromptHarness& h, std::function<Task<RemoteAppVersion>(QString)> fetch,
                            QString version = "0.1.0+7")
{
    UpdateCheckPorts p;
    p.fetch = std::move(fetch);
    p.applicationVersion = version;
    p.platformLabel = "linux";
    p.prompt = h.ports;
    return p;
}

std::function<Task<RemoteAppVersion>(QString)> answering(RemoteAppVersion v)
{
    // v lives in the closure and not in the coroutine frame, so the closure has to live until the
    // body has read it.
    return [v](QString) -> Task<RemoteAppVersion> { co_return RemoteAppVersion(v); };
}

std::function<Task<RemoteAppVersion>(QString)> failing()
{
    return [](QString) -> Task<RemoteAppVersion> {
        throw json::JsonTypeError("version", "object", "string");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call directly instead of going through the task.
        co_return RemoteAppVersion{};
    };
}

} // namespace

TEST(UpdateCheck, TheManualCheckSaysUpToDateOrFailedAndOffersANewerBuild)
{
    RemoteAppVersion same = offered();
    // Build 7 against the local 7 is not newer, so there is nothing to offer.
    same.versionCode = 7;
    {
        PromptHarness h;
        testsupport::runTask(runManualUpdateCheck(checkPorts(h, answering(same))));
        EXPECT_EQ(h.successes, std::vector<QString>{"You're on the latest version"});
        EXPECT_EQ(h.dialogs, 0);
    }
    {
        PromptHarness h;
        testsupport::runTask(runManualUpdateCheck(checkPorts(h, failing())));
        EXPECT_EQ(h.errors, std::vector<QString>{"Couldn't check for updates. Please try again later."});
    }
    {
        PromptHarness h;
        UpdateCheckPorts p = checkPorts(h, answering(same));
        // With a label this answer would give the up-to-date message, so the error comes from the
        // empty label alone.
        p.platformLabel.clear();
        testsupport::runTask(runManualUpdateCheck(p));
        EXPECT_EQ(h.errors.size(), 1u);
    }
    {
        PromptHarness h;
        RemoteAppVersion forced = offered();
        // Without a build number in "0.1.0", 12 is above 0 and makes an offer, and 0 is below 10
        // and forces it.
        forced.minVersionCode = 10;
        auto check = runManualUpdateCheck(checkPorts(h, answering(forced), "0.1.0"));
        ASSERT_EQ(h.dialogs, 1);
        EXPECT_TRUE(h.args.forced);
        EXPECT_EQ(h.args.localBuild, std::nullopt); // an unparsable build counts as 0 and is not shown
        h.closeDialog();
        testsupport::runTask(std::move(check));
    }
}

TEST(UpdateCheck, TheColdStartCheckIsSilentOnFailureAndOffersOnlyWhileMounted)
{
    {
        PromptHarness h;
        testsupport::runTask(runColdStartUpdateCheck(checkPorts(h, failing())));
        EXPECT_TRUE(h.errors.empty());
        EXPECT_EQ(h.dialogs, 0);
    }
    {
        PromptHarness h;
        // Build 12 against 7 would be offered, so only the unmounted state keeps the dialog away.
        h.mounted = false;
        testsupport::runTask(runColdStartUpdateCheck(checkPorts(h, answering(offered()))));
        EXPECT_EQ(h.dialogs, 0);
    }
    {
        PromptHarness h;
        auto check = runColdStartUpdateCheck(checkPorts(h, answering(offered())));
        ASSERT_EQ(h.dialogs, 1);
        EXPECT_FALSE(h.args.forced);
        h.closeDialog();
        testsupport::runTask(std::move(check));
    }
}
