#include "runner/channels/channel_host.h"

#include "platform/async/fire_and_forget.h"
#include "runner/channels/channel_names.h"
#include "runner/channels/channel_readers.h"
#include "runner/clipboard/clipboard_channel.h"
#include "runner/reaper/child_reaper.h"
#include "runner/tray/tray_icon.h"
#include "runner/window/runner_window.h"

namespace {

Task<MethodReply> answered(MethodReply reply)
{
    co_return reply;
}

// A handler that answers before it returns.
template <typename F> MethodCallHandler sync(F f)
{
    return [f](MethodCall call) { return answered(f(call)); };
}

Task<void> sendLink(MethodChannel channel, QString link)
{
    try {
        QVariantMap args;
        args.insert(QString::fromLatin1("url"), link);
        co_await channel.invokeMethod(QString::fromLatin1("onLink"), args);
    } catch (const std::exception&) {
        // No handler in the app: the link is lost, as with any runner event.
    }
}

} // namespace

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

MethodReply handleChildReaperChannelCall(ChildReaper& reaper, const MethodCall& call)
{
    if (call.method != QLatin1String("adopt")) return MethodResult::notImplemented();
    const qint32 pid = readIntArg(call.arguments, QStringLiteral("pid"));
    return MethodResult::success(reaper.adopt(pid));
}

ChannelHost::ChannelHost(BinaryMessenger& messenger, RunnerWindow& window, TrayIcon* tray, ChildReaper& reaper)
    : window_(&messenger, RunnerChannels::window)
    , tray_(&messenger, RunnerChannels::tray)
    , clipboard_(&messenger, RunnerChannels::clipboard)
    , childReaper_(&messenger, RunnerChannels::childReaper)
    , appLinks_(&messenger, RunnerChannels::appLinks)
{
    RunnerWindow* w = &window;
    ChildReaper* r = &reaper;
    window_.setMethodCallHandler(sync([w](const MethodCall& c) { return handleWindowChannelCall(*w, c); }));
    tray_.setMethodCallHandler(sync([tray](const MethodCall& c) { return handleTrayChannelCall(tray, c); }));
    clipboard_.setMethodCallHandler(sync([](const MethodCall& c) { return handleClipboardChannelCall(c); }));
    childReaper_.setMethodCallHandler(sync([r](const MethodCall& c) { return handleChildReaperChannelCall(*r, c); }));
}

ChannelHost::~ChannelHost()
{
    window_.setMethodCallHandler(nullptr);
    tray_.setMethodCallHandler(nullptr);
    clipboard_.setMethodCallHandler(nullptr);
    childReaper_.setMethodCallHandler(nullptr);
}

void ChannelHost::deliverLink(const QString& link)
{
    fireAndForget("runner.links", sendLink(appLinks_, link));
}
