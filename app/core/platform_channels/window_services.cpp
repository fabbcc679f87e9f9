#include "app/core/platform_channels/window_services.h"

#include "app/core/platform_channels/native_channel.h"
#include "platform/channels/method_channel.h"
#include "platform/log/logger.h"

#include <QVariantMap>

#include <optional>

namespace {

constexpr const char* kExpectedMissing = ": native channel missing — expected in non-desktop or unit-test contexts. ";

// The window calls tolerate only a missing handler; the runner never answers them with an error.
Task<void> windowCall(QString method, QVariant arguments, std::string missingText, BinaryMessenger* messenger = runnerMessenger())
{
    try {
        co_await NativeChannel(messenger, NativeChannelNames::window).invoke(method, std::move(arguments));
    } catch (const MissingPluginException& e) {
        debugPrint(missingText + e.what() + "\n");
    }
}

Task<void> windowMode(QString method, BinaryMessenger* messenger = runnerMessenger())
{
    std::string text = "[window] " + method.toStdString() + kExpectedMissing;
    co_await windowCall(std::move(method), QVariant(), std::move(text), messenger);
}

Task<void> trayCall(QString method, QVariant arguments)
{
    try {
        co_await NativeChannel(runnerMessenger(), NativeChannelNames::tray).invoke(method, std::move(arguments));
    } catch (...) {
        // A tray that is missing or failing only loses its texts or count.
    }
}

struct SentTitleBar {
    uint64_t runner = 0;
    bool dark = false;
};
std::optional<SentTitleBar> lastTitleBar;

} // namespace

namespace WindowService {

Task<void> setLoginMode()
{
    co_await windowMode(QStringLiteral("setLoginMode"));
}

Task<void> setMainMode()
{
    co_await windowMode(QStringLiteral("setMainMode"));
}

Task<void> showMainWindow(BinaryMessenger* messenger)
{
    co_await windowMode(QStringLiteral("showMainWindow"), messenger);
}

Task<void> setDarkTitleBar(bool dark)
{
    // Recorded before the call, so a failed call is not repeated for the same brightness; a new
    // runner has been sent nothing yet.
    const uint64_t runner = runnerMessengerGeneration();
    if (lastTitleBar && lastTitleBar->runner == runner && lastTitleBar->dark == dark) co_return;
    lastTitleBar = SentTitleBar{runner, dark};
    // The maps here are filled before the co_await: GCC 12 cannot keep a braced list's array in a
    // coroutine frame.
    QVariantMap args;
    args.insert(QStringLiteral("dark"), dark);
    co_await windowCall(QStringLiteral("setDarkTitleBar"), args,
                        "[window] setDarkTitleBar: native channel missing — expected before the window runner wires it. ");
}

Task<void> setNetworkActivity(bool)
{
    co_return;
}

Task<void> zoom()
{
    co_return;
}

Task<void> closeKeyWindow()
{
    co_return;
}

} // namespace WindowService

namespace TrayService {

Task<void> configure(TrayTexts texts)
{
    QVariantMap args;
    args.insert(QStringLiteral("show"), texts.show);
    args.insert(QStringLiteral("hide"), texts.hide);
    args.insert(QStringLiteral("quit"), texts.quit);
    args.insert(QStringLiteral("screenshot"), texts.screenshot);
    args.insert(QStringLiteral("screenshotShortcut"), texts.screenshotShortcut);
    args.insert(QStringLiteral("screenshotHotkeyKey"), texts.screenshotHotkeyKey);
    args.insert(QStringLiteral("screenshotHotkeyModifiers"), texts.screenshotHotkeyModifiers);
    co_await trayCall(QStringLiteral("configure"), args);
}

Task<void> setUnreadCount(int64_t count)
{
    QVariantMap args;
    args.insert(QStringLiteral("count"), QVariant::fromValue(count));
    co_await trayCall(QStringLiteral("setUnreadCount"), args);
}

} // namespace TrayService

namespace AppBadgeService {

Task<void> setUnreadCount(int64_t)
{
    co_return;
}

} // namespace AppBadgeService
