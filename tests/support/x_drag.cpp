/*
 * Makes a real pointer drag out of Qt events and an xdotool child process. dragTo stores the data
 * and plans the pointer's path in global coordinates; the press and move events that xdotool
 * causes then reach the handlers here, which start the drag. QDrag::exec returns to the move
 * handler only when the drag is over, so dragTo follows it through started_ and ended_ while it
 * spins the event loop.
 */
#include "tests/support/x_drag.h"

#include "tests/support/run_task.h"

#include <QApplication>
#include <QDrag>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>

XDragSource::XDragSource(QPoint at) : QWidget(nullptr, Qt::Window)
{
    setWindowTitle(QStringLiteral("drag source"));
    setFixedSize(80, 80);
    move(at);
    show();
    QTest::qWaitForWindowExposed(this);
}

XDragSource::~XDragSource() = default;

void XDragSource::mousePressEvent(QMouseEvent* e)
{
    pressAt_ = e->position().toPoint();
    pressed_ = true;
}

void XDragSource::mouseMoveEvent(QMouseEvent* e)
{
    if (!pressed_ || !offered_ || (e->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before exec, so later moves of the same press cannot start a second drag.
    pressed_ = false;
    started_ = true;
    auto* drag = new QDrag(this);
    drag->setMimeData(offered_.release());
    result_ = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    ended_ = true;
}

bool XDragSource::dragTo(std::unique_ptr<QMimeData> mime, QWidget* target, QPoint at)
{
    offered_ = std::move(mime);
    started_ = ended_ = false;
    result_ = Qt::IgnoreAction;
    raise();
    const QPoint from = mapToGlobal(rect().center());
    const QPoint to = target->mapToGlobal(at);
    const auto n = [](int v) { return QString::number(v); };
    QStringList args{"mousemove", "--sync", n(from.x()), n(from.y()), "mousedown", "1"};
    // Past the drag distance first, then to the target in steps: every step is a move of the drag.
    const QPoint off = from + QPoint(24, 24);
    args << "mousemove" << n(off.x()) << n(off.y());
    constexpr int kSteps = 10;
    for (int i = 1; i <= kSteps; ++i) {
        // With off.x() 964 and to.x() 1064, the steps visit x = 974, 984 and so on up to 1064.
        const QPoint p = off + (to - off) * i / kSteps;
        args << "mousemove" << n(p.x()) << n(p.y());
    }
    // The last step already stands on the target, so one pixel aside and back gives more motion
    // there before the release.
    args << "mousemove" << n(to.x() + 1) << n(to.y()) << "mousemove" << n(to.x()) << n(to.y()) << "mouseup" << "1";
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), args);
    if (!xdotool.waitForStarted()) return false;
    const bool finished = testsupport::spinUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 30'000);
    const bool ended = testsupport::spinUntil([&] { return ended_; }, 30'000);
    return finished && xdotool.exitCode() == 0 && started_ && ended;
}
