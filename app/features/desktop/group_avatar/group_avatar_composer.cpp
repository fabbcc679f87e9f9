/*
 * Draws cells onto one square image and returns the PNG bytes. The layout supplies one rectangle
 * per cell in units of the whole square; each is scaled to pixels and painted as a cropped picture
 * or as a fill with a centred glyph. Cells are plain values made by the factory functions, and the
 * painter decides what to draw from which of their fields are set.
 */
#include "app/features/desktop/group_avatar/group_avatar_composer.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr int kSize = kGroupAvatarCanvasPx;
constexpr double kCornerRadius = 36;
constexpr int kMaxCells = 9;

// A usable picture wins and the fill and text are then ignored. Otherwise the fill is painted, and
// the glyph follows if there is one.
void paintCell(QPainter& canvas, const QRectF& rect, const MemberCellSource& cell)
{
    if (cell.picture && !cell.picture->isNull()) {
        // Cover the cell, centred, the overflow cropped.
        const QSizeF source = cell.picture->size();
        // The larger ratio makes the picture cover the cell. For a 75 x 75 cell and a 300 x 200
        // picture, the ratios are 0.25 and 0.375; 0.375 gives a 200 x 200 crop that starts at x =
        // 50, y = 0.
        const double scale = std::max(rect.width() / source.width(), rect.height() / source.height());
        const QSizeF shown(rect.width() / scale, rect.height() / scale);
        const QRectF crop(QPointF((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2), shown);
        canvas.save();
        canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
        canvas.drawImage(rect, *cell.picture, crop);
        canvas.restore();
        return;
    }
    canvas.fillRect(rect, cell.fill);
    if (cell.text.isEmpty()) return;
    QFont font;
    font.setFamilies({font.family(), QStringLiteral("sans-serif")});
    // A 75 pixel cell gives 41. The lower bound matters because QFont does not accept a pixel size
    // of zero.
    font.setPixelSize(std::max(1, qRound(0.55 * std::min(rect.width(), rect.height()))));
    font.setWeight(QFont::Medium);
    const QFontMetricsF metrics(font);
    const QString& text = cell.text;
    // Capped at the cell width, so a glyph wider than the cell starts at its left edge instead of
    // left of it.
    const double width = std::min(metrics.horizontalAdvance(text), rect.width());
    const double height = metrics.height();
    // drawText at a point expects the baseline, so the ascent is added to the top of the centred
    // line.
    const QPointF baseline(rect.left() + (rect.width() - width) / 2, rect.top() + (rect.height() - height) / 2 + metrics.ascent());
    canvas.save();
    canvas.setFont(font);
    canvas.setPen(cell.glyphColor);
    canvas.setLayoutDirection(Qt::LeftToRight);
    canvas.drawText(baseline, text);
    canvas.restore();
}

} // namespace

MemberCellSource MemberCellSource::image(QImage picture)
{
    MemberCellSource c;
    c.picture = std::move(picture);
    return c;
}

MemberCellSource MemberCellSource::letter(QString text, QColor fill, QColor glyphColor)
{
    MemberCellSource c;
    c.text = std::move(text);
    c.fill = fill;
    c.glyphColor = glyphColor;
    return c;
}

MemberCellSource MemberCellSource::blank(QColor fill)
{
    // The text stays empty, which makes paintCell stop after the fill.
    MemberCellSource c;
    c.fill = fill;
    return c;
}

MemberCellSource MemberCellSource::overflow(QColor fill, QColor glyphColor)
{
    return letter(QString(QChar(0x2026)), fill, glyphColor);
}

Task<QByteArray> composeGroupAvatarPng(QColor background, QList<MemberCellSource> cells)
{
    if (cells.isEmpty()) throw std::invalid_argument("Invalid argument (cells): must contain at least 1 cell");
    if (cells.size() > kMaxCells) cells.resize(kMaxCells);
    // Computed after the list is cut, so rects and cells have the same index range.
    const QList<QRectF> rects = groupAvatarLayoutRects(static_cast<int>(cells.size()));

    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope destroys the painter before the image is encoded, so painting has ended
        // by then.
        QPainter canvas(&image);
        canvas.setRenderHint(QPainter::Antialiasing, true);
        canvas.setRenderHint(QPainter::TextAntialiasing, true);
        QPainterPath square;
        square.addRoundedRect(QRectF(0, 0, kSize, kSize), kCornerRadius, kCornerRadius);
        canvas.fillPath(square, background);
        // Keeps cells at the edges from painting over the rounded corners, which stay transparent.
        canvas.setClipPath(square);
        for (qsizetype i = 0; i < cells.size(); ++i) {
            const QRectF& unit = rects[i];
            paintCell(canvas, QRectF(unit.left() * kSize, unit.top() * kSize, unit.width() * kSize, unit.height() * kSize), cells[i]);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    if (png.isEmpty()) throw std::runtime_error("group avatar PNG encode failed");
    co_return png;
}
