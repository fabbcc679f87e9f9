/*
 * Paints a rounded background behind a child and fades it as focus enters or leaves. The
 * application-wide focusChanged signal drives focusMoved(), which sends one tween towards 1 or 0;
 * each tween step requests a repaint, and the paint derives both fill and border from the tween's
 * value.
 */
#include "app/core/widgets/shared/input_focus_fill.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

InputFocusFill::InputFocusFill(QWidget* child, InputFocusFillOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), tween_([this] { update(); })
{
    setObjectName("inputFocusFill");
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(options_.padding);
    if (child) layout->addWidget(child);
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusMoved(now); });
}

// Members are destroyed before QWidget's destructor deletes the children, yet the connection would
// last until QObject's destructor. A focus change in between would reach focusMoved() and a
// destroyed tween_.
InputFocusFill::~InputFocusFill()
{
    // The focus moves while the base class tears the children down.
    disconnect(focusWatch_);
}

void InputFocusFill::focusMoved(QWidget* now)
{
    // now is null when no widget of the application has the focus, which counts as outside.
    // isAncestorOf also excludes this widget itself and children that are separate windows.
    const bool inside = now && isAncestorOf(now);
    // Moving between two inputs inside changes nothing, so the fade does not restart.
    if (inside == focused_) return;
    focused_ = inside;
    tween_.animateTo(inside ? 1.0 : 0.0, KitLook::kStateFadeMs, KitCurve::easeInOut);
}

QColor InputFocusFill::currentFill() const
{
    const AppPalette& p = AppPaletteContext::palette(this);
    const QColor idle = options_.fillColor.value_or(KitRoles::mutedFill(p));
    const QColor active = options_.focusedFillColor.value_or(KitRoles::focusedInputFill(p));
    return QColor::fromRgba(lerpRgba(idle.rgba(), active.rgba(), tween_.value()));
}

// The separator colour is scaled by the same 0 to 1 value as the fill, so the border fades in with
// it.
QColor InputFocusFill::currentBorder() const
{
    const QColor line = KitRoles::separator(AppPaletteContext::palette(this));
    return kitFaded(line, tween_.value());
}

void InputFocusFill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(currentBorder(), 1));
    painter.setBrush(currentFill());
    const double r = options_.borderRadius;
    // A 1-pixel stroke is centred on its path, so the half-pixel inset keeps it inside: at width
    // 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 1 and 99 to 100.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
}
