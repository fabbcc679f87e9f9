#pragma once
// Reports a tap where a press and release of the primary button stay within 18 pixels and
// 500 ms, even when the pointer moved a little or a control inside took the press. It watches
// the raw mouse events of itself and everything inside; another button or a second pointer
// during the press cancels the tap.

#include "platform/time/clock.h"

#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>

class TapTolerantRegion : public QWidget {
    Q_OBJECT
public:
    TapTolerantRegion(QWidget* child, std::function<void()> onTap, QWidget* parent = nullptr);

    bool tracking() const { return tracked_.has_value(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void watch(QObject* object);
    void handle(QEvent* event);

    std::function<void()> onTap_;
    struct Press {
        QPointF globalPos;
        int64_t atMs;
    };
    std::optional<Press> tracked_;
};
