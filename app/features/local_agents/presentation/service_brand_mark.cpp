/*
 * Paints a host's mark in a square box, trying svg, then raster, then a drawn glyph, and lays the
 * badge on top last. The constructor chooses the badge before it fixes the size, because sizeHint
 * grows by the badge's overhang.
 */
#include "app/features/local_agents/presentation/service_brand_mark.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/shared/brand_mark.h"

#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

ServiceBrandMark::ServiceBrandMark(const LocalAgentHost& host, int size, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), size_(size), color_(color), asset_(host.brandAsset())
{
    if (host.id() == QStringLiteral("deepseek_harness")) badge_ = Badge{0xFF4D6BFE, QStringLiteral("H")};
    // At size 24 a badged widget measures 24 + ceil(2.904) = 27 each way, a plain one 24.
    setFixedSize(sizeHint());
}

// The circle's 0.18 d beyond the box and half its 0.08 d border.
int ServiceBrandMark::overhang() const { return badge_ ? static_cast<int>(std::ceil(0.22 * 0.55 * size_)) : 0; }

void ServiceBrandMark::paintEvent(QPaintEvent*)
{
    const AppPalette& p = AppPaletteContext::palette(this);
    const QColor ink = color_.value_or(p.textPrimary());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, size_, size_);
    // Marks ship as resources or files; one that is missing draws the terminal glyph.
    const QString path = asset_ && QFileInfo::exists(*asset_) ? *asset_ : QString();
    // An svg that renders to nothing leaves this null and falls through to the raster branch, then
    // to the glyph.
    const QImage svgMark = path.endsWith(QStringLiteral(".svg")) ? BrandMark::render(path, size_, ink, devicePixelRatioF()) : QImage();
    if (!svgMark.isNull()) {
        painter.drawImage(box, svgMark);
    } else if (!path.isEmpty() && !QImage(path).isNull()) {
        QPainterPath clip;
        clip.addRoundedRect(box, 8, 8);
        painter.setClipPath(clip);
        const QImage image = QImage(path).scaled(size_, size_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(QPointF((size_ - image.width()) / 2.0, (size_ - image.height()) / 2.0), image);
        // The badge reaches past the box, and the clip would cut it off.
        painter.setClipping(false);
    } else {
        // The terminal glyph: a prompt and a cursor line.
        QPen pen(ink, std::max(1.5, size_ / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        // The glyph sits on a 24-unit grid: at size 48 u is 2, so the frame starts at (4, 8) and
        // measures 40 by 32.
        const double u = size_ / 24.0;
        painter.drawRoundedRect(QRectF(2 * u, 4 * u, 20 * u, 16 * u), 2.5 * u, 2.5 * u);
        painter.drawPolyline(QPolygonF{QPointF(7 * u, 10 * u), QPointF(10 * u, 12.5 * u), QPointF(7 * u, 15 * u)});
        painter.drawLine(QPointF(12 * u, 15 * u), QPointF(17 * u, 15 * u));
    }
    if (!badge_) return;
    const double d = 0.55 * size_;
    // At size 100 d is 55 and the circle ends at 109.9; half the border adds 2.2, which fits the
    // overhang of 13.
    const QRectF circle(size_ - d + 0.18 * d, size_ - d + 0.18 * d, d, d);
    painter.setPen(QPen(p.surface(), 0.08 * d));
    painter.setBrush(QColor::fromRgba(badge_->color));
    painter.drawEllipse(circle);
    QFont font = AppTextStyles::labelXs().font();
    font.setBold(true);
    font.setPixelSize(std::max(6, static_cast<int>(d * 0.6)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(circle, Qt::AlignCenter, badge_->letter);
}
