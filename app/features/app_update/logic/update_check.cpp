/*
 * Compares the running build with the remote version record and, when an update is on offer,
 * awaits the prompt. Both checks take the build number from the version text, fetch the record,
 * decide, and confirm that the screen is still there before touching it. Without an update or on
 * failure, the start-up check ends quietly, while the manual one tells the user. The ports are
 * taken by value, so they live in the coroutine's frame across the awaits.
 */
#include "app/features/app_update/logic/update_check.h"

#include "app/features/app_update/logic/update_decision.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"

namespace {

QString localVersionName(const QString& applicationVersion)
{
    return applicationVersion.section(QLatin1Char('+'), 0, 0);
}

// An unset `mounted` port counts as mounted.
bool stillMounted(const UpdateCheckPorts& ports)
{
    return !ports.prompt.mounted || ports.prompt.mounted();
}

// Build 0 stands for a version text that gave no number, so the prompt gets none instead of a
// misleading 0.
std::optional<int64_t> knownBuild(int64_t local)
{
    if (local >= 1) return local;
    return std::nullopt;
}

} // namespace

Task<void> runColdStartUpdateCheck(UpdateCheckPorts ports)
{
    // The prompt is awaited inside the try as well, so an exception from the dialog ends here too.
    try {
        if (ports.platformLabel.isEmpty()) co_return;
        const int64_t local = localBuildNumberOf(ports.applicationVersion);
        debugPrint(QStringLiteral("[appversion] platform=") + ports.platformLabel + QStringLiteral(" local versionName=") +
                   localVersionName(ports.applicationVersion) + QStringLiteral(" versionCode=") + QString::number(local));
        const RemoteAppVersion remote = co_await ports.fetch(ports.platformLabel);
        debugPrint(QStringLiteral("[appversion] remote versionName=") + remote.versionName + QStringLiteral(" versionCode=") +
                   QString::number(remote.versionCode));
        const UpdateDecision decision = decideUpdate(local, remote);
        const auto* available = std::get_if<UpdateAvailable>(&decision);
        // The screen may have closed during the fetch, so this is asked after the await, not
        // before it.
        if (!stillMounted(ports) || !available) co_return;
        co_await showUpdatePrompt(ports.prompt, available->forced, knownBuild(local), available->version);
    } catch (...) {
        // The check at start never bothers the user.
    }
}

Task<void> runManualUpdateCheck(UpdateCheckPorts ports)
{
    const AppLocalizations& l10n = appL10n();
    if (ports.platformLabel.isEmpty()) {
        if (ports.prompt.showError) ports.prompt.showError(l10n.appversionCheckFailed());
        co_return;
    }
    bool failed = false;
    try {
        const int64_t local = localBuildNumberOf(ports.applicationVersion);
        const RemoteAppVersion remote = co_await ports.fetch(ports.platformLabel);
        const UpdateDecision decision = decideUpdate(local, remote);
        if (!stillMounted(ports)) co_return;
        if (const auto* available = std::get_if<UpdateAvailable>(&decision)) {
            co_await showUpdatePrompt(ports.prompt, available->forced, knownBuild(local), available->version);
        } else if (ports.prompt.showSuccess) {
            ports.prompt.showSuccess(l10n.appversionUpToDate());
        }
    } catch (...) {
        failed = true;
    }
    // Reached with `failed` set when the fetch, the decision or the prompt threw; the screen is
    // asked for again because it may have gone meanwhile.
    if (failed && stillMounted(ports) && ports.prompt.showError) ports.prompt.showError(l10n.appversionCheckFailed());
}
