#pragma once
// The unread counter: a dot, a pill (conversation rows) or a ringed badge (rail and tabs).
// The text is the label when given, else the count up to 99 and "99+" beyond. An animated
// ringed badge cross-fades its text and scales away while the count is below 1.

#include "app/core/widgets/shared/kit_motion.h"

#include <QColor>
#include <QWidget>

#include <optional>

struct UnreadBadgeOptions {
    bool dot = false;
    std::optional<QString> label;
    int count = 0;
    std::optional<QColor> ringColor;
    bool pill = false;
    bool animated = false;
};

class UnreadBadge : public QWidget {
    Q_OBJECT
public:
    explicit UnreadBadge(UnreadBadgeOptions options, QWidget* parent = nullptr);

    // "7", "99", "99+" or the label; empty for a dot.
    QString text() const;
    static QString textFor(int count, const std::optional<QString>& label);
    // 0..1: the scale of an animated badge (1 otherwise).
    double scale() const { return scale_.value(); }
    // The text being faded out during a change, or empty.
    const QString& fadingText() const { return fadingText_; }

    void setCount(int count);
    void setLabel(std::optional<QString> label);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed(const QString& before);
    QFont textFont() const;

    UnreadBadgeOptions options_;
    KitTween scale_;
    KitTween textFade_;
    QString fadingText_;
};
