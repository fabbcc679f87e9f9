/*
 * Draws the composer's icons and the zip progress ring from coordinates given as fractions of a
 * box, so one set of numbers serves all sizes. The small helpers turn fractions into painter calls
 * with whatever pen is set, and the paint functions set that pen first. composerGlyphPixmap
 * renders a glyph to an image, while ComposerZipProgressGlyph repaints the ring from its stored
 * fraction and a looping animation.
 */
#include "app/features/chat/presentation/composer/composer_glyphs.h"

#include <QPainterPath>

namespace {

// Both axes are scaled by the width, so the box is expected to be square. In a box 24 wide at the
// origin, (0.5, 0.33) becomes (12, 7.92).
QPointF composerGlyphAt(const QRectF& box, double x, double y)
{
    const double s = box.width();
    return {box.left() + x * s, box.top() + y * s};
}

// A line of no length still paints its round caps, which gives a dot as wide as the pen. With a
// flat cap nothing would show.
void composerGlyphDot(QPainter& p, const QRectF& box, double x, double y)
{
    const QPointF at = composerGlyphAt(box, x, y);
    p.drawLine(at, at);
}

void composerGlyphCircle(QPainter& p, const QRectF& box, double r)
{
    const double s = box.width();
    p.drawEllipse(composerGlyphAt(box, 0.5, 0.5), r * s, r * s);
}

// The first point moves the path and the later ones draw lines to it. Closing the path joins the
// last corner to the first, rather than leaving two round ends there.
void composerGlyphPolyline(QPainter& p, const QRectF& box, std::initializer_list<std::pair<double, double>> pts, bool closed)
{
    QPainterPath path;
    bool first = true;
    for (const auto& [x, y] : pts) {
        if (first) path.moveTo(composerGlyphAt(box, x, y));
        else path.lineTo(composerGlyphAt(box, x, y));
        first = false;
    }
    if (closed) path.closeSubpath();
    p.drawPath(path);
}

} // namespace

// A side of 24 gives a pen 1.5 wide.
QPen composerGlyphStroke(const QColor& colour, double side)
{
    QPen pen(colour, side / 16.0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Pen, brush and render hint are set between save and restore, so the caller's painter state comes
// back unchanged.
void paintComposerGlyph(QPainter& p, ComposerGlyph glyph, const QRectF& box, const QColor& colour)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(composerGlyphStroke(colour, box.width()));
    p.setBrush(Qt::NoBrush);
    const double s = box.width();
    switch (glyph) {
    case ComposerGlyph::plus:
        composerGlyphCircle(p, box, 0.38);
        p.drawLine(composerGlyphAt(box, 0.33, 0.5), composerGlyphAt(box, 0.67, 0.5));
        p.drawLine(composerGlyphAt(box, 0.5, 0.33), composerGlyphAt(box, 0.5, 0.67));
        break;
    case ComposerGlyph::bolt:
        composerGlyphPolyline(p, box, {{0.60, 0.13}, {0.28, 0.58}, {0.45, 0.58}, {0.40, 0.87}, {0.72, 0.42}, {0.55, 0.42}}, true);
        break;
    case ComposerGlyph::emoji: {
        composerGlyphCircle(p, box, 0.38);
        composerGlyphDot(p, box, 0.365, 0.42);
        composerGlyphDot(p, box, 0.635, 0.42);
        QPainterPath smile(composerGlyphAt(box, 0.34, 0.575));
        smile.quadTo(composerGlyphAt(box, 0.5, 0.695), composerGlyphAt(box, 0.66, 0.575));
        p.drawPath(smile);
        break;
    }
    case ComposerGlyph::screenshot: {
        // Length of each corner bracket's arms: the top left one runs from 0.15 to 0.41 on both
        // axes.
        const double a = 0.26;
        composerGlyphPolyline(p, box, {{0.15, 0.15 + a}, {0.15, 0.15}, {0.15 + a, 0.15}}, false);
        composerGlyphPolyline(p, box, {{0.85, 0.15 + a}, {0.85, 0.15}, {0.85 - a, 0.15}}, false);
        composerGlyphPolyline(p, box, {{0.15, 0.85 - a}, {0.15, 0.85}, {0.15 + a, 0.85}}, false);
        composerGlyphPolyline(p, box, {{0.85, 0.85 - a}, {0.85, 0.85}, {0.85 - a, 0.85}}, false);
        break;
    }
    case ComposerGlyph::image:
        p.drawRoundedRect(QRectF(composerGlyphAt(box, 0.15, 0.2), composerGlyphAt(box, 0.85, 0.8)), 0.09 * s, 0.09 * s);
        composerGlyphPolyline(p, box, {{0.23, 0.67}, {0.41, 0.49}, {0.68, 0.67}}, false);
        composerGlyphDot(p, box, 0.3, 0.35);
        break;
    case ComposerGlyph::file:
        composerGlyphPolyline(p, box, {{0.2, 0.12}, {0.58, 0.12}, {0.8, 0.34}, {0.8, 0.88}, {0.2, 0.88}}, true);
        composerGlyphPolyline(p, box, {{0.58, 0.12}, {0.58, 0.34}, {0.8, 0.34}}, false);
        break;
    }
    p.restore();
}

// The pixmap is allocated in device pixels but painted in logical ones: side 24 at a ratio of 2
// makes 48 by 48 pixels, still drawn as a box of 24. It must be cleared first, since a new
// pixmap's content is undefined.
QPixmap composerGlyphPixmap(ComposerGlyph glyph, int side, const QColor& colour, qreal dpr)
{
    QPixmap pixmap(QSize(side, side) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paintComposerGlyph(p, glyph, QRectF(0, 0, side, side), colour);
    return pixmap;
}

void paintComposerZipProgress(QPainter& p, const QRectF& box, const QColor& arc, const QColor& track,
                              std::optional<double> fraction, double spin)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    const double s = box.width();
    p.setPen(composerGlyphStroke(track, s));
    composerGlyphCircle(p, box, 0.38);
    // Degrees run clockwise from three o'clock, so -90 is the top. A fraction of 0.25 starts there
    // and sweeps 90 degrees to the right-hand side; with no fraction, a spin of 0.5 puts the start
    // of the quarter arc at the bottom.
    const double startDeg = fraction ? -90.0 : spin * 360.0 - 90.0;
    const double sweepDeg = fraction ? std::clamp(*fraction, 0.0, 1.0) * 360.0 : 90.0;
    // At a fraction of 0 only the track is drawn.
    if (sweepDeg > 0) {
        const double r = 0.38 * s;
        const QRectF ring(composerGlyphAt(box, 0.5, 0.5) - QPointF(r, r), QSizeF(2 * r, 2 * r));
        p.setPen(composerGlyphStroke(arc, s));
        // Qt counts angles anticlockwise in 1/16 degree; ours run clockwise from the x axis.
        p.drawArc(ring, int(-startDeg * 16), int(-sweepDeg * 16));
    }
    p.restore();
}

ComposerZipProgressGlyph::ComposerZipProgressGlyph(int side, QColor arc, QColor track, QWidget* parent)
    : QWidget(parent), arc_(std::move(arc)), track_(std::move(track))
{
    setFixedSize(side, side);
    spin_.setStartValue(0.0);
    spin_.setEndValue(1.0);
    spin_.setDuration(1200);
    // A loop count of -1 repeats without end, so hideEvent has to stop it.
    spin_.setLoopCount(-1);
    connect(&spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ComposerZipProgressGlyph::setFraction(std::optional<double> fraction)
{
    fraction_ = fraction;
    update();
}

void ComposerZipProgressGlyph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The spin value is ignored while a fraction is set, though the animation keeps running and
    // repainting.
    paintComposerZipProgress(p, QRectF(0, 0, width(), width()), arc_, track_, fraction_, spin_.currentValue().toDouble());
}

// Starting on show and stopping on hide keeps the animation from asking for repaints while nothing
// can be seen.
void ComposerZipProgressGlyph::showEvent(QShowEvent*)
{
    spin_.start();
}

void ComposerZipProgressGlyph::hideEvent(QHideEvent*)
{
    spin_.stop();
}
