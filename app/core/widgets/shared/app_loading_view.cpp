/*
 * Draws a turning three-quarter ring whose angle comes from the clock at each paint, so the
 * periodic timer held between showing and hiding only asks for repaints.
 */
#include "app/core/widgets/shared/app_loading_view.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QPainter>

AppLoadingView::AppLoadingView(int size, QWidget* parent) : QWidget(parent), size_(size)
{
    setObjectName("appLoadingView");
    setMinimumSize(size, size);
}

void AppLoadingView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette& p = AppPaletteContext::palette(this);
    const QColor c = role_ ? role_(p) : KitRoles::accent(p);
    const QRectF ring((width() - size_) / 2.0 + 1, (height() - size_) / 2.0 + 1, size_ - 2, size_ - 2);
    // One turn takes 1000 ms: 250 ms into a second gives 90 degrees. drawArc counts sixteenths of
    // a degree counterclockwise, hence the minus for a clockwise turn.
    const int angle = static_cast<int>((Clock::current().nowMs() % 1000) * 360 / 1000);
    painter.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(ring, -angle * 16, 270 * 16);
}

void AppLoadingView::showEvent(QShowEvent* event)
{
    frames_ = Clock::current().periodic(KitLook::kFrameMs, [this] { update(); });
    QWidget::showEvent(event);
}

void AppLoadingView::hideEvent(QHideEvent* event)
{
    frames_.cancel();
    QWidget::hideEvent(event);
}
