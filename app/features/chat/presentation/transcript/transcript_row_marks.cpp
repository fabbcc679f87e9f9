/*
 * Keeps per-row visual state by row key and draws it over rows that are already laid out. The
 * highlight and the ring each hold one key, so a new row takes over from the previous one. Failed
 * badges keep a start time per key, and their scale is worked out from the clock on each read,
 * while a shared tween only asks for frames.
 */
#include "app/features/chat/presentation/transcript/transcript_row_marks.h"

#include "app/core/theme/app_palette.h"
#include "app/core/widgets/shared/locate_ring.h"
#include "platform/time/clock.h"

#include <QPainter>
#include <QSet>

#include <iterator>

bool TranscriptRowMarks::setHighlighted(const QString& rowKey)
{
    if (highlightKey_ == rowKey) return false;
    highlightKey_ = rowKey;
    return true;
}

void TranscriptRowMarks::playRing(const QString& rowKey)
{
    // Setting the tween back to 0 lets a second call replay the ring from its start, even on the
    // same row.
    ringKey_ = rowKey;
    locateRing_.set(0);
    locateRing_.animateTo(1, LocateRingTarget::kRingMs);
}

double TranscriptRowMarks::showFailedBadge(const QString& rowKey)
{
    // Later calls for a known key leave its start time alone, so repainting doesn't restart the
    // scaling.
    if (!badgeShownAt_.contains(rowKey)) {
        badgeShownAt_.insert(rowKey, Clock::current().nowMs());
        // Frames until the newest badge has settled; each badge reads its own start.
        badgeFrames_.set(0);
        badgeFrames_.animateTo(1, kFailedBadgeScaleMs);
    }
    return failedBadgeScaleOf(rowKey);
}

double TranscriptRowMarks::failedBadgeScaleOf(const QString& rowKey) const
{
    const auto it = badgeShownAt_.constFind(rowKey);
    if (it == badgeShownAt_.constEnd()) return 0.5;
    // 110 ms after the start, t is 0.5; a key with no start stays at half size.
    const double t = double(Clock::current().nowMs() - *it) / kFailedBadgeScaleMs;
    return 0.5 + 0.5 * kitCurveAt(KitCurve::easeOutBack, t);
}

void TranscriptRowMarks::keepBadgesOf(const QSet<QString>& failedKeys)
{
    // Erasing returns the following entry, so the iterator is advanced by hand only for kept keys.
    for (auto it = badgeShownAt_.begin(); it != badgeShownAt_.end();) it = failedKeys.contains(it.key()) ? std::next(it) : badgeShownAt_.erase(it);
}

void TranscriptRowMarks::paintOver(QPainter& painter, const QString& rowKey, const QRect& row, const QRect& bubble, const AppPalette& palette) const
{
    if (!highlightKey_.isEmpty() && rowKey == highlightKey_) {
        QColor tint = palette.accent();
        tint.setAlphaF(0.12);
        painter.fillRect(row, tint);
    }
    if (locateRing_.running() && rowKey == ringKey_) paintLocateRing(painter, QRectF(bubble), locateRing_.value(), kLocateRingSpread, palette.accent());
}

void TranscriptRowMarks::paintCheck(QPainter& painter, const AppPalette& palette, int rowHeight, bool checked)
{
    // Centred vertically: a row 60 high puts the circle's top at 21.
    const QRectF circle(8, rowHeight / 2.0 - 9, 18, 18);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.accent());
        painter.drawEllipse(circle);
        painter.setPen(QPen(palette.onAccent(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = circle.center();
        painter.drawPolyline(QPolygonF({c + QPointF(-4.5, 0), c + QPointF(-1.5, 3.5), c + QPointF(4.5, -3.5)}));
    } else {
        painter.setPen(QPen(palette.textTertiary(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle);
    }
    painter.restore();
}
