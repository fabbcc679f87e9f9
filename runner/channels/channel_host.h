#pragma once
// The runner's side of the native channels, each answering at once. The mini-app and
// mini-browser channels are registered but answer every call not implemented until their
// windows exist.

#include "platform/channels/method_channel.h"
#include "runner/tray/tray_icon.h"

#include <QPointer>

#include <memory>

class ChildReaper;
class ImageViewerHost;
class RunnerWindow;
class ScreenshotOverlay;
class WebWindows;

MethodReply handleWindowChannelCall(RunnerWindow& window, const MethodCall& call);
// `tray` may be null: the calls then only answer.
MethodReply handleTrayChannelCall(TrayIcon* tray, const MethodCall& call);
MethodReply handleChildReaperChannelCall(ChildReaper& reaper, const MethodCall& call);

class ChannelHost {
public:
    // Registers the handlers on `messenger`; the window and reaper outlive the host. The tray
    // may go first: its calls then only answer. The tray's screenshot entry opens a capture.
    ChannelHost(BinaryMessenger& messenger, RunnerWindow& window, TrayIcon* tray, ChildReaper& reaper);
    ~ChannelHost();
    ChannelHost(const ChannelHost&) = delete;
    ChannelHost& operator=(const ChannelHost&) = delete;

    // Hands a link from a later start to the app (lost when the app has no handler).
    void deliverLink(const QString& link);
    // From now on tray calls only answer (the quit sequence removes the icon while the app's
    // exit steps still send them).
    void detachTray() { trayIcon_ = nullptr; }
    // The channels of the web windows answer through `windows` from now on (the first call
    // loads their plug-in); it outlives the host.
    void serveWebWindows(WebWindows& windows);
    // The image viewer behind its channel; its window is made on the app's first "open".
    ImageViewerHost& imageViewer() { return *imageViewerHost_; }
    // The capture overlay behind the screenshot channel, with the desktop's hotkey.
    ScreenshotOverlay& screenshot() { return *screenshotOverlay_; }

private:
    MethodChannel window_;
    MethodChannel imageViewer_;
    MethodChannel zandel_;
    MethodChannel miniBrowser_;
    MethodChannel tray_;
    MethodChannel clipboard_;
    MethodChannel childReaper_;
    MethodChannel screenshot_;
    MethodChannel appLinks_;
    QPointer<TrayIcon> trayIcon_;
    std::unique_ptr<ImageViewerHost> imageViewerHost_;
    std::unique_ptr<ScreenshotOverlay> screenshotOverlay_;
};
