#pragma once
// A scroll of the transcript moves the pixels it has and paints only the strip that came in.
// Qt moves pixels only where no other widget lies above them; while widgets lie over part of
// the viewport, paints go through a copy of the view's own pixels, which moves as Qt's do, so
// what lies under those widgets comes from the copy instead of being painted again.

#include <QPixmap>
#include <QRegion>

#include <functional>

class QPainter;
class QWidget;

class TranscriptMovedPixels {
public:
    explicit TranscriptMovedPixels(QWidget* viewport) : viewport_(viewport) {}

    // The viewport less each widget over it, cut off on whichever side keeps the most.
    QRect uncoveredArea() const;
    // Whether paints go through the copy; allowed: the view may move pixels at all.
    bool caches(bool allowed) const;
    // Moves what is shown by dy and asks for what the move cannot bring: the strip that came in,
    // what lies under the widgets over the view, or the whole viewport.
    void move(int dy);
    // Paints the asked region with paintRows (clipped to it), through the copy while caching.
    void paint(const QRegion& asked, bool caching, const std::function<void(QPainter&, const QRect&)>& paintRows);

private:
    QWidget* viewport_;
    QPixmap copy_;
    QRegion stale_;    // where the copy does not hold what is to be shown
    QRegion expected_; // what the last move asked to be painted, until it is
};
