/*
 * Runs the update dialog and the download started from it over one shared state. The dialog's
 * callbacks change the stage in the holder, which the dialog is given as a plain pointer, and the
 * download reports its progress to the same holder. The prompt's coroutine owns the state until
 * the dialog ends, then marks it closed, cancels the download and destroys the holder. A download
 * still winding down keeps the state alive, but can no longer change the stage.
 */
#include "app/features/app_update/logic/update_prompt.h"

#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <memory>

namespace {

struct PromptState {
    UpdatePromptPorts ports;
    RemoteAppVersion remote;
    bool forced = false;
    std::unique_ptr<AppUpdateStageHolder> holder = std::make_unique<AppUpdateStageHolder>();
    std::optional<HttpCancelToken> token;
    bool closed = false;
    bool dialogClosedByFlow = false;

    // Does nothing once the dialog has ended, so late callbacks never reach the destroyed holder.
    void setStage(std::optional<AppUpdateStage> stage)
    {
        if (closed || !holder) return;
        holder->set(std::move(stage));
    }
    bool downloading() const
    {
        return holder && holder->value() && std::holds_alternative<AppUpdateDownloading>(*holder->value());
    }
    bool mounted() const { return !ports.mounted || ports.mounted(); }
};

// The stage is cleared first, which puts the dialog back to the offer whether or not the link
// opens.
void browserAction(const std::shared_ptr<PromptState>& s)
{
    s->setStage(std::nullopt);
    if (!launchUpdate(s->ports, s->remote) && s->mounted() && s->ports.showError)
        s->ports.showError(appL10n().appversionOpenDownloadLinkFailed());
}

Task<void> runDesktopInApp(std::shared_ptr<PromptState> s)
{
    HttpCancelToken token;
    // Kept in the state so that onCancel and the end of the prompt can cancel this run.
    s->token = token;
    s->setStage(AppUpdateDownloading{0, 0});
    // The callbacks hold the state weakly, so a copy kept by the updater does not prolong its
    // life.
    std::weak_ptr<PromptState> weak = s;
    auto onInstalling = [weak] {
        if (auto st = weak.lock()) st->setStage(AppUpdateInstalling{});
    };
    auto onProgress = [weak](int64_t received, int64_t total) {
        auto st = weak.lock();
        // Progress that arrives after a cancel or after installing began is dropped; otherwise it
        // would bring the downloading stage back.
        if (!st || !st->downloading()) return;
        // A negative total becomes 0: (500, -1) is stored as {500, 0}.
        st->setStage(AppUpdateDownloading{received, total < 0 ? 0 : total});
    };
    const DesktopUpdateResult result =
        co_await s->ports.runUpdate(token, s->remote.downloadUrl, onInstalling, onProgress, s->remote.versionCode);
    switch (result.outcome) {
    case DesktopUpdateOutcome::notEligible:
        s->setStage(std::nullopt);
        launchUpdate(s->ports, s->remote);
        // A forced prompt stays open after the browser launch; an optional one closes unless it
        // already has.
        if (!s->forced && !s->closed && s->mounted() && s->ports.closeDialog) s->ports.closeDialog();
        break;
    case DesktopUpdateOutcome::cancelled:
        s->setStage(std::nullopt);
        break;
    case DesktopUpdateOutcome::failed:
        s->setStage(AppUpdateFailed{});
        break;
    case DesktopUpdateOutcome::restarting:
        break; // the installing stage stays until the process ends
    }
}

} // namespace

bool launchUpdate(const UpdatePromptPorts& ports, const RemoteAppVersion& remote)
{
    if (remote.downloadUrl.isEmpty() || !ports.openUrl) return false;
    return ports.openUrl(remote.downloadUrl);
}

Task<void> showUpdatePrompt(UpdatePromptPorts ports, bool forced, std::optional<int64_t> localBuild,
                            RemoteAppVersion remote)
{
    auto s = std::make_shared<PromptState>();
    s->ports = std::move(ports);
    s->remote = remote;
    s->forced = forced;

    AppUpdateDialogArgs args;
    args.description = remote.descriptionFor(s->ports.languageTag);
    args.forced = forced;
    args.localBuild = localBuild;
    args.versionCode = remote.versionCode;
    args.versionName = remote.versionName;
    args.stage = s->holder.get();
    args.onStart = [weak = std::weak_ptr<PromptState>(s)] {
        if (auto st = weak.lock(); st && !st->closed) fireAndForget("appversion.update", runDesktopInApp(st));
    };
    args.onCancel = [weak = std::weak_ptr<PromptState>(s)] {
        auto st = weak.lock();
        if (!st) return;
        if (st->token) st->token->cancel();
        st->setStage(std::nullopt);
    };
    args.onBrowser = [weak = std::weak_ptr<PromptState>(s)] {
        if (auto st = weak.lock()) browserAction(st);
    };

    // A dialog failure is held back until the cleanup below has run, then passed to the caller.
    std::exception_ptr failure;
    try {
        co_await s->ports.showDialog(std::move(args));
    } catch (...) {
        failure = std::current_exception();
    }
    // Set before the cancel, so whatever the cancelled download still reports is ignored, and
    // before the holder goes.
    s->closed = true;
    if (s->token) s->token->cancel();
    s->holder.reset();
    if (failure) std::rethrow_exception(failure);
}
