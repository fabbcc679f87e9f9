#include "app/features/chat/presentation/transcript/transcript_bubble_paint.h"

#include <QPaintEngine>
#include <QTransform>

#include <cmath>

namespace {

// Whether the painter maps whole pixels onto whole device pixels (no scale, no fraction).
bool transcriptBubbleOnWholePixels(const QPainter& p)
{
    const QTransform t = p.deviceTransform();
    return t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) && t.dy() == std::floor(t.dy());
}

// Whole pixels, whole coverage: antialiased, a rectangle goes through the line rasteriser, which
// can leave an edge pixel a shade short of full.
void transcriptBubblePlainFill(QPainter& p, const QRect& r, const QColor& color)
{
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(r, color);
    p.setRenderHint(QPainter::Antialiasing, true);
}

QRectF transcriptBubbleShape(const QRect& box) { return QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5); }

// The box outlined, and filled unless fill is null.
void transcriptRoundedBox(QPainter& p, const QRect& box, int radius, const QColor* fill, const QColor& border)
{
    const QRectF shape = transcriptBubbleShape(box);
    // The rows and columns a rounded corner reaches from the box's edges, its antialiasing included.
    const int end = radius + 1;
    // The antialiased outline costs by its length, its straight runs most: with opaque colours over
    // whole pixels a straight run is the outline's colour on the edge pixel, whatever lies beneath.
    const bool pieces = box.width() >= 2 * end && box.height() >= 2 * end && (!fill || fill->alpha() == 255) && border.alpha() == 255 && p.opacity() == 1.0
                        && p.compositionMode() == QPainter::CompositionMode_SourceOver && p.testRenderHint(QPainter::Antialiasing) && p.paintEngine()
                        && p.paintEngine()->type() == QPaintEngine::Raster && transcriptBubbleOnWholePixels(p);
    const QBrush brush = fill ? QBrush(*fill) : QBrush(Qt::NoBrush);
    if (!pieces) {
        p.setPen(QPen(border, 1));
        p.setBrush(brush);
        p.drawRoundedRect(shape, radius, radius);
        return;
    }
    const int left = box.left();
    const int top = box.top();
    const int right = box.right();
    const int bottom = box.bottom();
    const int twoEnds = 2 * end;
    // A box of two corners' size sharing the box's edges at a corner draws that corner's curve with
    // the very same points, so its pixels inside the corner's square are the box's own.
    const auto clipped = [&](const QRect& through, const QRect& drawn) {
        p.save();
        p.setClipRect(through, Qt::IntersectClip);
        p.drawRoundedRect(transcriptBubbleShape(drawn), radius, radius);
        p.restore();
    };
    // The fill first, as drawRoundedRect lays the outline over it. A tall box fills its two rounded
    // bands through boxes as wide and the straight middle plainly.
    if (fill) {
        p.setPen(Qt::NoPen);
        p.setBrush(brush);
        if (box.height() >= 2 * twoEnds) {
            clipped(QRect(left, top, box.width(), end), QRect(left, top, box.width(), twoEnds));
            clipped(QRect(left, bottom + 1 - end, box.width(), end), QRect(left, bottom + 1 - twoEnds, box.width(), twoEnds));
            transcriptBubblePlainFill(p, QRect(left + 1, top + end, box.width() - 2, box.height() - twoEnds), *fill);
        } else {
            p.drawRoundedRect(shape, radius, radius);
        }
    }
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    clipped(QRect(left, top, end, end), QRect(left, top, twoEnds, twoEnds));
    clipped(QRect(right + 1 - end, top, end, end), QRect(right + 1 - twoEnds, top, twoEnds, twoEnds));
    clipped(QRect(left, bottom + 1 - end, end, end), QRect(left, bottom + 1 - twoEnds, twoEnds, twoEnds));
    clipped(QRect(right + 1 - end, bottom + 1 - end, end, end), QRect(right + 1 - twoEnds, bottom + 1 - twoEnds, twoEnds, twoEnds));
    const int across = box.width() - twoEnds;
    const int down = box.height() - twoEnds;
    if (across > 0) {
        transcriptBubblePlainFill(p, QRect(left + end, top, across, 1), border);
        transcriptBubblePlainFill(p, QRect(left + end, bottom, across, 1), border);
    }
    if (down > 0) {
        transcriptBubblePlainFill(p, QRect(left, top + end, 1, down), border);
        transcriptBubblePlainFill(p, QRect(right, top + end, 1, down), border);
    }
    // Left as drawRoundedRect leaves the painter.
    p.setBrush(brush);
}

} // namespace

void paintTranscriptBubble(QPainter& p, const QRect& box, int radius, const QColor& fill, const QColor& border)
{
    transcriptRoundedBox(p, box, radius, &fill, border);
}

void paintTranscriptOutline(QPainter& p, const QRect& box, int radius, const QColor& border)
{
    transcriptRoundedBox(p, box, radius, nullptr, border);
}
