#pragma once
// The runner's image viewer behind an in-process channel bus that the app takes as its runner
// messenger, so that app code under test opens the real viewer window. Users link runner_core.
//
//   testsupport::RunnerImageViewer viewer;   // before the app's viewer is first used
//   ... open a picture ...; viewer.window()->isVisible();

#include "app/core/platform_channels/native_channel.h"
#include "runner/image_viewer/image_viewer_host.h"

namespace testsupport {

class RunnerImageViewer {
public:
    RunnerImageViewer()
    {
        MethodChannel(&link_.runner(), NativeChannelNames::imageViewer).setMethodCallHandler([this](MethodCall call) -> Task<MethodReply> {
            co_return host_.handle(call);
        });
        setRunnerMessenger(&link_.app());
    }
    ~RunnerImageViewer() { setRunnerMessenger(nullptr); }
    RunnerImageViewer(const RunnerImageViewer&) = delete;
    RunnerImageViewer& operator=(const RunnerImageViewer&) = delete;

    // One for the whole process, never destroyed: for tests whose app (and so its viewer
    // controller) outlives the test object.
    static RunnerImageViewer& forProcess()
    {
        static auto* viewer = new RunnerImageViewer;
        return *viewer;
    }

    // Null until the app's first "open".
    ImageViewerWindow* window() const { return host_.window(); }

private:
    ChannelLink link_;
    ImageViewerHost host_{link_.runner(), {}};
};

} // namespace testsupport
