/*
 * An event filter on the application object writes the latest press or hover position into one
 * variable for the whole process, and last() reads it. Installation is lazy, so positions from
 * before the first install() or last() are unknown.
 */
#include "app/core/shell/pointer_position.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QObject>

namespace {

std::optional<QPointF> lastPointer;

class PointerRecorder : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            lastPointer = static_cast<QMouseEvent*>(event)->globalPosition();
            break;
        case QEvent::MouseMove:
            // Windows get every move: one with no button held is a hover; a drag is not recorded.
            if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton)
                lastPointer = static_cast<QMouseEvent*>(event)->globalPosition();
            break;
        default:
            break;
        }
        // False lets every event travel on to its receiver; the filter only observes.
        return false;
    }
};

PointerRecorder* recorder = nullptr;

} // namespace

namespace PointerPosition {

void install()
{
    // Repeated calls add no second filter, and a call before the application exists leaves
    // recorder null, so a later one can still install.
    if (recorder || !QCoreApplication::instance()) return;
    recorder = new PointerRecorder(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(recorder);
}

bool installed()
{
    return recorder != nullptr;
}

std::optional<QPointF> last()
{
    install();
    return lastPointer;
}

} // namespace PointerPosition
