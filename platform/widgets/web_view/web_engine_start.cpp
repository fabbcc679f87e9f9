#include "platform/widgets/web_view/web_engine_start.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

// QtGui's own global share context, which QGuiApplication makes at start when the attribute is
// set before it exists; QtGui exports both without a public header.
QOpenGLContext* qt_gl_global_share_context();
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace WebEngineStart {

void prepare()
{
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    // The context, not the attribute, is what the engine looks for once the application exists
    // (setting the attribute now only earns a warning).
    if (qt_gl_global_share_context() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    auto* context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    if (!context->create()) {
        delete context;
        return;
    }
    qt_gl_set_global_share_context(context);
}

} // namespace WebEngineStart
