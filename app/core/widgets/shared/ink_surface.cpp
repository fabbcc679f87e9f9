/*
 * Wraps a widget and gives it tap handling and a hover overlay, and also supplies the decoration
 * of cards. The constructor chooses one of two modes: with desktopRow and an action, a
 * DesktopRowInk receives the callbacks and row_ is set; otherwise the surface handles the mouse
 * itself. The handlers and hoverOverlay() test row_, so in row mode the surface neither runs a
 * callback a second time nor paints a second highlight.
 */
#include "app/core/widgets/shared/ink_surface.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

QString kitEnumName(InkHover hover)
{
    switch (hover) {
    case InkHover::material: return QStringLiteral("InkHover.material");
    case InkHover::ink: return QStringLiteral("InkHover.ink");
    // Neutral leaves the switch and shares the final return, which also gives a result for a value
    // outside the enum.
    case InkHover::neutral: break;
    }
    return QStringLiteral("InkHover.neutral");
}

InkSurface::InkSurface(QWidget* child, InkSurfaceOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options))
{
    setObjectName("inkSurface");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* content = child;
    // The margins sit on an inner widget, so in row mode the padding lies inside the row and
    // belongs to its area. Without a child the padding is dropped.
    if (options_.padding && child) {
        content = new QWidget;
        auto* padded = new QVBoxLayout(content);
        padded->setContentsMargins(*options_.padding);
        padded->addWidget(child);
    }
    if (interactive() && options_.desktopRow) {
        row_ = new DesktopRowInk(content, {.onTap = options_.onTap, .onLongPress = options_.onLongPress,
                                           .onSecondaryTapDown = options_.onSecondaryTapDown});
        layout->addWidget(row_);
        // The pointing-hand cursor below is for the surface's own mode only.
        return;
    }
    if (content) layout->addWidget(content);
    if (interactive()) setCursor(Qt::PointingHandCursor);
}

bool InkSurface::interactive() const
{
    return options_.onTap || options_.onLongPress || options_.onSecondaryTapDown;
}

// Works out the colour from the current state and palette at each call, so nothing has to be
// stored or refreshed when the theme changes.
QColor InkSurface::hoverOverlay() const
{
    if (!hovered_ || !interactive() || row_) return Qt::transparent;
    const AppPalette& p = AppPaletteContext::palette(this);
    switch (options_.hover) {
    case InkHover::material: return kitFaded(KitRoles::textPrimary(p), 0.04);
    case InkHover::ink: return KitRoles::inkOverlay(p);
    case InkHover::neutral: return KitRoles::rowHighlight(p);
    }
    return Qt::transparent;
}

void InkSurface::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void InkSurface::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

void InkSurface::mousePressEvent(QMouseEvent* event)
{
    // The secondary action runs on press and receives the global position, ready for placing a
    // menu; the primary action waits for the release.
    if (!row_ && event->button() == Qt::RightButton && options_.onSecondaryTapDown) {
        options_.onSecondaryTapDown(event->globalPosition().toPoint());
        return;
    }
    QWidget::mousePressEvent(event);
}

void InkSurface::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the surface cancels the tap, so a press can be dragged off without effect.
    if (!row_ && event->button() == Qt::LeftButton && options_.onTap && rect().contains(event->position().toPoint())) {
        options_.onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void InkSurface::paintEvent(QPaintEvent*)
{
    const QColor overlay = hoverOverlay();
    // Transparent means no hover, no action or row mode, so there is nothing to draw.
    if (overlay.alpha() == 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(overlay);
    painter.drawRoundedRect(QRectF(rect()), options_.borderRadius, options_.borderRadius);
}

// Shadows are drawn first so that the fill covers the part of them under the box. The save and
// restore keep the fill's pen and brush from leaking into the caller's painter.
void KitBoxDecoration::paint(QPainter& painter, const QRectF& box) const
{
    for (const KitShadow& s : shadows) kitPaintShadow(painter, box, radius, s.color, s.offset, s.blur);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
    painter.restore();
}

QList<KitShadow> kitFloatingShadows()
{
    // Each entry is colour, offset and blur; the offsets 1, 4 and 8 and blurs 3, 12 and 24 grow
    // together, so the shadow spreads as it drops.
    return {{KitLook::kCardShadowNear, {0, 1}, 3}, {KitLook::kCardShadowNear, {0, 4}, 12}, {KitLook::kCardShadowFar, {0, 8}, 24}};
}

KitBoxDecoration desktopCardDecoration(const QWidget* context, std::optional<QColor> color, bool hovered)
{
    KitBoxDecoration d;
    // value_or evaluates its argument in any case, so the palette of context is read even when a
    // colour is given.
    d.fill = color.value_or(KitRoles::surface(AppPaletteContext::palette(context)));
    d.radius = KitLook::kCardRadius;
    if (hovered) {
        d.shadows = kitFloatingShadows();
    } else {
        d.shadows = {{KitLook::kCardShadowRest, {0, 0.5}, 1}};
    }
    return d;
}
