/*
 * Carries out what a mini app's window asks of the main program: discuss, forward, download, open
 * a link outside, or report that the engine is unavailable. zandelWindowActionsBinding puts these
 * handlers into one value whose callbacks keep the container's address. Steps that show a dialog
 * or the forward screen raise the main window first, as the mini app's window would cover them.
 * The context widget is held in a QPointer and tested after a suspension, so work that needs a
 * place to show itself stops quietly when the widget is gone.
 */
#include "app/bindings/zandel_window_action_bindings.h"

#include "app/core/downloads/download_names.h"
#include "app/core/downloads/downloads_notifier.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/links/deep_link.h"
#include "app/core/links/external_launch_gate.h"
#include "app/core/platform_channels/native_channel.h"
#include "app/core/platform_channels/window_services.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/services/zandel/zandel_download_file.h"
#include "app/core/services/zandel/zandel_entries_controller.h"
#include "app/core/text/zandel_link.h"
#include "app/core/viewer/desktop_file_open.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/features/chat/logic/attachments/attachment_files.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/forwarding/forward_message.h"
#include "app/features/chat/presentation/forwarding/forward_screen_host.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#ifndef HALVORN_ENGINE_INSTALL_URL
#error "HALVORN_ENGINE_INSTALL_URL is set by the build (app/bindings/CMakeLists.txt)"
#endif

namespace {

constexpr Logger actionsLog{"zandel.actions"};

// Raising is best effort: a failure is logged and the caller goes on.
Task<void> raiseMainWindow()
{
    try {
        co_await WindowService::showMainWindow();
    } catch (const std::exception& e) {
        actionsLog.w("raising the main window failed", e);
    }
}

// The title of the conversation, else its peer's name, else empty.
QString conversationTitle(ProviderContainer& scope, const QString& sessionId)
{
    // A copy of the state, so the iterator found stays valid while the title is read.
    const ChatListState list = scope.read(chatListProvider);
    const auto found = list.itemsById.constFind(sessionId);
    if (found == list.itemsById.constEnd()) return {};
    if (!found->title.isEmpty()) return found->title;
    return found->peer ? found->peer->nickname : QString();
}

// The suggested name as a plain file name, else the address's last segment, else "download".
void showFailure(const QPointer<QWidget>& context, const QString& reason)
{
    // Puts the reason into the download-failed text, and stays silent when the widget is gone.
    if (context) showAppSnack(context, appL10n().viewerDownloadFailed(reason), AppSnackType::error);
}

} // namespace

// Works out where to go but does not navigate; the discuss action does that with the returned
// route. An address without an entry, or an entry without an owner, gives nullopt before the
// window is raised, so the user sees nothing happen. A chat that cannot be resolved gives nullopt
// after a notice.
Task<std::optional<ZandelDiscussTarget>> prepareZandelDiscussion(QWidget* contextWidget, ProviderContainer& scope, QString url)
{
    QPointer<QWidget> context(contextWidget);
    const std::optional<ZandelEntry> entry = scope.read(zandelEntriesControllerProvider.notifier)->entryForUrl(url);
    if (!entry || entry->ownerAgentId.isEmpty()) co_return std::nullopt;
    co_await raiseMainWindow();
    DirectChat chat;
    try {
        chat = co_await resolveDirectChat(scope, entry->ownerAgentId);
    } catch (const std::exception& e) {
        actionsLog.w("opening the owner's chat failed", e);
        if (context) showAppSnack(context, appL10n().profileOpenChatFailed(), AppSnackType::error);
        co_return std::nullopt;
    }
    const QString host = zandelHostKey(url).value_or(QString());
    const AppLocalizations& l10n = appL10n();
    // A name that only repeats the host key says nothing about the app. An entry named "Budget"
    // gets a draft with that name; an entry with no name, or one equal to its host key, gets the
    // general draft.
    const QString draft = !entry->name.isEmpty() && entry->name != host ? l10n.zandelDiscussDraft(entry->name)
                                                                         : l10n.zandelDiscussDraftGeneric();
    // The draft travels inside the route, so the chat page receives it on opening and nothing is
    // sent from here.
    co_return ZandelDiscussTarget{
        chatRoomLocation(chat.sessionId, true, false, conversationTitle(scope, chat.sessionId), chat.peerUserId, QString(), draft)};
}

// Raises the window, asks, and then opens the choice of recipients. An empty address ends at once,
// before the window moves.
Task<void> forwardZandel(QWidget* contextWidget, ProviderContainer& scope, QString url)
{
    QPointer<QWidget> context(contextWidget);
    if (url.isEmpty()) co_return;
    co_await raiseMainWindow();
    if (!context) co_return;
    const AppLocalizations& l10n = appL10n();
    const bool confirmed =
        co_await showAppConfirmDialog(context, l10n.zandelShareConfirmTitle(), l10n.zandelShareConfirmBody(), l10n.commonForward());
    // The dialog suspends for as long as the user thinks, so the widget is tested again together
    // with the answer.
    if (!confirmed || !context) co_return;
    co_await forwardText(scope, forwardHostFor(context, scope), url);
}

// Checks the path, imports the file under a readable name and only then deletes the source. A
// failure in the first two steps shows a general notice and leaves the source in place.
Task<void> handleZandelNativeDownload(QWidget* contextWidget, ProviderContainer& scope, ZandelDownloadEvent download,
                                      QString downloadFolder)
{
    QPointer<QWidget> context(contextWidget);
    if (download.path.isEmpty()) co_return;
    // The path comes over the channel: anything but the runner's own finished file stays untouched.
    if (!isZandelDownloadedFile(download.path, downloadFolder.isEmpty() ? zandelDownloadFolder() : downloadFolder)) {
        actionsLog.w("refused a mini-app download outside the download folder");
        showFailure(context, appL10n().errorGeneric());
        co_return;
    }
    // Worked out once, so the name in the downloads and the name in the notice are the same.
    const QString name = zandelDownloadName(download.mimeType, download.filename, download.url);
    try {
        scope.read(downloadsProvider.notifier)->importFile(download.path, name);
    } catch (const std::exception& e) {
        // The runner's file stays where it is.
        actionsLog.w("a mini-app download could not be imported", e);
        showFailure(context, appL10n().errorGeneric());
        co_return;
    }
    // Reached only after a successful import; removing the file earlier would lose it when the
    // import throws. The result is not looked at, so a leftover source does not turn the success
    // notice into a failure.
    QFile::remove(download.path);
    if (context) showAppSnack(context, appL10n().chatDownloadedFile(name), AppSnackType::success);
}

void handleZandelDownloadFailed(QWidget* context, const QString& reason)
{
    // A reason made only of spaces trims to empty and is replaced by the general text, so the
    // notice does not end in a blank.
    const QString trimmed = reason.trimmed();
    showFailure(context, trimmed.isEmpty() ? appL10n().errorGeneric() : trimmed);
}

// Only the reason "missing" leads to the offer to install; any other reason, an empty one
// included, gives a plain failure notice.
Task<void> handleZandelEngineUnavailable(QWidget* contextWidget, QString reason)
{
    QPointer<QWidget> context(contextWidget);
    co_await raiseMainWindow();
    if (!context) co_return;
    const AppLocalizations& l10n = appL10n();
    if (reason != QStringLiteral("missing")) {
        showAppSnack(context, l10n.zandelEngineFailed(), AppSnackType::error);
        co_return;
    }
    const bool install = co_await showAppConfirmDialog(context, l10n.zandelEngineMissingTitle(), l10n.zandelEngineMissingBody(),
                                                       l10n.zandelEngineInstall());
    if (!install || !context) co_return;
    const QUrl page(QStringLiteral(HALVORN_ENGINE_INSTALL_URL));
    // The address is fixed by the build and may be a web page or a file. A web page takes the same
    // way out as other links.
    if (!page.isLocalFile()) {
        co_await openLinkExternally(context, page.toString());
        co_return;
    }
    // The installed README: a local file goes to the desktop's viewer, which a link would not reach.
    openFileOnDesktop(context, page.toLocalFile());
}

// Decides whether to ask here and then leaves the opening to openLinkExternally. A web page
// without a click is asked about, with a click it opens at once. A link whose gate is confirm
// raises the window, but this function puts no question for it unless it is one of the program's
// own links opened without a click.
Task<void> openZandelLinkExternally(QWidget* contextWidget, QString url, bool userGesture)
{
    QPointer<QWidget> context(contextWidget);
    // Parsed only to decide about the question. An address that strict parsing rejects skips both
    // steps below and is passed on as it came.
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const bool appLink = parsed.scheme().toLower() == QLatin1String(kAppLinkScheme);
    const ExternalLaunchGate gate = externalLaunchGateFor(parsed);
    // Mail and calls ask in any case; a web page or one of the program's own links opens at
    // once only when the user's own click asked for it.
    const bool askFirst = parsed.isValid() && !userGesture && (appLink || gate == ExternalLaunchGate::launch);
    if (askFirst || (parsed.isValid() && gate == ExternalLaunchGate::confirm)) {
        // The question shows in the main window, behind the mini app's.
        co_await raiseMainWindow();
        if (!context) co_return;
    }
    if (askFirst) {
        const AppLocalizations& l10n = appL10n();
        // The button says what will happen: one of the program's own links opens an app, anything
        // else that gets here opens in the browser.
        const QString confirmLabel = appLink ? l10n.chatOpenExternalAppConfirm() : l10n.contactsOpenInBrowser();
        // The user sees the full address before agreeing; toDisplayString leaves out a password
        // contained in it.
        const bool confirmed = co_await showAppConfirmDialog(context, l10n.qrOpenLinkTitle(), parsed.toDisplayString(), confirmLabel);
        if (!confirmed || !context) co_return;
    }
    // The program's own links are routed here; other schemes are refused with a notice.
    co_await openLinkExternally(context, url);
}

// The callbacks for external links, failed downloads and the engine need only the widget they are
// called with; the others read providers and therefore capture the container.
ProviderOverride zandelWindowActionsBinding()
{
    return zandelWindowActionsProvider.overrideWith([](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        ZandelWindowActions actions;
        actions.openExternal = [](QWidget* context, QString url, bool userGesture) {
            return openZandelLinkExternally(context, url, userGesture);
        };
        actions.forward = [scope](QWidget* context, QString url) { return forwardZandel(context, *scope, url); };
        actions.discuss = [scope](QWidget* context, QString url) -> Task<void> {
            const std::optional<ZandelDiscussTarget> target = co_await prepareZandelDiscussion(context, *scope, url);
            // Without a target the route stays as it is; a failure to open the chat has already
            // been reported by then.
            if (target) scope->read(appRouterProvider)->go(target->route);
        };
        actions.download = [scope](QWidget* context, ZandelDownloadEvent download) {
            return handleZandelNativeDownload(context, *scope, download);
        };
        // The handler itself is synchronous; the coroutine around it only provides the task that
        // this slot returns.
        actions.downloadFailed = [](QWidget* context, QString reason) -> Task<void> {
            handleZandelDownloadFailed(context, reason);
            co_return;
        };
        actions.engineUnavailable = [](QWidget* context, QString reason) { return handleZandelEngineUnavailable(context, reason); };
        return actions;
    });
}
