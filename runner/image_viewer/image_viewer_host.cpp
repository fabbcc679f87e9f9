/*
 * Translates between method calls on the image viewer channel and the viewer window. handle()
 * turns an "open" map into an ImageViewerRequest and passes it to the window; the window's signals
 * travel the other way through send(). The host owns the window, whose signal handlers capture the
 * host, so the two end together.
 */
#include "runner/image_viewer/image_viewer_host.h"

#include "platform/channels/channel_names.h"
#include "platform/channels/post_method_call.h"

ImageViewerRequest readImageViewerRequest(const QVariant& args)
{
    const auto text = [&args](const char* key) { return ChannelArgs::text(args, QString::fromLatin1(key)); };
    const auto flag = [&args](const char* key) { return ChannelArgs::flag(args, QString::fromLatin1(key)); };
    // Designated initializers must follow the order in which the struct declares its fields.
    return {.remoteUrl = text("remoteUrl"),
            .localPath = text("localPath"),
            .fileName = text("fileName"),
            .title = text("title"),
            .dark = flag("dark"),
            .navPrev = flag("navPrev"),
            .navNext = flag("navNext"),
            .forwardLabel = text("forwardLabel"),
            .downloadLabel = text("downloadLabel"),
            .scanQrLabel = text("scanQrLabel"),
            .openExternalLabel = text("openExternalLabel"),
            .copyLabel = text("copyLabel"),
            .prevLabel = text("prevLabel"),
            .nextLabel = text("nextLabel")};
}

ImageViewerHost::ImageViewerHost(BinaryMessenger& messenger, std::function<void()> raiseMainWindow)
    : messenger_(&messenger), raiseMainWindow_(std::move(raiseMainWindow))
{
}

ImageViewerHost::~ImageViewerHost() = default;

MethodReply ImageViewerHost::handle(const MethodCall& call)
{
    if (call.method == QLatin1String("open")) {
        if (!ChannelArgs::isMap(call.arguments)) return MethodResult::error(QStringLiteral("BAD_ARGS"), QStringLiteral("expected map"));
        // The signals are connected only when the window is made. Connecting on each "open" would
        // send one user action several times.
        if (!window_) {
            window_ = std::make_unique<ImageViewerWindow>();
            QObject::connect(window_.get(), &ImageViewerWindow::actionRequested,
                             [this](const QString& action, const QString& remoteUrl, const QString& localPath, const QString& fileName) {
                                 // Raised before the event is sent, so the window is already in
                                 // front when the app reacts.
                                 if (raiseMainWindow_) raiseMainWindow_();
                                 send({{QStringLiteral("action"), action},
                                       {QStringLiteral("remoteUrl"), remoteUrl},
                                       {QStringLiteral("localPath"), localPath},
                                       {QStringLiteral("fileName"), fileName}});
                             });
            QObject::connect(window_.get(), &ImageViewerWindow::navigateRequested, [this](int delta) {
                // Stepping to another picture leaves the main window where it is, since the user
                // stays in the viewer. The app answers with a new "open".
                send({{QStringLiteral("action"), QStringLiteral("navigate")}, {QStringLiteral("delta"), static_cast<qint32>(delta)}});
            });
        }
        window_->open(readImageViewerRequest(call.arguments));
        return MethodResult::success();
    }
    if (call.method == QLatin1String("close")) {
        // A "close" before the first "open" finds no window and still counts as success.
        if (window_) window_->closeViewer();
        return MethodResult::success();
    }
    return MethodResult::notImplemented();
}

void ImageViewerHost::send(QVariantMap event) const
{
    postMethodCall(MethodChannel(messenger_, ChannelNames::imageViewer), QStringLiteral("onAction"), std::move(event));
}
