#pragma once
// The runner's end of the image viewer channel: "open" with a map shows a picture in the one
// viewer window (made on the first "open", afterwards only hidden), "close" hides it. What the
// user picks there goes back to the app as "onAction" calls that nobody answers; before a
// toolbar or menu action the main window is raised, so that the app's follow-up shows there.
//
//   ImageViewerHost viewer(messenger, [&window] { window.showMainWindow(); });
//   channel.setMethodCallHandler(... viewer.handle(call) ...);

#include "platform/channels/method_channel.h"
#include "runner/image_viewer/image_viewer_window.h"

#include <functional>
#include <memory>

// The request of an "open" argument map; keys that are missing or of another kind read empty.
ImageViewerRequest readImageViewerRequest(const QVariant& args);

class ImageViewerHost {
public:
    ImageViewerHost(BinaryMessenger& messenger, std::function<void()> raiseMainWindow);
    ~ImageViewerHost();
    ImageViewerHost(const ImageViewerHost&) = delete;
    ImageViewerHost& operator=(const ImageViewerHost&) = delete;

    MethodReply handle(const MethodCall& call);
    // Null until the first "open".
    ImageViewerWindow* window() const { return window_.get(); }

private:
    void send(QVariantMap event) const;

    BinaryMessenger* messenger_;
    std::function<void()> raiseMainWindow_;
    std::unique_ptr<ImageViewerWindow> window_;
};
