#pragma once
// Where a page's transient notices show: one bar at a time along the page's bottom edge, for
// its duration on the application clock. A new bar replaces the shown one at once.
//
//   SnackHost::install(page);
//   if (SnackHost* host = SnackHost::nearest(button)) host->show(bar, 1400);

#include "platform/time/clock.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class SnackHost : public QObject {
    Q_OBJECT
public:
    // The host of page, created on first use; it lives as long as the page.
    static SnackHost* install(QWidget* page);
    // The host of the nearest page above context (context included), or none.
    static SnackHost* nearest(const QWidget* context);

    QWidget* page() const { return page_; }
    // The bar shown now, or none.
    QWidget* current() const { return current_; }

    // Shows bar (taking ownership) for durationMs, hiding the shown one at once.
    void show(QWidget* bar, int durationMs);
    void hide();

signals:
    void shown(QWidget* bar);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit SnackHost(QWidget* page);
    void place();

    QWidget* page_;
    QPointer<QWidget> current_;
    TimerHandle timer_;
};
