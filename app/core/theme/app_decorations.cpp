/*
 * Paints the shared circle decoration and picks file type colours from a fixed table. A decoration
 * is plain data: avatarCircle fills it from a palette and paint draws it from the bottom up as
 * shadow, fill and ring.
 */
#include "app/core/theme/app_decorations.h"

#include <QPainterPath>

#include <array>

namespace {

struct FileTypeColorRow {
    const char* slug;
    QRgb light;
    QRgb dark;
};

// The last row is the fallback.
constexpr std::array<FileTypeColorRow, 10> kFileTypeColorRows{{
    {"pdf", 0xFFC4534E, 0xFFE0766F},
    {"md", 0xFFE07A35, 0xFFF0954F},
    {"doc", 0xFF6E7F92, 0xFF8FA0B5},
    {"sheet", 0xFF6F8E5D, 0xFF93B37C},
    {"slides", 0xFFC29249, 0xFFD9AC62},
    {"code", 0xFF6E7F92, 0xFF8FA0B5},
    {"archive", 0xFFC29249, 0xFFD9AC62},
    {"audio", 0xFF8D877D, 0xFFA49D8F},
    {"video", 0xFF9C87A8, 0xFFB4A0C0},
    {"file", 0xFF9C968B, 0xFFAEA89C},
}};

// Alpha 0x14 is 20 of 255, about 8 percent, before paint divides it among the rings.
constexpr QRgb kAvatarCircleShadow = 0x147D7161;

} // namespace

CircleDecoration AppDecorations::avatarCircle(const AppPalette& palette)
{
    return {.fill = palette.avatarFill(),
            .border = palette.avatarBorder(),
            .borderWidth = 1,
            .shadow = QColor::fromRgba(kAvatarCircleShadow),
            .shadowOffset = {0, 1},
            .shadowBlur = 2,
            .shadowSpread = 0};
}

void AppDecorations::paint(QPainter& painter, const QRectF& rect, const CircleDecoration& d)
{
    // Pen, brush and render hint are changed below; save and restore keep that from the caller.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Without blur no shadow is drawn, even if an offset or spread is set.
    if (d.shadow.alpha() > 0 && d.shadowBlur > 0) {
        // A blur approximated by a few widening rings of falling strength.
        constexpr int kSteps = 3;
        const QRectF base = rect.translated(d.shadowOffset).adjusted(-d.shadowSpread, -d.shadowSpread,
                                                                     d.shadowSpread, d.shadowSpread);
        for (int i = kSteps; i >= 1; --i) {
            // With a blur of 2 the ellipses grow by 1, 0.67 and 0.33. Each has a third of the
            // alpha, and they overlap, so the shadow is strongest inside and fades outwards.
            const double grow = d.shadowBlur * i / kSteps / 2;
            QColor c = d.shadow;
            c.setAlphaF(d.shadow.alphaF() / kSteps);
            painter.setBrush(c);
            painter.drawEllipse(base.adjusted(-grow, -grow, grow, grow));
        }
    }
    painter.setBrush(d.fill);
    painter.drawEllipse(rect);
    if (d.borderWidth > 0) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(d.border, d.borderWidth));
        // A pen is centred on its path, so a ring of width 1 is pulled in by 0.5 to stay within
        // the rectangle.
        const double inset = d.borderWidth / 2;
        painter.drawEllipse(rect.adjusted(inset, inset, -inset, -inset));
    }
    painter.restore();
}

QColor FileTypeColors::forSlug(const QString& slug, Brightness brightness)
{
    // Starting at the last row makes it the result when nothing matches, so new rows belong before
    // "file".
    const FileTypeColorRow* row = &kFileTypeColorRows.back();
    for (const FileTypeColorRow& r : kFileTypeColorRows)
        if (slug == QLatin1String(r.slug)) {
            row = &r;
            break;
        }
    return QColor::fromRgba(brightness == Brightness::dark ? row->dark : row->light);
}
