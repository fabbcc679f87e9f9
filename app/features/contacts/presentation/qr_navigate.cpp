/*
 * Takes an image to a QR text, has the service resolve it and acts on the answer.
 * scanImageAndDispatch does the reading and leaves the reaction to an action passed in;
 * scanImageAndNavigateDesktop passes navigateQrResultDesktop, which picks the reaction by the type
 * held in the result. The asking screen travels as a QPointer and is tested again after a wait
 * before it is used. The container travels as a plain reference or pointer, so it must outlive the
 * whole flow.
 */
#include "app/features/contacts/presentation/qr_navigate.h"

#include "app/core/shell/profile_doors.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/features/agents_cloud/logic/agent_image_share.h"
#include "app/features/contacts/logic/qr_image_decoder.h"
#include "app/features/contacts/logic/qr_image_scan.h"
#include "app/features/shell/logic/shell_ports.h"
#include "app/l10n/app_localizations.h"
#include "platform/state/state.h"

#include <QUrl>

namespace {

// Offers to open a web link and turns down anything else. Plain words or a tel: code end in the
// "unrecognized" snack, while an http or https link is shown in full and launched only after the
// user agrees.
Task<void> openUnknownDesktop(QPointer<QWidget> context, QString raw)
{
    const AppLocalizations& l10n = appL10n();
    const QString text = raw.trimmed();
    // Strict parsing refuses a malformed link instead of repairing it, so what is launched matches
    // the text shown in the dialog.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https")) {
        if (context) showAppSnack(context, l10n.qrUnrecognizedCode(), AppSnackType::info);
        co_return;
    }
    if (!context) co_return;
    auto asking = showAppConfirmDialog(context, l10n.qrOpenLinkTitle(), text, l10n.contactsOpenInBrowser());
    const bool confirmed = co_await std::move(asking);
    // The screen may have closed while the dialog was open, and the launcher is looked up through
    // it.
    if (!confirmed || !context) co_return;
    bool opened = false;
    // A launch that reports false and one that throws UrlLaunchError end in the same snack. Other
    // exceptions go on to the caller.
    try {
        auto launching = linkLauncherPortsFor(context).urls->launchUrl(url);
        opened = co_await std::move(launching);
    } catch (const UrlLaunchError&) {
        opened = false;
    }
    if (!opened && context) showAppSnack(context, l10n.contactsCannotOpenLink(), AppSnackType::error);
}

// Does nothing when no opener is set. share is taken by value, so the coroutine has its own copy
// for as long as it runs.
Task<void> openAgentImage(ProviderContainer& scope, QrOpenAgentImageCreate share)
{
    const AgentImageOpener open = scope.read(agentImageOpenerProvider);
    if (!open) co_return;
    auto opening = open(AgentImagePayload{.code = share.code,
                                          .avatar = share.avatar,
                                          .imageName = share.imageName,
                                          .description = share.description,
                                          .summary = share.summary});
    co_await std::move(opening);
}

// On the desktop both user results show the profile, which offers the friendship itself.
Task<void> openUser(ProviderContainer& scope, QPointer<QWidget> context, QString userId)
{
    const ProfileDoors doors = scope.read(profileDoorsProvider);
    if (context && doors.openProfile) co_await doors.openProfile(context, std::move(userId), ProfileOpening::modal);
}

} // namespace

// result is a by-value parameter and lives in the coroutine's frame, so the pointers from get_if
// stay valid across the waits below.
Task<void> navigateQrResultDesktop(QPointer<QWidget> context, ProviderContainer& scope, QrResolveResult result)
{
    if (std::holds_alternative<QrConfirmDesktopLogin>(result)) {
        // The desktop never confirms a sign-in code: nothing goes to the service.
        if (context) showAppSnack(context, appL10n().qrLoginScanOnPhone(), AppSnackType::info);
    } else if (const auto* share = std::get_if<QrOpenAgentImageCreate>(&result)) {
        co_await openAgentImage(scope, *share);
    } else if (const auto* unknown = std::get_if<QrUnknownPayload>(&result)) {
        co_await openUnknownDesktop(context, unknown->raw);
    } else if (const auto* add = std::get_if<QrOpenAddContact>(&result)) {
        co_await openUser(scope, context, add->userId);
    } else if (const auto* profile = std::get_if<QrOpenUserProfile>(&result)) {
        co_await openUser(scope, context, profile->userId);
    }
}

// No path and no code in the image both leave text empty and end in the same snack. Only a decoded
// text reaches the resolver, and only a resolved result on a screen still open reaches the action.
Task<void> scanImageAndDispatch(QPointer<QWidget> context, ProviderContainer& scope, std::optional<QString> localPath,
                                QrResultAction action, QString remoteUrl)
{
    const AppLocalizations& l10n = appL10n();
    auto locating = localImagePathForQr(scope.read(qrImageFetcherProvider), remoteUrl, std::move(localPath));
    const std::optional<QString> path = co_await std::move(locating);
    std::optional<QString> text;
    if (path) {
        auto decoding = decodeQrFromImagePath(*path);
        text = co_await std::move(decoding);
    }
    // One check serves both waits above, since neither of them uses the screen.
    if (!context) co_return;
    if (!text) {
        showAppSnack(context, l10n.qrNoCodeInImage(), AppSnackType::info);
        co_return;
    }
    // The action runs inside the try as well, so an exception from a page it opened ends in the
    // same snack as a failed resolve and does not leave this function.
    try {
        // The local shared_ptr keeps the repository alive while its request is awaited.
        std::shared_ptr<QrResolveRepository> resolver = scope.read(qrResolveRepositoryProvider);
        auto resolving = resolver->resolve(*text);
        QrResolveResult result = co_await std::move(resolving);
        if (!context) co_return;
        auto acting = action(context, std::move(result));
        co_await std::move(acting);
    } catch (...) {
        if (context) showAppSnack(context, l10n.contactsNetworkError(), AppSnackType::error);
    }
}

Task<void> scanImageAndNavigateDesktop(QPointer<QWidget> context, ProviderContainer& scope, std::optional<QString> localPath,
                                       QString remoteUrl)
{
    ProviderContainer* s = &scope;
    // The lambda is no coroutine itself: it just returns the task, whose arguments are already in
    // that task's frame. Its capture is therefore not needed once the call has returned.
    QrResultAction action = [s](QPointer<QWidget> view, QrResolveResult result) {
        return navigateQrResultDesktop(std::move(view), *s, std::move(result));
    };
    co_await scanImageAndDispatch(std::move(context), scope, std::move(localPath), std::move(action), std::move(remoteUrl));
}
