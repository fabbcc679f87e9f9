/*
 * Paints a two-state switch and reports presses without changing its own value: mouse, keyboard
 * and accessibility press all call the handler with the opposite value, and the switch moves only
 * when the owner calls setValue. It is interactive while it has a handler and is not busy. Changes
 * to either go through sync, which keeps the spinner, focus policy and cursor in step with them.
 */
#include "app/core/widgets/shared/app_switch.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

AppSwitch::AppSwitch(bool value, std::function<void(bool)> onChanged, bool busy, QWidget* parent)
    : QWidget(parent), value_(value), onChanged_(std::move(onChanged)), busy_(busy)
{
    setObjectName("appSwitch");
    // A check box that reads its state; its owner names it.
    makeAccessibleControl(this, {.role = QAccessible::CheckBox, .press = [this] {
                                     if (interactive()) onChanged_(!value_);
                                 },
                                 .selected = [this] { return value_; }, .keys = false});
    setFixedSize(KitLook::kSwitchWidth, KitLook::kSwitchHeight);
    spinner_ = new AppLoadingView(KitLook::kSwitchSpinner, this);
    spinner_->setGeometry((KitLook::kSwitchWidth - KitLook::kSwitchSpinner) / 2, (KitLook::kSwitchHeight - KitLook::kSwitchSpinner) / 2,
                          KitLook::kSwitchSpinner, KitLook::kSwitchSpinner);
    sync();
}

void AppSwitch::setValue(bool value)
{
    // Does not call the handler, so an owner can set the value from inside it without a loop.
    value_ = value;
    update();
}

void AppSwitch::setBusy(bool busy)
{
    busy_ = busy;
    sync();
}

void AppSwitch::setOnChanged(std::function<void(bool)> onChanged)
{
    onChanged_ = std::move(onChanged);
    sync();
}

void AppSwitch::setScale(double scale)
{
    scale_ = scale;
    const QSize size = sizeHint();
    setFixedSize(size);
    // Only the position follows the scale: the spinner keeps its size and is centred again in the
    // new box.
    spinner_->move((size.width() - spinner_->width()) / 2, (size.height() - spinner_->height()) / 2);
    update();
}

void AppSwitch::sync()
{
    spinner_->setVisible(busy_);
    setFocusPolicy(interactive() ? Qt::StrongFocus : Qt::NoFocus);
    if (interactive()) setCursor(Qt::PointingHandCursor);
    else unsetCursor();
    update();
}

QSize AppSwitch::sizeHint() const
{
    return {static_cast<int>(std::lround(KitLook::kSwitchWidth * scale_)),
            static_cast<int>(std::lround(KitLook::kSwitchHeight * scale_))};
}

QColor AppSwitch::thumbColor() const
{
    const AppPalette& p = AppPaletteContext::palette(this);
    // Enabled here means having a handler; busy plays no part, as neither track nor thumb is
    // painted then.
    const bool enabled = static_cast<bool>(onChanged_);
    if (enabled) return value_ ? KitRoles::onAccent(p) : KitRoles::textTertiary(p);
    return value_ ? KitRoles::surface(p) : KitRoles::separator(p);
}

QColor AppSwitch::trackColor() const
{
    const AppPalette& p = AppPaletteContext::palette(this);
    if (!value_) return KitRoles::mutedFill(p);
    return onChanged_ ? KitRoles::accent(p) : KitRoles::accentTint(p);
}

void AppSwitch::paintEvent(QPaintEvent*)
{
    if (busy_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(0, 0, width(), height());
    painter.setBrush(trackColor());
    painter.drawRoundedRect(track, height() / 2.0, height() / 2.0);
    const double d = (value_ ? 24 : 16) * scale_;
    // The thumb's centre sits half a height from either end: in the 52 x 32 box at x = 36 when on
    // and x = 16 when off, with a diameter of 24 or 16.
    const double cx = value_ ? width() - height() / 2.0 : height() / 2.0;
    painter.setBrush(thumbColor());
    painter.drawEllipse(QPointF(cx, height() / 2.0), d / 2, d / 2);
    if (hasFocus()) {
        painter.setPen(QPen(KitRoles::accent(AppPaletteContext::palette(this)), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Insetting by half the 1.5 pen width keeps the ring's stroke inside the widget.
        painter.drawRoundedRect(track.adjusted(0.75, 0.75, -0.75, -0.75), height() / 2.0, height() / 2.0);
    }
}

void AppSwitch::mouseReleaseEvent(QMouseEvent* event)
{
    // Acts on release, and only inside the switch, so dragging off before letting go cancels the
    // press.
    if (event->button() == Qt::LeftButton && interactive() && rect().contains(event->position().toPoint())) {
        onChanged_(!value_);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void AppSwitch::keyPressEvent(QKeyEvent* event)
{
    if (interactive() && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)) {
        onChanged_(!value_);
        return;
    }
    QWidget::keyPressEvent(event);
}
