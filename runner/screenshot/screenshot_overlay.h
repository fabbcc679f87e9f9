#pragma once
// The runner's end of the screenshot channel: keeps what "configure" pushes (labels,
// directives, the global hotkey), opens one capture at a time from "capture", the hotkey or the
// tray, and reports how each capture ended with one "onAction" call: the copy on the
// clipboard, or the other actions' PNG in the private temporary folder.
//
//   ScreenshotOverlay shots(messenger, desktopHotkeyBackend());
//   shots.setAppWindow(&mainWindow);
//   channel.setMethodCallHandler(... shots.handle(call) ...);

#include "platform/channels/method_channel.h"
#include "runner/hotkey/capture_hotkey.h"
#include "runner/screenshot/overlay_window.h"
#include "runner/screenshot/portal_screenshot.h"
#include "runner/screenshot/screenshot_settings.h"

#include <QPointer>

#include <memory>

class ScreenshotOverlay {
public:
    ScreenshotOverlay(BinaryMessenger& messenger, std::unique_ptr<HotkeyBackend> hotkey);
    ~ScreenshotOverlay();
    ScreenshotOverlay(const ScreenshotOverlay&) = delete;
    ScreenshotOverlay& operator=(const ScreenshotOverlay&) = delete;

    // The main window: left out of a capture for the current conversation.
    void setAppWindow(QWidget* window) { appWindow_ = window; }

    MethodReply handle(const MethodCall& call);
    // Does nothing while a capture is open or when the screen cannot be read. On X11 the root
    // window is read at once; elsewhere the desktop portal's picture opens the overlay when it
    // arrives (no window list, no leaving out the main window).
    void startCapture(bool sendToCurrent);

    const ScreenshotLabels& labels() const { return labels_; }
    const QList<ScreenshotDirective>& directives() const { return directives_; }
    bool hotkeyRegistered() const { return hotkey_.registered(); }
    // The open capture's window; null while none is open.
    OverlayWindow* window() const { return window_.get(); }

private:
    bool configure(const QVariant& args);
    std::optional<FrozenCapture> freeze(bool sendToCurrent);
    void open(FrozenCapture capture, bool sendToCurrent);
    void runAction(const QString& id, const QString& argument);
    void send(const QString& action, const QString& path, const QString& directiveId, const QString& error = QString());
    void closeOverlay();

    BinaryMessenger* messenger_;
    CaptureHotkey hotkey_;
    QPointer<QWidget> appWindow_;
    ScreenshotLabels labels_;
    QList<ScreenshotDirective> directives_;
    std::unique_ptr<OverlayWindow> window_;
    PortalScreenshot portal_;
    bool starting_ = false;
};

// "<temporary folder>/halvorn-snap-<monotonic ms>.png"; empty when it cannot be written.
QString saveSnapPng(const QImage& image);
// Puts the image on the clipboard; the reason when it did not get there, else empty.
QString copySnapToClipboard(const QImage& image);
