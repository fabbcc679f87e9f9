#pragma once
// What the transcript draws over rows apart from their own content: the locate tint of the
// highlighted row, the locate ring a row plays once, the check of each row in selection mode,
// and when each failed badge first showed (it scales in from then).

#include "app/core/widgets/shared/kit_motion.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>

class AppPalette;
class QPainter;
class QRect;
template <typename T>
class QSet;

class TranscriptRowMarks {
public:
    static constexpr double kLocateRingSpread = 12;
    static constexpr int kFailedBadgeScaleMs = 220;

    // repaint: asked on each frame of the ring and of a badge scaling in.
    explicit TranscriptRowMarks(const std::function<void()>& repaint) : badgeFrames_(repaint), locateRing_(repaint) {}

    // False when the row is highlighted already.
    bool setHighlighted(const QString& rowKey);
    const QString& highlighted() const { return highlightKey_; }
    void playRing(const QString& rowKey);
    QString ringRow() const { return locateRing_.running() ? ringKey_ : QString(); }
    // The badge's scale now; the first ask starts its scaling in.
    double showFailedBadge(const QString& rowKey);
    double failedBadgeScaleOf(const QString& rowKey) const;
    bool anyBadge() const { return !badgeShownAt_.isEmpty(); }
    // Forgets the badges of rows no longer failed: a message that fails again scales in again.
    void keepBadgesOf(const QSet<QString>& failedKeys);
    // Over a row painted at the painter's origin: the tint, the ring around its bubble.
    void paintOver(QPainter& painter, const QString& rowKey, const QRect& row, const QRect& bubble, const AppPalette& palette) const;
    // The round check of a row in selection mode, at the row's left edge.
    static void paintCheck(QPainter& painter, const AppPalette& palette, int rowHeight, bool checked);

private:
    QString highlightKey_;
    QString ringKey_;
    QHash<QString, int64_t> badgeShownAt_; // row key -> when its failed badge was first painted
    KitTween badgeFrames_;
    KitTween locateRing_;
};
