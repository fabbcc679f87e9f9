/*
 * Draws document glyphs as vector paths on a square grid and scales them into the caller's box.
 * Each public paint function passes a lambda to badgeGlyphLayer, which runs it on a transparent
 * off-screen image and copies the result to the caller's painter. The detour is needed because
 * badgeGlyphErase clears pixels, which on the caller's painter would wipe the background too.
 * FilePageGlyph wraps the labelled page as a widget.
 */
#include "app/features/chat/presentation/media/file_badge_glyphs.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr double kGlyphGrid = 24.0;
constexpr double kGlyphStroke = 1.8;

// The page: rounded corners, the top-right corner folded.
QPainterPath badgeGlyphPage()
{
    // The cut corner runs from (14, 2.5) to (19, 7.5). badgeGlyphFold repeats these points as
    // fixed numbers, so both must change together.
    constexpr double left = 5, top = 2.5, right = 19, bottom = 21.5, fold = 5, r = 1.6;
    QPainterPath page;
    page.moveTo(left + r, top);
    page.lineTo(right - fold, top);
    page.lineTo(right, top + fold);
    page.lineTo(right, bottom - r);
    page.quadTo(right, bottom, right - r, bottom);
    page.lineTo(left + r, bottom);
    page.quadTo(left, bottom, left, bottom - r);
    page.lineTo(left, top + r);
    page.quadTo(left, top, left + r, top);
    page.closeSubpath();
    return page;
}

QPainterPath badgeGlyphFold()
{
    QPainterPath fold;
    fold.moveTo(14, 2.5);
    fold.lineTo(14, 7.5);
    fold.lineTo(19, 7.5);
    fold.closeSubpath();
    return fold;
}

QPen badgeGlyphPen(const QColor& color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// p is in grid units; stroke is the page's line width in those units.
void badgeGlyphDrawPage(QPainter& p, const QColor& color, const QString& label, double stroke)
{
    p.setPen(badgeGlyphPen(color, stroke));
    p.setBrush(Qt::NoBrush);
    p.drawPath(badgeGlyphPage());
    p.setBrush(color);
    p.drawPath(badgeGlyphFold());
    if (label.isEmpty()) return;
    // Set at 7 units, smaller when wider than 10, on a baseline at 17.6.
    QFont font;
    font.setWeight(QFont::Medium);
    // A QFont's pixel size is a whole number, so the label is outlined at 100 and scaled down,
    // which allows fractional sizes.
    font.setPixelSize(100);
    // An advance of 180 at size 100 is 12.6 units at size 7. That exceeds 10, so the size drops to
    // 70 / 12.6, about 5.56, and the label becomes 10 wide.
    const double wide = QFontMetricsF(font).horizontalAdvance(label) * 7.0 / 100.0;
    const double size = wide > 10.0 ? 7.0 * 10.0 / wide : 7.0;
    QPainterPath text;
    text.addText(0, 0, font, label);
    const double scale = size / 100.0;
    const double width = QFontMetricsF(font).horizontalAdvance(label) * scale;
    p.save();
    p.translate(12.0 - width / 2.0, 17.6);
    p.scale(scale, scale);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(text);
    p.restore();
}

// Draws into a transparent layer in grid units, so parts can be erased, then onto p.
template <typename Draw> void badgeGlyphLayer(QPainter& p, const QRectF& box, Draw draw)
{
    // The layer is sized in device pixels to keep the copy sharp: a box 20 wide at ratio 2 without
    // further scaling gets 40 x 40 pixels. Only the width counts, so the box must be square.
    const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QTransform& t = p.worldTransform();
    const double scaled = std::max(std::abs(t.m11()), std::abs(t.m22())) * ratio;
    const int side = std::max(1, static_cast<int>(std::ceil(box.width() * scaled)));
    QImage layer(side, side, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the image is drawn.
        QPainter l(&layer);
        l.setRenderHint(QPainter::Antialiasing);
        l.setRenderHint(QPainter::TextAntialiasing);
        l.scale(side / kGlyphGrid, side / kGlyphGrid);
        draw(l);
    }
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(box, layer);
    p.restore();
}

void badgeGlyphErase(QPainter& l, const QPainterPath& area)
{
    l.save();
    // Clear makes covered pixels transparent whatever the brush colour; the brush only has to fill
    // the path.
    l.setCompositionMode(QPainter::CompositionMode_Clear);
    l.setPen(Qt::NoPen);
    l.setBrush(Qt::black);
    l.drawPath(area);
    l.restore();
}

// A paper clip about 11 units tall centred at (cx, cy).
void badgeGlyphClip(QPainter& l, const QColor& color, double cx, double cy)
{
    QPainterPath clip;
    const double w = 4.2, h = 10.0;
    const double left = cx - w / 2, top = cy - h / 2;
    clip.moveTo(left + w * 0.75, top + h * 0.35);
    clip.lineTo(left + w * 0.75, top + h * 0.8);
    // Angles grow counterclockwise, so a sweep of -180 takes this arc under the bottom from right
    // to left, and the later one over the top from left to right.
    clip.arcTo(QRectF(left + w * 0.25, top + h * 0.7, w * 0.5, w * 0.5), 0, -180);
    clip.lineTo(left + w * 0.25, top + h * 0.2);
    clip.arcTo(QRectF(left, top, w, w), 180, -180);
    clip.lineTo(left + w, top + h * 0.85);
    l.setPen(badgeGlyphPen(color, 1.4));
    l.setBrush(Qt::NoBrush);
    l.drawPath(clip);
}

} // namespace

void paintMdGlyph(QPainter& p, const QRectF& box, const QColor& color, const QString& label)
{
    badgeGlyphLayer(p, box, [&](QPainter& l) { badgeGlyphDrawPage(l, color, label, kGlyphStroke); });
}

void paintMdWithClipGlyph(QPainter& p, const QRectF& box, const QColor& color)
{
    badgeGlyphLayer(p, box, [&](QPainter& l) {
        l.save();
        l.translate(-1.6, -1.6);
        l.scale(0.86, 0.86);
        // The stroke is divided by the scale, so the shrunken page keeps the full line width.
        badgeGlyphDrawPage(l, color, QStringLiteral("md"), kGlyphStroke / 0.86);
        l.restore();
        QPainterPath hole;
        hole.addEllipse(QPointF(17.8, 17.8), 6.4, 6.4);
        // The hole must come after the page and before the clip, or it would erase the clip as
        // well.
        badgeGlyphErase(l, hole);
        badgeGlyphClip(l, color, 17.8, 17.8);
    });
}

void paintAttachmentStackGlyph(QPainter& p, const QRectF& box, const QColor& color)
{
    badgeGlyphLayer(p, box, [&](QPainter& l) {
        // grow is half the stroke, so the erased area ends at the outer edge of the front square's
        // line.
        constexpr double side = 13, radius = 2.5, grow = 0.9;
        l.setPen(badgeGlyphPen(color, kGlyphStroke));
        l.setBrush(Qt::NoBrush);
        l.drawRoundedRect(QRectF(8, 3, side, side), radius, radius);
        QPainterPath front;
        front.addRoundedRect(QRectF(3 - grow, 8 - grow, side + 2 * grow, side + 2 * grow), radius + grow, radius + grow);
        badgeGlyphErase(l, front);
        l.setPen(badgeGlyphPen(color, kGlyphStroke));
        l.drawRoundedRect(QRectF(3, 8, side, side), radius, radius);
    });
}

FilePageGlyph::FilePageGlyph(QString label, QWidget* parent) : QWidget(parent), label_(std::move(label))
{
    setFixedSize(20, 20);
}

void FilePageGlyph::setColor(const QColor& color)
{
    if (color == color_) return;
    color_ = color;
    update();
}

void FilePageGlyph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintMdGlyph(p, QRectF(0, 0, 20, 20), color_, label_);
}
