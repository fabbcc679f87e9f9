/*
 * Resolves the plug-in's factory at the first create() and makes every view through it.
 */
#include "platform/widgets/web_view/embedded_web_view.h"

#include "platform/plugins/plugin_library.h"
#include "platform/widgets/web_view/web_engine_start.h"

EmbeddedWebView* EmbeddedWebView::create(Setup setup, QWidget* parent)
{
    // Initialised once per process, so a failed load stays null and later calls do not retry.
    static const EmbeddedWebViewFactory factory = [] {
        WebEngineStart::prepare();
        return reinterpret_cast<EmbeddedWebViewFactory>(
            PluginLibrary::resolve(QStringLiteral(HALVORN_WEB_VIEW_PLUGIN), HALVORN_WEB_VIEW_CREATE));
    }();
    if (!factory) return nullptr;
    return factory(&setup, parent);
}
