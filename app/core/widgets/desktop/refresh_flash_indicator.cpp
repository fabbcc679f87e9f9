/*
 * Shows a thin moving line above its child for a short while each time a watched counter changes.
 * The counter starts a fade in and a timed fade out, and each fade step sets the line's height and
 * repaints it, so the line takes no room once the fade is back at zero.
 */
#include "app/core/widgets/desktop/refresh_flash_indicator.h"

#include "app/core/providers/refresh_flash_provider.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int kFlashLine = 2;
}

class RefreshFlashIndicator::Line : public QWidget {
public:
    explicit Line(RefreshFlashIndicator* owner) : owner_(owner) { setFixedHeight(0); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor accent = KitRoles::accent(AppPaletteContext::palette(this));
        painter.setOpacity(owner_->lineOpacity());
        // One sweep takes 1200 ms, from just outside the left edge to the right edge: at 300 ms in
        // a width of 200 the segment is 70 wide and starts at -2.5.
        const double phase = static_cast<double>(Clock::current().nowMs() % 1200) / 1200.0;
        const double seg = width() * 0.35;
        painter.fillRect(QRectF(-seg + (width() + seg) * phase, 0, seg, height()), accent);
    }

private:
    RefreshFlashIndicator* owner_;
};

RefreshFlashIndicator::RefreshFlashIndicator(QWidget* child, QWidget* parent)
    : QWidget(parent), fade_([this] {
          line_->setFixedHeight(fade_.value() > 0 ? kFlashLine : 0);
          line_->update();
      })
{
    setObjectName("refreshFlashIndicator");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    line_ = new Line(this);
    column->addWidget(line_);
    if (child) column->addWidget(child, 1);
}

RefreshFlashIndicator::RefreshFlashIndicator(ProviderContainer& scope, QWidget* child, QWidget* parent)
    : RefreshFlashIndicator(child, parent)
{
    subscription_ = scope.listen(refreshFlashProvider, [this](const int& next) { counterChanged(next); }, true);
}

void RefreshFlashIndicator::counterChanged(int value)
{
    // The first value is only remembered, so subscribing does not flash; a repeated value is
    // ignored too.
    const bool change = last_ && *last_ != value;
    last_ = value;
    if (!change) return;
    flashing_ = true;
    fade_.animateTo(1.0, KitLook::kStateFadeMs, KitCurve::easeOutCubic);
    hold_ = Clock::current().schedule(KitLook::kFlashHoldMs, [this] {
        flashing_ = false;
        fade_.animateTo(0.0, KitLook::kStateFadeMs, KitCurve::easeOutCubic);
    });
}
