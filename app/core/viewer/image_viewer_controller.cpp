/*
 * Drives a picture window run by the native side over a method channel, and carries out in the app
 * the actions picked there. Opening resets the navigator and goes through show(), which obtains a
 * local copy, sends the picture with its labels and fetches the neighbours ahead; stepping and
 * recalls come back through show() as well. Channel calls enter at handleAction() and end in the
 * functions of the options, which imageViewerFor() binds to the caches and providers. A running
 * counter lets a newer show() overtake an older one that is still fetching.
 */
#include "app/core/viewer/image_viewer_controller.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/platform_channels/native_channel.h"
#include "app/core/platform_channels/window_services.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/downloads/downloads_notifier.h"
#include "app/core/files/open_file_cache.h"
#include "app/core/viewer/desktop_file_open.h"
#include "app/core/files/viewer_ports.h"
#include "app/core/files/recalled_messages_port.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/state/state.h"


namespace {

constexpr Logger kImageViewerLog{"chat.imageViewer"};

// Taking the cache by shared pointer keeps it alive for the whole fetch, even when the controller
// goes first. A failure is only logged, since nobody waits for this picture and show() asks for it
// when the user steps to it.
Task<void> imageViewerPrefetch(std::shared_ptr<OpenFileCache> files, QString url, std::optional<QString> name)
{
    try {
        co_await files->getOrFetch(std::move(url), std::move(name));
    } catch (const std::exception& e) {
        kImageViewerLog.w("a neighbour could not be fetched ahead", e);
    }
}

// The main window to the front, so that what an action opens shows there.
Task<void> showMainWindowQuietly(BinaryMessenger* messenger)
{
    // The exception stops here because act() starts this beside the real action, which goes on
    // even when the window stays behind.
    try {
        co_await WindowService::showMainWindow(messenger);
    } catch (const std::exception& e) {
        kImageViewerLog.w("the main window could not be raised", e);
    }
}

} // namespace

// The messenger is picked from options_, as the parameter has been moved from by then. That works
// because options_ is declared ahead of messenger_ in the class and so is initialised first.
ImageViewerController::ImageViewerController(ImageViewerOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), messenger_(options_.messenger ? options_.messenger : runnerMessenger())
{
    // The handler lives in the channel, not in the controller, so it holds a QPointer instead of
    // this. Any method is answered with success, but only onAction has an effect.
    QPointer<ImageViewerController> self(this);
    MethodChannel(messenger_, NativeChannelNames::imageViewer).setMethodCallHandler([self](MethodCall call) -> Task<MethodReply> {
        if (self && call.method == QLatin1String("onAction")) self->handleAction(call.arguments);
        co_return MethodResult::success();
    });
}

ImageViewerController::~ImageViewerController()
{
    MethodChannel(messenger_, NativeChannelNames::imageViewer).setMethodCallHandler({});
}

bool ImageViewerController::dark() const
{
    // Without a root widget there is no theme to ask, and the viewer is told it is not dark.
    return root_ && AppPaletteContext::theme(root_).brightness() == Brightness::dark;
}

// A call that throws ends in the log and the coroutine still completes normally. show() therefore
// emits its signal in that case too.
Task<void> ImageViewerController::send(QString method, QVariant arguments)
{
    try {
        co_await NativeChannel(messenger_, NativeChannelNames::imageViewer).tryInvoke(std::move(method), std::move(arguments));
    } catch (const std::exception& e) {
        // The app works on without the viewer.
        kImageViewerLog.w("the viewer did not take the call", e);
    }
}

Task<void> ImageViewerController::open(QWidget* root, ViewerContent content, std::optional<ViewerCollection> collection)
{
    root_ = root;
    // The navigator must hold the new collection before show() runs, since the title suffix and
    // both arrow flags are read from it.
    navigator_.reset(std::move(collection));
    co_await show(std::move(content));
}

Task<void> ImageViewerController::show(ViewerContent content)
{
    // Each call takes its own number. Say picture A gets 1 and is still fetching when the user
    // steps to B, which gets 2: A resumes, finds opens_ at 2 and stops, so it cannot replace B.
    const int ticket = ++opens_;
    QPointer<ImageViewerController> self(this);
    QString localPath = content.localPath.value_or(QString());
    if (localPath.isEmpty() && !content.remoteUrl.isEmpty() && options_.fetchLocal) {
        try {
            localPath = co_await options_.fetchLocal(content.remoteUrl, content.fileName);
        } catch (const std::exception& e) {
            // The window still opens, with the address for its actions.
            kImageViewerLog.w("the picture could not be fetched", e);
        }
    }
    // self is tested first because opens_ is a member, and the controller may have gone during the
    // fetch.
    if (!self || ticket != opens_) co_return;
    if (localPath.isEmpty() && content.remoteUrl.isEmpty()) co_return;
    const AppLocalizations& l10n = appL10n();
    const QString base = content.fileName.value_or(l10n.imageViewerDefaultTitle());
    const QString title = base + navigator_.positionSuffix();
    // Kept as it came, without the path just fetched, so when removeMessage() shows it again a
    // picture known only by address goes through fetchLocal once more.
    shown_ = content;
    // The map is filled before the co_await: GCC 12 cannot keep a braced list's array in the
    // coroutine frame.
    QVariantMap args;
    args.insert(QStringLiteral("remoteUrl"), content.remoteUrl);
    args.insert(QStringLiteral("localPath"), localPath);
    args.insert(QStringLiteral("fileName"), base);
    args.insert(QStringLiteral("title"), title);
    args.insert(QStringLiteral("navPrev"), navigator_.canGoBack());
    args.insert(QStringLiteral("navNext"), navigator_.canGoForward());
    args.insert(QStringLiteral("prevLabel"), l10n.imageViewerPrev());
    args.insert(QStringLiteral("nextLabel"), l10n.imageViewerNext());
    args.insert(QStringLiteral("dark"), dark());
    args.insert(QStringLiteral("forwardLabel"), l10n.commonForward());
    args.insert(QStringLiteral("downloadLabel"), l10n.chatDownload());
    // An empty label stands for a missing scanner; act() tests the same function before it scans.
    args.insert(QStringLiteral("scanQrLabel"), options_.scanQr ? l10n.commonScanQrInImage() : QString());
    args.insert(QStringLiteral("openExternalLabel"), l10n.chatActionOpenExternal());
    args.insert(QStringLiteral("copyLabel"), l10n.commonCopyImage());
    co_await send(QStringLiteral("open"), args);
    if (!self) co_return;
    emit shown(title);
    if (!options_.prefetch || !navigator_.collection()) co_return;
    const auto& items = navigator_.collection()->items;
    // Looks one step to either side. At index 0 of 3 pictures the candidates are -1 and 1: the
    // first is out of range, the second is fetched unless it already has a local path.
    for (int at : {navigator_.index() - 1, navigator_.index() + 1}) {
        if (at < 0 || at >= static_cast<int>(items.size())) continue;
        const ViewerContent& neighbour = items[at];
        if (neighbour.localPath && !neighbour.localPath->isEmpty()) continue;
        if (!neighbour.remoteUrl.isEmpty()) options_.prefetch(neighbour.remoteUrl, neighbour.fileName);
    }
}

void ImageViewerController::navigate(int delta)
{
    // A successful advance() has already moved the navigator, so current() below is the new
    // picture. A refused step sends nothing to the viewer.
    if (delta == 0 || !navigator_.advance(delta)) return;
    if (const auto item = navigator_.current()) fireAndForget("imageViewer.navigate", show(*item));
}

void ImageViewerController::removeMessage(const QString& messageId)
{
    const ViewerRemovalOutcome outcome = navigator_.removeMessage(messageId);
    if (outcome == ViewerRemovalOutcome::removedCurrent) {
        // With shown_ empty, a later removal of another picture cannot bring the closed window
        // back.
        shown_.reset();
        ++opens_; // an open still fetching no longer shows
        fireAndForget("imageViewer.close", send(QStringLiteral("close"), QVariant()));
    } else if (outcome == ViewerRemovalOutcome::removedOther && shown_) {
        // The same picture again, with its place in the smaller collection.
        fireAndForget("imageViewer.replace", show(*shown_));
    }
}

void ImageViewerController::handleAction(const QVariant& arguments)
{
    const QString action = ChannelArgs::text(arguments, QStringLiteral("action"));
    // Stepping carries a delta instead of a picture, so it branches off before the picture's keys
    // are read.
    if (action == u"navigate") {
        navigate(static_cast<int>(ChannelArgs::integer(arguments, QStringLiteral("delta"))));
        return;
    }
    act(action, ChannelArgs::text(arguments, QStringLiteral("remoteUrl")), ChannelArgs::text(arguments, QStringLiteral("localPath")),
        ChannelArgs::text(arguments, QStringLiteral("fileName")));
}

void ImageViewerController::act(const QString& action, const QString& remoteUrl, const QString& localPath, const QString& fileName)
{
    // root_ turns null when the screen that opened the picture is destroyed, and the action is
    // then dropped.
    if (action.isEmpty() || !root_) return;
    if (action == u"forward" || action == u"scanQr")
        fireAndForget("imageViewer.raise", showMainWindowQuietly(messenger_));
    // Empty strings from the channel become a missing path and a default title. fileName is thus
    // set in every case, which the download branch relies on when it dereferences it.
    ViewerContent content{.type = ViewerContentType::image,
                          .remoteUrl = remoteUrl,
                          .localPath = localPath.isEmpty() ? std::nullopt : std::optional<QString>(localPath),
                          .fileName = fileName.isEmpty() ? appL10n().imageViewerDefaultTitle() : fileName};
    if (action == u"download") fireAndForget("imageViewer.download", download(remoteUrl, *content.fileName));
    else if (action == u"forward") fireAndForget("imageViewer.forward", forward(content));
    else if (action == u"openInSystem") fireAndForget("imageViewer.openInSystem", openInSystem(content));
    else if (action == u"scanQr" && options_.scanQr) options_.scanQr(root_, content.localPath, remoteUrl);
}

Task<void> ImageViewerController::download(QString remoteUrl, QString name)
{
    // Copied into the coroutine so that the notices after the transfer need no member of the
    // controller and are left out once the widget is gone.
    QPointer<QWidget> root = root_;
    if (remoteUrl.isEmpty() || !options_.download) {
        if (root) showAppSnack(root, appL10n().viewerAlreadyInDownloads(), AppSnackType::info);
        co_return;
    }
    try {
        co_await options_.download(remoteUrl, name);
        if (root) showAppSnack(root, appL10n().chatDownloadedFile(name), AppSnackType::success);
    } catch (const std::exception& e) {
        kImageViewerLog.w("download failed", e);
        if (root) showAppSnack(root, appL10n().viewerDownloadFailed(humanError(e)), AppSnackType::error);
    }
}

Task<void> ImageViewerController::forward(ViewerContent content)
{
    QPointer<QWidget> root = root_;
    QString path = content.localPath.value_or(QString());
    if (path.isEmpty()) {
        try {
            // Thrown inside the try so that a missing download function ends in the same notice as
            // a failed transfer.
            if (!options_.download) throw std::runtime_error("no download folder");
            path = co_await options_.download(content.remoteUrl, content.fileName.value_or(QString()));
        } catch (const std::exception& e) {
            if (root) showAppSnack(root, appL10n().viewerFetchImageFailed(humanError(e)), AppSnackType::error);
            co_return;
        }
    }
    if (root && options_.forward) options_.forward(root, path);
}

Task<void> ImageViewerController::openInSystem(ViewerContent content)
{
    QPointer<QWidget> root = root_;
    try {
        QString path = content.localPath.value_or(QString());
        // Goes through fetchLocal, not download, so opening a remote picture does not ask for a
        // copy in the download folder.
        if (path.isEmpty() && options_.fetchLocal) path = co_await options_.fetchLocal(content.remoteUrl, content.fileName);
        if (path.isEmpty()) throw std::runtime_error("the picture is not here");
        if (root && options_.openWithSystem) options_.openWithSystem(root, path);
    } catch (const std::exception& e) {
        kImageViewerLog.w("open with the system failed", e);
        if (root) showAppSnack(root, appL10n().viewerOpenFailed(humanError(e)), AppSnackType::error);
    }
}

Task<void> openFileViewer(QPointer<QWidget> context, ProviderContainer& scope, ViewerContent content, std::optional<ViewerCollection> collection)
{
    // Both the widget and the scope are used ahead of the co_await in each branch, never after it
    // resumes.
    if (!context) co_return;
    if (content.type == ViewerContentType::image) {
        ImageViewerController* viewer = imageViewerFor(context, scope);
        co_await viewer->open(context, std::move(content), std::move(collection));
        co_return;
    }
    if (content.localPath && !content.localPath->isEmpty()) {
        openFileOnDesktop(context, *content.localPath);
        co_return;
    }
    co_await openRemoteFileOnDesktop(context, scope.read(openFileCacheProvider), std::move(content.remoteUrl), std::move(content.fileName));
}

ImageViewerController* imageViewerFor(QWidget* context, ProviderContainer& scope)
{
    // The context must not be null here; openFileViewer() has checked it before.
    QWidget* main = context->window();
    // The window's direct child serves as the registry of the one viewer. A later call with
    // another scope still gets the controller bound to the first.
    if (auto* existing = main->findChild<ImageViewerController*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
    std::shared_ptr<OpenFileCache> files = scope.read(openFileCacheProvider);
    // Held weakly, so an open viewer does not keep the downloads alive; the download function
    // locks it on use and throws when it has gone.
    std::weak_ptr<DownloadsNotifier> downloads = scope.read(downloadsProvider.notifier);
    // Only a plain pointer goes into the closures, so the container has to outlive the controller.
    ProviderContainer* container = &scope;
    ImageViewerOptions options{
        .fetchLocal = [files](QString url, std::optional<QString> name) { return files->getOrFetch(std::move(url), std::move(name)); },
        .prefetch = [files](QString url, std::optional<QString> name) {
            fireAndForget("imageViewer.prefetch", imageViewerPrefetch(files, std::move(url), std::move(name)));
        },
        .download = [downloads](QString url, QString name) -> Task<QString> {
            auto notifier = downloads.lock();
            if (!notifier) throw std::runtime_error("the downloads are gone");
            co_return co_await notifier->download(std::move(url), std::move(name));
        },
        .forward = [container](QWidget* root, QString path) {
            if (const ViewerFileForward& forward = container->read(viewerFileForwardProvider)) forward(root, std::move(path));
        },
        .openWithSystem = [](QWidget* root, const QString& path) { openFileOnDesktop(root, path); },
        .scanQr = [container](QWidget* root, std::optional<QString> localPath, QString remoteUrl) {
            fireAndForget("imageViewer.scanQr", container->read(qrImageScannerProvider)(QPointer<QWidget>(root), std::move(localPath), std::move(remoteUrl)));
        }};
    auto* controller = new ImageViewerController(std::move(options), main);
    controller->setObjectName(QStringLiteral("imageViewerController"));
    // The recall callback may be called after the window has deleted the controller, hence the
    // guard. The handle from listen() is stored in the controller and is released with it.
    QPointer<ImageViewerController> guard(controller);
    if (std::shared_ptr<RecalledMessagesPort> recalls = scope.read(recalledMessagesPortProvider))
        controller->watchRecalls(recalls->listen([guard](const QString& messageId) {
            if (guard) guard->removeMessage(messageId);
        }));
    return controller;
}
