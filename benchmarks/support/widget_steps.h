#pragma once
// Steps of the screen benchmarks that set a widget against a bare one: each step ends with the
// events it posted handled, the widgets it let go of deleted and one repaint, on either side.
//
//   benchsupport::paintSettled(page);
//   const double ms = benchsupport::scrollThroughMs(*page.scrollArea());

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QWidget>

#include <chrono>

namespace benchsupport {

inline double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

inline double microsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// The events a step posted, the widgets it let go of, and one repaint.
inline void paintSettled(QWidget& w)
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    w.repaint();
}

// Untimed: what one side left running (a reply from a closed port, say) ends before the other
// side is timed.
inline void settleQuietly(int ms = 50)
{
    QElapsedTimer spent;
    spent.start();
    while (spent.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Milliseconds to walk the bar from top to bottom in steps of one viewport, painting each step;
// each step's time in microseconds given to steps.add (a StepTimes) where one is given.
template <typename Steps> double scrollThroughMs(QAbstractScrollArea& area, Steps& steps)
{
    QScrollBar* bar = area.verticalScrollBar();
    bar->setValue(0);
    paintSettled(*area.viewport());
    const int step = area.viewport()->height();
    const auto t0 = std::chrono::steady_clock::now();
    for (int v = 0; v <= bar->maximum(); v += step) {
        const auto s0 = std::chrono::steady_clock::now();
        bar->setValue(v);
        paintSettled(*area.viewport());
        steps.add(microsSince(s0));
    }
    return msSince(t0);
}

inline double scrollThroughMs(QAbstractScrollArea& area)
{
    struct Untimed {
        void add(double) {}
    } none;
    return scrollThroughMs(area, none);
}

} // namespace benchsupport
