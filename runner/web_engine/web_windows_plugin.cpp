// The web-engine plug-in's entry: the runner's web windows, each behind its channel.
#include "runner/web_engine/mini_browser/mini_browser.h"
#include "runner/web_engine/zandel/zandel_windows.h"
#include "runner/web_windows/web_windows.h"

#include "platform/channels/channel_names.h"

namespace {

class RunnerWebWindows final : public WebWindowsPlugin {
public:
    explicit RunnerWebWindows(BinaryMessenger* messenger) : zandel_(messenger) {}

    Task<MethodReply> handle(QString channel, MethodCall call) override
    {
        if (channel == ChannelNames::miniBrowser) {
            // Only this branch moves `call` away, so the branch below still gets it whole.
            Task<MethodReply> answering = miniBrowser_.handle(std::move(call));
            co_return co_await std::move(answering);
        }
        // This reply is ready when handle() returns, with nothing to await.
        if (channel == ChannelNames::zandel) co_return zandel_.handle(call);
        co_return MethodResult::notImplemented();
    }

private:
    MiniBrowser miniBrowser_;
    ZandelWindows zandel_;
};

} // namespace

extern "C" Q_DECL_EXPORT WebWindowsPlugin* halvorn_web_windows_create(BinaryMessenger* messenger)
{
    // The pointer is kept nowhere here, so ending the object's life falls to the caller; the C
    // linkage keeps the function's name unmangled for lookup by name.
    return new RunnerWebWindows(messenger);
}
