/*
 * Connects the app's method channels to the runner's window, tray, clipboard, child reaper, image
 * viewer and screenshot overlay. A call arrives at its channel's handler, which picks the action
 * by method name and returns a MethodReply; sync() wraps that reply in the Task a handler must
 * return. The web window channels start with a placeholder and change over in serveWebWindows().
 * Links travel the other way, from the runner to the app. The handlers hold plain pointers, so the
 * destructor removes them before the objects owned here go.
 */
#include "runner/channels/channel_host.h"

#include "platform/channels/channel_names.h"
#include "platform/channels/post_method_call.h"
#include "runner/channels/channel_readers.h"
#include "runner/clipboard/clipboard_channel.h"
#include "runner/image_viewer/image_viewer_host.h"
#include "runner/reaper/child_reaper.h"
#include "runner/screenshot/screenshot_overlay.h"
#include "runner/tray/tray_icon.h"
#include "runner/web_windows/web_windows.h"
#include "runner/window/runner_window.h"

namespace {

// Takes the reply by value so that the coroutine's frame owns it; a reference could dangle if the
// task ran after the caller's temporary was gone.
Task<MethodReply> answered(MethodReply reply)
{
    co_return reply;
}

// A handler that answers before it returns.
template <typename F> MethodCallHandler sync(F f)
{
    // f runs to its end before the Task is made, so only the finished reply is wrapped. The
    // handler keeps its own copy of f and of the pointers f captured.
    return [f](MethodCall call) { return answered(f(call)); };
}

// Stands in on the zandel and miniBrowser channels until serveWebWindows() replaces it.
MethodReply notYetServed(const MethodCall&)
{
    return MethodResult::notImplemented();
}

} // namespace

// Recognised methods fall through to the one success reply at the end, setDarkTitleBar included
// although it changes nothing; an unknown name alone gets notImplemented.
MethodReply handleWindowChannelCall(RunnerWindow& window, const MethodCall& call)
{
    const QString& m = call.method;
    if (m == QLatin1String("setLoginMode")) {
        window.applyLoginMode();
    } else if (m == QLatin1String("setMainMode")) {
        window.applyMainMode();
    } else if (m == QLatin1String("showMainWindow")) {
        window.showMainWindow();
    } else if (m == QLatin1String("setDarkTitleBar")) {
        // The window manager draws the title bar from its own theme here; nothing to set.
        (void)ChannelArgs::flag(call.arguments, QStringLiteral("dark"));
    } else {
        return MethodResult::notImplemented();
    }
    return MethodResult::success();
}

// The method name is checked before the tray, so a known call succeeds without an icon and an
// unknown one is still refused. Tray calls sent during the exit steps thus get a normal answer.
MethodReply handleTrayChannelCall(TrayIcon* tray, const MethodCall& call)
{
    const QVariant& args = call.arguments;
    if (call.method == QLatin1String("setUnreadCount")) {
        if (tray) tray->setUnreadCount(readIntArg(args, QStringLiteral("count")));
    } else if (call.method == QLatin1String("configure")) {
        if (tray) {
            tray->setMenuLabels(ChannelArgs::text(args, QStringLiteral("show")),
                                ChannelArgs::text(args, QStringLiteral("hide")),
                                ChannelArgs::text(args, QStringLiteral("quit")));
            tray->setScreenshotLabels(ChannelArgs::text(args, QStringLiteral("screenshot")),
                                      ChannelArgs::text(args, QStringLiteral("screenshotShortcut")));
        }
    } else {
        return MethodResult::notImplemented();
    }
    return MethodResult::success();
}

// The reply carries the result of adopt(), so a refusal there reaches the app as a value, not as a
// channel error.
MethodReply handleChildReaperChannelCall(ChildReaper& reaper, const MethodCall& call)
{
    if (call.method != QLatin1String("adopt")) return MethodResult::notImplemented();
    const qint32 pid = readIntArg(call.arguments, QStringLiteral("pid"));
    return MethodResult::success(reaper.adopt(pid));
}

ChannelHost::ChannelHost(BinaryMessenger& messenger, RunnerWindow& window, TrayIcon* tray, ChildReaper& reaper)
    : window_(&messenger, ChannelNames::window)
    , imageViewer_(&messenger, ChannelNames::imageViewer)
    , zandel_(&messenger, ChannelNames::zandel)
    , miniBrowser_(&messenger, ChannelNames::miniBrowser)
    , tray_(&messenger, ChannelNames::tray)
    , clipboard_(&messenger, ChannelNames::clipboard)
    , childReaper_(&messenger, ChannelNames::childReaper)
    , screenshot_(&messenger, ChannelNames::screenshot)
    , appLinks_(&messenger, ChannelNames::appLinks)
    , trayIcon_(tray)
    , imageViewerHost_(std::make_unique<ImageViewerHost>(messenger, [w = &window] { w->showMainWindow(); }))
    , screenshotOverlay_(std::make_unique<ScreenshotOverlay>(messenger, desktopHotkeyBackend()))
{
    screenshotOverlay_->setAppWindow(&window);
    RunnerWindow* w = &window;
    ChildReaper* r = &reaper;
    // The app may rely on this order: window, imageviewer, zandel, minibrowser, tray,
    // clipboard, childreaper, screenshot.
    window_.setMethodCallHandler(sync([w](const MethodCall& c) { return handleWindowChannelCall(*w, c); }));
    // A plain pointer is enough: the host owns the viewer, and the destructor clears this handler
    // before the viewer is destroyed.
    ImageViewerHost* viewer = imageViewerHost_.get();
    imageViewer_.setMethodCallHandler(sync([viewer](const MethodCall& c) { return viewer->handle(c); }));
    zandel_.setMethodCallHandler(sync(notYetServed));
    miniBrowser_.setMethodCallHandler(sync(notYetServed));
    // Captures this and not the tray, so trayIcon_ is read anew at each call. It is null after
    // detachTray() or once the icon is deleted, where a captured pointer would dangle.
    tray_.setMethodCallHandler(sync([this](const MethodCall& c) { return handleTrayChannelCall(trayIcon_.data(), c); }));
    clipboard_.setMethodCallHandler(sync([](const MethodCall& c) { return handleClipboardChannelCall(c); }));
    childReaper_.setMethodCallHandler(sync([r](const MethodCall& c) { return handleChildReaperChannelCall(*r, c); }));
    ScreenshotOverlay* shots = screenshotOverlay_.get();
    screenshot_.setMethodCallHandler(sync([shots](const MethodCall& c) { return shots->handle(c); }));
    if (tray) tray->setScreenshotCallback([shots] { shots->startCapture(false); });
}

ChannelHost::~ChannelHost()
{
    // This body runs before the members are destroyed, so no call can reach a handler whose target
    // is gone. appLinks_ is not listed because it only sends and never got a handler.
    for (const MethodChannel* channel :
         {&window_, &imageViewer_, &zandel_, &miniBrowser_, &tray_, &clipboard_, &childReaper_, &screenshot_})
        channel->setMethodCallHandler(nullptr);
}

void ChannelHost::serveWebWindows(WebWindows& windows)
{
    WebWindows* w = &windows;
    // Not wrapped in sync(): the Task from WebWindows is passed on as it is, so an answer may come
    // later. Both channels share one object, and the channel name tells it which one was called.
    miniBrowser_.setMethodCallHandler([w](MethodCall call) { return w->handle(ChannelNames::miniBrowser, std::move(call)); });
    zandel_.setMethodCallHandler([w](MethodCall call) { return w->handle(ChannelNames::zandel, std::move(call)); });
}

void ChannelHost::deliverLink(const QString& link)
{
    // The app receives a map with the single key "url"; no reply is looked at here.
    postMethodCall(appLinks_, ChannelNames::appLinksOnLink, QVariantMap{{QStringLiteral("url"), link}});
}
