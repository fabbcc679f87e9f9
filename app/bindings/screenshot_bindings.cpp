/*
 * Carries out what the screenshot overlay reports. The port built by screenshotRootPortBinding
 * passes each event to handleSnapAction, which picks a branch by the action string and then saves,
 * stages, forwards or sends the capture through providers of the scope. Branches that lead the
 * user into the program raise the main window first. The work runs in coroutines, so the context
 * widget travels in a QPointer that is tested again after a suspension, while the scope is held by
 * reference or raw pointer and has to outlive the tasks and listeners started here.
 */
#include "app/bindings/screenshot_bindings.h"

#include "app/core/downloads/downloads_notifier.h"
#include "app/core/platform_channels/native_channel.h"
#include "app/core/platform_channels/window_services.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/router/chat_selection.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/services/screenshot/snap_directives_notifier.h"
#include "app/core/shell/screenshot_root_port.h"
#include "app/core/shell/settings_window_port.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/chat/logic/attachments/composer_staged_files.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/composer/composer_attachments.h"
#include "app/features/chat/logic/composer/composer_session.h"
#include "app/features/chat/logic/forwarding/forward_message.h"
#include "app/features/chat/logic/messages/message_provider.h"
#include "app/features/chat/presentation/forwarding/forward_screen_host.h"
#include "app/features/desktop/screenshot/logic/snap_directives_resolved.h"
#include "app/features/desktop/screenshot/presentation/snap_settings_desktop.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QFile>
#include <QImage>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr Logger snapLog{"snap.actions"};
// In milliseconds; saveCapture waits this long between switching to the downloads page and
// pointing at the file.
constexpr int kSnapFrameMs = 16;

// A failure to raise the window is logged and goes no further, so callers carry on with
// navigating, staging or sending even when the window stayed behind.
Task<void> raiseForSnap()
{
    try {
        co_await WindowService::showMainWindow();
    } catch (const std::exception& e) {
        snapLog.w("raising the main window failed", e);
    }
}

// Does nothing once the widget is gone, so callers can report after a suspension without testing
// context themselves.
void snapNotice(const QPointer<QWidget>& context, const QString& text, AppSnackType type)
{
    if (context) showAppSnack(context, text, type);
}

// The import runs first and needs no widget: if context is gone by then, the file is already among
// the downloads and only the navigation is skipped. The parameters other than the scope are taken
// by value because the coroutine uses them after it has suspended.
Task<void> saveCapture(ProviderContainer& scope, QPointer<QWidget> context, QString path)
{
    try {
        // The returned value is what locate needs at the end, so it is kept across the
        // suspensions.
        const QString saved = scope.read(downloadsProvider.notifier)->importFile(path, snapCaptureFileName(QDateTime::currentDateTime()));
        if (!context) co_return;
        co_await raiseForSnap();
        if (!context) co_return;
        // Reset before the tab switch: a category chosen earlier could otherwise keep the new
        // picture out of the list that locate points into.
        scope.read(downloadFilterProvider.notifier)->setState(DownloadCategory::all);
        switchPrimaryTabByPath(*scope.read(appRouterProvider), app_paths::downloads);
        // The page lists the file once it is built.
        co_await delay(kSnapFrameMs);
        scope.read(downloadLocateProvider.notifier)->locate(saved);
    } catch (const std::exception& e) {
        snapLog.w("saving a capture failed", e);
        snapNotice(context, appL10n().screenshotSaveFailed(), AppSnackType::error);
    }
}

// The files already in the draft and the new one go through the limit together, and the staged
// result is written back as the draft's attachments. When the limit cut something off, the notice
// names the maximum.
void stageInComposer(ProviderContainer& scope, const QPointer<QWidget>& context, const QString& chatId, const QString& path)
{
    auto draft = scope.read(chatComposerAttachmentDraftProvider(chatId).notifier);
    const StagedResult result = stageWithinLimit(draft->state(), {pickedFileForPath(path)});
    setComposerAttachments(scope, chatId, result.staged);
    if (result.cutOff) snapNotice(context, appL10n().chatAttachmentCapNotice(kComposerMaxAttachments), AppSnackType::info);
}

// The bytes go out as a PNG image with its size when it decodes, without it when not.
Task<void> sendCapture(ProviderContainer& scope, QString caption, QString chatId, QString path, QString peerId)
{
    QFile file(path);
    // Thrown rather than reported here; fireDirective catches it and shows the send-failed notice.
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the capture cannot be read");
    const QByteArray bytes = file.readAll();
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    // Both sizes stay unset when the bytes do not decode, and the send below still goes ahead.
    if (QImage image; image.loadFromData(bytes)) {
        width = image.width();
        height = image.height();
    }
    // Held in a local shared_ptr so the notifier stays alive while the send is suspended, whatever
    // the provider does meanwhile.
    std::shared_ptr<MessageNotifier> chat = scope.read(messageProvider(chatId).notifier);
    co_await chat->sendImage(bytes, captionFromText(caption.trimmed()), QStringLiteral("direct"), height, path,
                             QStringLiteral("image/png"), peerId, width);
}

// Finds the directive by id, resolves its agent's conversation, raises the window, opens the
// conversation and then sends the picture. The conversation is resolved before anything visible
// happens, so a failure there leaves window and route as they were. The widget serves for notices
// alone: the send goes on if it disappears.
Task<void> fireDirective(ProviderContainer& scope, QPointer<QWidget> context, QString path, QString directiveId)
{
    if (path.isEmpty() || directiveId.isEmpty()) co_return;
    scope.read(snapDirectivesProvider.notifier)->ensureLoaded();
    // A copy, because the directive is still needed after the suspensions below, when the provider
    // may already hold another list.
    std::optional<ResolvedSnapDirective> chosen;
    for (const ResolvedSnapDirective& r : scope.read(resolvedSnapDirectivesProvider))
        if (r.directive.id == directiveId) {
            chosen = r;
            break;
        }
    // Deleted on the settings page while the overlay was open.
    if (!chosen) co_return;
    DirectChat chat;
    try {
        chat = co_await resolveDirectChat(scope, chosen->directive.agentId);
    } catch (const std::exception& e) {
        snapLog.w("resolving the agent's conversation failed", e);
        snapNotice(context, appL10n().screenshotSendFailed(), AppSnackType::error);
        co_return;
    }
    // An agent without a name lends the chat page no title, so the directive's own name stands in.
    const QString title = chosen->agentName.isEmpty() ? chosen->directive.name : chosen->agentName;
    co_await raiseForSnap();
    // Navigation comes before the send, so the user is already in the conversation while the
    // picture goes out, and stays there if sending fails.
    scope.read(appRouterProvider)->go(chatRoomLocation(chat.sessionId, true, false, title, chat.peerUserId));
    try {
        co_await sendCapture(scope, chosen->directive.caption, chat.sessionId, path, chat.peerUserId);
    } catch (const std::exception& e) {
        snapLog.w("sending a capture failed", e);
        snapNotice(context, appL10n().screenshotSendFailed(), AppSnackType::error);
    }
}

} // namespace

// Takes the conversation id from the route, or from the selection in the wide layout, then looks
// up type and peer in the chat list. Returns nullopt when no conversation is open, when neither
// list nor selection knows it, or when a direct chat has no peer id.
std::optional<SnapChatTarget> currentSnapChatTarget(ProviderContainer& scope, double windowWidth)
{
    const QString path = scope.read(appRouterProvider)->path();
    QString chatId;
    // Skipping empty parts drops the piece before the leading slash: "/chat/c7" becomes "chat" and
    // "c7" and yields c7 at any width, while "/chat" alone counts only in the wide layout.
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.size() >= 2 && segments[0] == QStringLiteral("chat")) {
        chatId = segments[1];
    } else if (isWideLayout(windowWidth) && segments.size() == 1 && segments[0] == QStringLiteral("chat")) {
        // The wide layout keeps the location at the tab and shows the selection beside the list.
        if (const std::optional<ChatSelection> selected = scope.read(selectedChatProvider)) chatId = selected->sessionId;
    }
    if (chatId.isEmpty()) return std::nullopt;
    // A copy of the state, which keeps the iterator found valid to the end of the function.
    const ChatListState list = scope.read(chatListProvider);
    const auto found = list.itemsById.constFind(chatId);
    bool group = false;
    QString peerId;
    if (found != list.itemsById.constEnd()) {
        group = found->type == QStringLiteral("group");
        // A row without a peer leaves the id empty; for a direct chat that ends in nullopt below,
        // for a group it does not matter.
        peerId = found->peer ? found->peer->id : QString();
    } else if (const std::optional<ChatSelection> selected = scope.read(selectedChatProvider); selected && selected->sessionId == chatId) {
        // The list is being rebuilt (a database that opened late starts it empty): the open
        // conversation's own selection still says where it goes, so the picture is not dropped.
        group = selected->isGroup;
        peerId = selected->peerId.value_or(QString());
    } else {
        return std::nullopt;
    }
    // Group c7 gives c7 as chat and target; direct chat c7 with peer u3 gives c7 as chat and u3 as
    // target.
    const QString targetId = group ? chatId : peerId;
    if (targetId.isEmpty()) return std::nullopt;
    return SnapChatTarget{chatId, group ? QStringLiteral("group") : QStringLiteral("direct"), targetId};
}

// A time in another zone is converted first; a capture at 09:05:07 local time ends in
// "-090507.png". Two captures within the same second get the same name.
QString snapCaptureFileName(const QDateTime& at)
{
    return QStringLiteral("Screenshot-") + at.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".png");
}

// An empty or "cancel" action and a null widget end at once, and an action matching no branch has
// no effect. Branches that work on the picture also do nothing when the event has no path.
Task<void> handleSnapAction(ProviderContainer& scope, QWidget* contextWidget, SnapActionEvent event)
{
    QPointer<QWidget> context(contextWidget);
    // Refers into the coroutine's own copy of event, so it stays valid across suspensions.
    const QString& action = event.action;
    if (action.isEmpty() || action == QStringLiteral("cancel") || !context) co_return;
    const AppLocalizations& l = appL10n();
    if (action == QStringLiteral("copy")) {
        // The overlay put the image on the clipboard itself; the window stays where it is.
        if (event.error.isEmpty()) snapNotice(context, l.screenshotCopied(), AppSnackType::success);
        else snapNotice(context, l.copyFailedClipboardBusy(), AppSnackType::error);
    } else if (action == QStringLiteral("manage") || action == QStringLiteral("addDirective")) {
        co_await raiseForSnap();
        if (context) co_await openSnapSettings(context, scope);
    } else if (action == QStringLiteral("save")) {
        if (!event.path.isEmpty()) co_await saveCapture(scope, context, event.path);
    } else if (action == QStringLiteral("sendTo")) {
        if (event.path.isEmpty()) co_return;
        co_await raiseForSnap();
        if (!context) co_return;
        co_await forwardLocalFile(scope, forwardHostFor(context, scope), event.path,
                                  snapCaptureFileName(QDateTime::currentDateTime()), /*withCaption=*/true);
    } else if (action == QStringLiteral("sendToCurrent")) {
        if (event.path.isEmpty()) co_return;
        // Settled before the window is raised, because the route or selection may change during
        // that suspension. No suspension has happened yet in this branch, so context still passes
        // the test made at the top.
        const std::optional<SnapChatTarget> target = currentSnapChatTarget(scope, context->window()->width());
        if (!target) co_return;
        co_await raiseForSnap();
        if (context) stageInComposer(scope, context, target->chatId, event.path);
    } else if (action == QStringLiteral("directive")) {
        co_await fireDirective(scope, context, event.path, event.directiveId);
    }
}

Task<void> openSnapSettings(QWidget* context, ProviderContainer& scope)
{
    // In the settings window's agent tools when the program has it, else in a sheet.
    const SettingsWindowOpener opener = scope.read(settingsWindowOpenerProvider);
    // An opener without a function means there is no settings window to go to.
    if (opener.open) {
        opener.open(std::nullopt, SettingsSection::agentTools);
        co_return;
    }
    const PushAsModalOptions options{.title = appL10n().screenshotDirectives()};
    co_await pushAsModal(context, new SnapSettingsDesktop(scope), options);
}

ProviderSubscription keepSnapToolbarCurrent(ProviderContainer& scope)
{
    ProviderContainer* s = &scope;
    // Listening through select means a push follows only when the list made for the toolbar
    // changes, not on each change of the resolved directives. The caller has to keep the returned
    // subscription.
    return scope.listen(select(resolvedSnapDirectivesProvider, snapOverlayDirectives),
                        [s](const QVariantList* before, const QVariantList&) {
                            // Without an earlier value nothing has changed yet, so there is
                            // nothing to send again.
                            if (!before) return;
                            // The scope is a parameter, not a capture: captures live in the lambda
                            // object, which is gone once this statement ends, whereas parameters
                            // are copied into the coroutine's frame and survive its suspensions.
                            fireAndForget("snap.toolbar", [](ProviderContainer* scope) -> Task<void> {
                                co_await pushSnapConfigure(*scope, appL10n());
                            }(s));
                        });
}

ProviderOverride screenshotRootPortBinding()
{
    return screenshotRootPortProvider.overrideWith([](Ref& ref) {
        // The callbacks run long after this builder has returned, so they keep the container's
        // address and not ref.
        ProviderContainer* scope = &ref.container();
        ScreenshotRootPort port;
        port.pushConfigure = [scope](const AppLocalizations& l10n) { return pushSnapConfigure(*scope, l10n); };
        port.handleAction = [scope](QWidget* context, SnapActionEvent event) {
            return handleSnapAction(*scope, context, std::move(event));
        };
        return port;
    });
}
