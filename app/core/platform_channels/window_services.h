#pragma once
// The application's hold on the runner's main window, tray icon and unread badge, over the
// window and tray channels. A missing runner is tolerated: every call completes normally.
//
//   co_await WindowService::showMainWindow();   // before a notice of a native-window action
//   co_await TrayService::setUnreadCount(3);

#include "app/core/platform_channels/native_channel.h"
#include "platform/async/task.h"

#include <QString>

namespace WindowService {
Task<void> setLoginMode();
Task<void> setMainMode();
// Raises the main window. A missing channel writes a debug line; other failures reach the caller.
// A window of its own messenger (the image viewer's, in tests) raises through that one.
Task<void> showMainWindow(BinaryMessenger* messenger = runnerMessenger());
// Sent only when the brightness differs from the last one sent to this runner.
Task<void> setDarkTitleBar(bool dark);
// Nothing to do on this desktop build.
Task<void> setNetworkActivity(bool active);
Task<void> zoom();
Task<void> closeKeyWindow();
} // namespace WindowService

// The tray's menu texts and unread count; every failure is swallowed silently.
namespace TrayService {
struct TrayTexts {
    QString show;
    QString hide;
    QString quit;
    QString screenshot;
    QString screenshotShortcut;
    int screenshotHotkeyKey = 0;
    int screenshotHotkeyModifiers = 0;
};
Task<void> configure(TrayTexts texts);
Task<void> setUnreadCount(int64_t count);
} // namespace TrayService

// The badge reaches the user through the tray's overlay on this build: nothing to do here.
namespace AppBadgeService {
Task<void> setUnreadCount(int64_t count);
} // namespace AppBadgeService
