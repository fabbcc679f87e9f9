#pragma once
// The runner's web windows (the mini browser with its sign-in window, and every later window on
// the web engine) live in the web-engine plug-in, which WebWindows loads at the first call of
// one of their channels: the engine, its GL share context and Qt Quick stay out of the process
// until then. A window of the plug-in is reached by its channel's name.

#include "platform/channels/method_channel.h"

#include <QString>

#include <memory>

class BinaryMessenger;

// What the plug-in offers the runner.
class WebWindowsPlugin {
public:
    virtual ~WebWindowsPlugin() = default;
    // Answers a call of one of the plug-in's channels; not implemented for any other channel.
    virtual Task<MethodReply> handle(QString channel, MethodCall call) = 0;
};

#define HALVORN_WEB_WINDOWS_PLUGIN "halvorn_web_windows"
#define HALVORN_WEB_WINDOWS_CREATE "halvorn_web_windows_create"
// `messenger` is the runner's end of the channels, for the windows' own events to the app.
using WebWindowsFactory = WebWindowsPlugin* (*)(BinaryMessenger* messenger);

class WebWindows {
public:
    // `messenger` outlives this object.
    explicit WebWindows(BinaryMessenger& messenger);
    ~WebWindows();
    WebWindows(const WebWindows&) = delete;
    WebWindows& operator=(const WebWindows&) = delete;

    // Loads the plug-in at the first call and hands the call on; without the plug-in the call
    // fails with "UNAVAILABLE".
    Task<MethodReply> handle(QString channel, MethodCall call);

private:
    WebWindowsPlugin* plugin();

    BinaryMessenger* messenger_;
    std::unique_ptr<WebWindowsPlugin> plugin_;
};
