/*
 * Turns style values into what Qt draws: fonts, faded colours, soft shadows and whole-widget
 * opacity. Theme following rests on an event filter that the widget owns: it runs a job at once
 * and again on events that can change the palette in force. Label tinting is one such job, so its
 * colour is looked up anew each time.
 */
#include "app/core/widgets/shared/kit_look.h"

#include "app/core/shell/app_palette_context.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>

#include <algorithm>

QFont kitFont(const AppTextStyle& style, int weight)
{
    QFont font = style.font();
    // Zero or a negative weight keeps the style's own.
    if (weight > 0) font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

void kitSetOpacity(QWidget* widget, double opacity)
{
    if (opacity >= 1) {
        // Setting null deletes the installed effect, so the widget paints directly again.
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
        // Largest ring first: blur 8 gives four rings grown by 4, 3, 2 and 1, each with a quarter
        // of the alpha, so they add up towards the box.
        const double grow = blur / 2 * i / steps;
        c.setAlphaF(static_cast<float>(alpha));
        painter.setBrush(c);
        painter.drawRoundedRect(box.translated(offset).adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
    painter.restore();
}

namespace {

// Runs its job again whenever the widget is shown, moves to another parent or the theme changes
// (the root restyles the application then).
class KitThemeFollower : public QObject {
public:
    KitThemeFollower(QWidget* widget, std::function<void()> apply) : QObject(widget), apply_(std::move(apply)) { apply_(); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::ParentChange:
        case QEvent::StyleChange:
        case QEvent::ApplicationPaletteChange:
            // A job that sets the widget's palette raises PaletteChange, which is not listed here,
            // so it does not trigger itself.
            apply_();
            break;
        default:
            break;
        }
        // The widget must still handle the event itself.
        return false;
    }

private:
    std::function<void()> apply_;
};

} // namespace

void kitFollowTheme(QWidget* widget, std::function<void()> apply)
{
    widget->installEventFilter(new KitThemeFollower(widget, std::move(apply)));
}

void kitTint(QLabel* label, KitRole role)
{
    kitFollowTheme(label, [label, role] {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, role(AppPaletteContext::palette(label)));
        label->setPalette(pal);
    });
}
