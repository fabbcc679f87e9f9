#include "app/core/widgets/shared/kit_look.h"

#include "app/core/shell/app_palette_context.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>

#include <algorithm>

QFont kitFont(const AppTextStyle& style, int weight)
{
    QFont font = style.font();
    if (weight > 0) font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

void kitSetOpacity(QWidget* widget, double opacity)
{
    if (opacity >= 1) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

QColor kitFaded(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

void kitPaintShadow(QPainter& painter, const QRectF& box, double radius, QRgb color, QPointF offset, double blur)
{
    // Stacked rings of falling opacity stand in for a Gaussian blur.
    const int steps = std::max(1, static_cast<int>(blur / 2));
    QColor c = QColor::fromRgba(color);
    const double alpha = c.alphaF() / steps;
    painter.save();
    painter.setPen(Qt::NoPen);
    for (int i = steps; i >= 1; --i) {
        const double grow = blur / 2 * i / steps;
        c.setAlphaF(static_cast<float>(alpha));
        painter.setBrush(c);
        painter.drawRoundedRect(box.translated(offset).adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
    painter.restore();
}

namespace {

// Re-applies a label's colour role whenever it is shown, moves to another parent or the theme
// changes (the root restyles the application then).
class KitTintFilter : public QObject {
public:
    KitTintFilter(QLabel* label, KitRole role) : QObject(label), label_(label), role_(role) { apply(); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::ParentChange:
        case QEvent::StyleChange:
        case QEvent::ApplicationPaletteChange:
            apply();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void apply()
    {
        QPalette pal = label_->palette();
        pal.setColor(QPalette::WindowText, role_(AppPaletteContext::palette(label_)));
        label_->setPalette(pal);
    }

    QLabel* label_;
    KitRole role_;
};

} // namespace

void kitTint(QLabel* label, KitRole role)
{
    label->installEventFilter(new KitTintFilter(label, role));
}
