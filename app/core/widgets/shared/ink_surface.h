#pragma once
// Pointer feedback for any content: none without an action; as a desktop row (DesktopRowInk)
// when asked; otherwise a rounded hover overlay in the colour of its hover kind.

#include "app/core/widgets/desktop/desktop_row_ink.h"

#include <QMargins>
#include <QWidget>

#include <functional>
#include <optional>

enum class InkHover { material, ink, neutral };

QString kitEnumName(InkHover hover);

struct InkSurfaceOptions {
    std::function<void()> onTap;
    std::function<void()> onLongPress;
    std::function<void(QPoint globalPos)> onSecondaryTapDown;
    int borderRadius = 0;
    std::optional<QMargins> padding;
    bool desktopRow = false;
    InkHover hover = InkHover::material;
};

class InkSurface : public QWidget {
    Q_OBJECT
public:
    InkSurface(QWidget* child, InkSurfaceOptions options, QWidget* parent = nullptr);

    bool interactive() const;
    // The hover overlay drawn now; transparent when none.
    QColor hoverOverlay() const;
    DesktopRowInk* rowInk() const { return row_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    InkSurfaceOptions options_;
    DesktopRowInk* row_ = nullptr;
    bool hovered_ = false;
};

// The decoration of desktop cards: the fill, corner radius 12 and one soft shadow, or three
// deeper ones while hovered.
struct KitShadow {
    QRgb color;
    QPointF offset;
    double blur;
};
struct KitBoxDecoration {
    QColor fill;
    double radius = 0;
    QList<KitShadow> shadows;
    void paint(QPainter& painter, const QRectF& box) const;
};
// The three soft shadows of a card that floats above the page (a hovered card, a popover).
QList<KitShadow> kitFloatingShadows();
KitBoxDecoration desktopCardDecoration(const QWidget* context, std::optional<QColor> color = std::nullopt, bool hovered = false);
