/*
 * Runs a screenshot from its trigger to its report. A channel call or the hotkey starts it; the
 * screen is frozen directly on X11 or asked of the portal elsewhere, and the frozen picture opens
 * the overlay window. That window calls back with the chosen action, which is carried out,
 * reported over the channel and followed by closing the overlay. An open window, a freeze in
 * progress and a pending portal request each block a new start.
 */
#include "runner/screenshot/screenshot_overlay.h"

#include "platform/channels/channel_names.h"
#include "platform/channels/post_method_call.h"
#include "platform/time/clock.h"
#include "platform/time/monotonic.h"
#include "runner/screenshot/screen_grab.h"
#include "runner/x11/x11_clipboard.h"

#include <QClipboard>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>

#include <optional>

namespace {

QRect toOverlay(const QRect& device, const QRect& virtualDevice, qreal k)
{
    // With the virtual screen's left edge at device x -1920 and k = 2, a frame at (-1820, 100) of
    // 800 x 600 moves to (100, 100) and becomes (50, 50) of 400 x 300.
    const QRect r = device.translated(-virtualDevice.topLeft());
    return QRect(qRound(r.x() / k), qRound(r.y() / k), qRound(r.width() / k), qRound(r.height() / k));
}

// Waits until the main window's frame has left the screen, then lets the windows it covered
// repaint before the screen is read again. Their repaint is theirs alone and cannot be seen
// from here, so a short grace stays for it.
void letWindowsRepaint(const ScreenGrab& grab, quint32 frame)
{
    // The result is not used: after a second without the unmap the capture goes on with what the
    // screen shows.
    grab.waitUnmapped(frame, 1000);
    grab.sync();
    QEventLoop loop;
    const TimerHandle done = Clock::current().schedule(150, [&loop] { loop.quit(); });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    grab.sync();
}

} // namespace

ScreenshotOverlay::ScreenshotOverlay(BinaryMessenger& messenger, std::unique_ptr<HotkeyBackend> hotkey)
    : messenger_(&messenger), hotkey_(std::move(hotkey))
{
    // A hotkey capture is not meant for the current conversation, so the main window stays in the
    // picture.
    hotkey_.setCaptureStarter([this] { startCapture(false); });
}

ScreenshotOverlay::~ScreenshotOverlay()
{
    // The starter holds this object, so it is taken back before the members go.
    hotkey_.setCaptureStarter(nullptr);
    closeOverlay();
}

MethodReply ScreenshotOverlay::handle(const MethodCall& call)
{
    if (call.method == QLatin1String("configure")) return MethodResult::success(configure(call.arguments));
    if (call.method == QLatin1String("capture")) {
        startCapture(ChannelArgs::flag(call.arguments, QStringLiteral("sendToCurrent")));
        // Success says only that the call was taken, not that an overlay opened.
        return MethodResult::success();
    }
    if (call.method == QLatin1String("isSupported")) return MethodResult::success(true);
    return MethodResult::notImplemented();
}

bool ScreenshotOverlay::configure(const QVariant& args)
{
    labels_ = readScreenshotLabels(args);
    directives_ = readScreenshotDirectives(args);
    // The reply is the hotkey's result alone; labels and directives are stored whatever it is.
    return hotkey_.configure(args);
}

void ScreenshotOverlay::startCapture(bool sendToCurrent)
{
    if (window_ || starting_ || portal_.pending()) return;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        portal_.request([this, sendToCurrent](QImage picture) {
            QScreen* primary = QGuiApplication::primaryScreen();
            // A refused picture ends the attempt without an overlay and without an event.
            if (picture.isNull() || !primary || window_) return;
            FrozenCapture c;
            c.virtualScreen = primary->virtualGeometry();
            // A picture 3840 pixels wide over a virtual screen of 1920 gives 2.
            c.pixelRatio = c.virtualScreen.width() > 0 ? qreal(picture.width()) / c.virtualScreen.width() : 1;
            c.shown = picture.convertToFormat(QImage::Format_RGB32);
            open(std::move(c), sendToCurrent);
        });
        return;
    }
    // Freezing may run event loops while the main window is hidden, and these can deliver another
    // capture call. The mark turns it away.
    starting_ = true;
    std::optional<FrozenCapture> frozen = freeze(sendToCurrent);
    starting_ = false;
    if (frozen) open(std::move(*frozen), sendToCurrent);
}

void ScreenshotOverlay::open(FrozenCapture capture, bool sendToCurrent)
{
    window_ = std::make_unique<OverlayWindow>(std::move(capture), labels_, directives_, sendToCurrent,
                                              [this](const QString& id, const QString& arg) { runAction(id, arg); });
    window_->open();
}

std::optional<FrozenCapture> ScreenshotOverlay::freeze(bool sendToCurrent)
{
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return std::nullopt;
    ScreenGrab grab;
    if (!grab.connected()) return std::nullopt;
    FrozenCapture c;
    c.virtualScreen = primary->virtualGeometry();
    const QScreen* under = QGuiApplication::screenAt(QCursor::pos());
    // One ratio serves the whole virtual screen: that of the screen under the pointer, else the
    // primary one's.
    c.pixelRatio = (under ? under : primary)->devicePixelRatio();
    const QRect device = scaledRect(c.virtualScreen, c.pixelRatio);
    c.shown = grab.read(device);
    if (c.shown.isNull()) return std::nullopt;
    const quint32 appId = appWindow_ ? quint32(appWindow_->winId()) : 0;
    // Listed before the main window is hidden, so its frame keeps its place among the others.
    const QList<SnapWindow> windows = grab.windows();
    for (const SnapWindow& w : windows) {
        // Taken before the append, so it is the index the next line fills.
        if (w.id == appId) c.appIndex = int(c.windows.size());
        c.windows << toOverlay(w.frame, device, c.pixelRatio);
    }
    // Left out by taking it off the screen for a moment: X11 has no exclude-from-capture flag.
    const bool leaveOut = sendToCurrent && appWindow_ && appWindow_->isVisible() && !appWindow_->isMinimized() && c.appIndex >= 0;
    if (leaveOut) {
        // Looked up while the window is mapped, since a window manager may take a client out of
        // its frame once it is hidden.
        const quint32 frame = grab.topLevelOf(appId);
        grab.watchUnmap(frame);
        appWindow_->hide();
        letWindowsRepaint(grab, frame);
        QImage without = grab.read(device);
        // Shown again before the second picture is checked, so a failed read does not leave the
        // window hidden.
        appWindow_->show();
        if (!without.isNull()) {
            // The picture with the main window is put aside before its place is filled. If the
            // second read failed, the first picture stays in use and appHidden is not set.
            c.other = std::move(c.shown);
            c.shown = std::move(without);
            c.appHidden = true;
        }
    }
    c.shown.setDevicePixelRatio(1);
    return c;
}

void ScreenshotOverlay::runAction(const QString& id, const QString& argument)
{
    if (id == QLatin1String("cancel")) {
        send(id, QString(), QString());
    } else if (id == QLatin1String("copy")) {
        // A failed copy travels as the error text; the path stays empty because no file is
        // written.
        send(id, QString(), argument, copySnapToClipboard(window_->composeSelection()));
    } else if (id == QLatin1String("addDirective") || id == QLatin1String("manage")) {
        send(id, QString(), argument);
    } else {
        // Any other id saves a file, and an empty path then means that nothing was written.
        send(id, saveSnapPng(window_->composeSelection()), argument);
    }
    // Comes last because composing the picture needs the window.
    closeOverlay();
}

void ScreenshotOverlay::send(const QString& action, const QString& path, const QString& directiveId, const QString& error)
{
    QVariantMap event{{QStringLiteral("action"), action}, {QStringLiteral("path"), path}, {QStringLiteral("directiveId"), directiveId}};
    if (!error.isEmpty()) event.insert(QStringLiteral("error"), error);
    postMethodCall(MethodChannel(messenger_, ChannelNames::screenshot), QStringLiteral("onAction"), std::move(event));
}

void ScreenshotOverlay::closeOverlay()
{
    // Deleted from the event loop: this may run inside the window's own event handler.
    if (OverlayWindow* w = window_.release()) {
        w->hide();
        w->deleteLater();
    }
}

QString saveSnapPng(const QImage& image)
{
    if (image.isNull()) return {};
    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("halvorn-snap-%1.png").arg(monotonicMs()));
    return image.save(path, "PNG") ? path : QString();
}

QString copySnapToClipboard(const QImage& image)
{
    if (image.isNull()) return QStringLiteral("nothing selected");
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return QStringLiteral("no clipboard");
    clipboard->setImage(image);
    // On X11 the server refuses the selection to a request older than another program's claim;
    // the image then never reached the clipboard. Only the server knows.
    if (const std::optional<bool> ours = x11ClipboardIsOurs()) return *ours ? QString() : QStringLiteral("clipboard busy");
    // Without an answer from the X11 check, what the clipboard now holds decides.
    const QMimeData* held = clipboard->mimeData();
    return held && held->hasImage() ? QString() : QStringLiteral("clipboard busy");
}
