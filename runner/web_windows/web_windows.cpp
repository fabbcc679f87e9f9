/*
 * Loads the web-engine plug-in on demand and passes channel calls to it: the library's create
 * function is looked up once per process, the plug-in object made once per WebWindows.
 */
#include "runner/web_windows/web_windows.h"

#include "platform/plugins/plugin_library.h"
#include "platform/widgets/web_view/web_engine_start.h"

WebWindows::WebWindows(BinaryMessenger& messenger) : messenger_(&messenger) {}

WebWindows::~WebWindows() = default;

WebWindowsPlugin* WebWindows::plugin()
{
    if (plugin_) return plugin_.get();
    // The static keeps a failed lookup too: a null factory is not tried again, and later calls get
    // the same error.
    static const WebWindowsFactory factory = [] {
        WebEngineStart::prepare();
        return reinterpret_cast<WebWindowsFactory>(
            PluginLibrary::resolve(QStringLiteral(HALVORN_WEB_WINDOWS_PLUGIN), HALVORN_WEB_WINDOWS_CREATE));
    }();
    if (factory) plugin_.reset(factory(messenger_));
    return plugin_.get();
}

Task<MethodReply> WebWindows::handle(QString channel, MethodCall call)
{
    WebWindowsPlugin* windows = plugin();
    if (!windows) co_return MethodResult::error(QStringLiteral("UNAVAILABLE"), QStringLiteral("the web engine cannot be loaded"));
    Task<MethodReply> answering = windows->handle(std::move(channel), std::move(call));
    co_return co_await std::move(answering);
}
