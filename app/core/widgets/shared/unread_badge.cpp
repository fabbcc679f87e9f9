/*
 * Paints an unread count as a dot, a pill or, by default, a rounded badge that can animate. The
 * setters note the old text, change one option and pass the old text to changed(), which starts
 * the animations and requests layout and repaint. Measuring and painting both take their text and
 * font from text() and textFont(), so the reserved size fits what is drawn.
 */
#include "app/core/widgets/shared/unread_badge.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QPainter>

#include <cmath>

UnreadBadge::UnreadBadge(UnreadBadgeOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), scale_([this] { update(); }, 1.0), textFade_([this] { update(); }, 1.0)
{
    setObjectName("unreadBadge");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Set without animating, so a badge created with a count below 1 starts invisible instead of
    // shrinking away.
    if (options_.animated && !options_.pill && !options_.dot) scale_.set(options_.count < 1 ? 0.0 : 1.0);
}

QString UnreadBadge::textFor(int count, const std::optional<QString>& label)
{
    // A label replaces the count whatever its value; otherwise 99 gives "99" and 100 gives "99+".
    if (label) return *label;
    return count < 100 ? QString::number(count) : QStringLiteral("99+");
}

QString UnreadBadge::text() const
{
    return options_.dot ? QString() : textFor(options_.count, options_.label);
}

void UnreadBadge::setCount(int count)
{
    // Must be read before the option changes, or changed() would see no difference and skip the
    // text fade.
    const QString before = text();
    options_.count = count;
    changed(before);
}

void UnreadBadge::setLabel(std::optional<QString> label)
{
    const QString before = text();
    options_.label = std::move(label);
    changed(before);
}

void UnreadBadge::changed(const QString& before)
{
    const bool animatedRing = options_.animated && !options_.pill && !options_.dot;
    if (animatedRing) {
        // Only the painting shrinks: sizeHint() ignores the scale, so a badge at zero still takes
        // its room.
        scale_.animateTo(options_.count < 1 ? 0.0 : 1.0, KitLook::kStateFadeMs, KitCurve::easeOutCubic);
        // Going from 100 to 150 keeps "99+", so nothing fades.
        if (text() != before) {
            fadingText_ = before;
            textFade_.set(0.0);
            textFade_.animateTo(1.0, KitLook::kStateFadeMs, KitCurve::easeOutCubic);
        }
    }
    updateGeometry();
    update();
}

QFont UnreadBadge::textFont() const
{
    return kitFont(AppTextStyles::labelSmall(), 600);
}

QSize UnreadBadge::sizeHint() const
{
    if (options_.dot) return {KitLook::kBadgeDot, KitLook::kBadgeDot};
    const QFontMetrics fm(textFont());
    const int textWidth = fm.horizontalAdvance(text());
    if (options_.pill) {
        const int h = std::max(KitLook::kBadgePillMin, static_cast<int>(std::ceil(textFont().pixelSize())));
        // A single character gets no padding, so the pill stays a circle unless the glyph is wider
        // than h; a longer text 20 wide asks for 36.
        const int pad = text().size() <= 1 ? 0 : 8;
        return {std::max(h, textWidth + 2 * pad), h};
    }
    const int h = std::max(KitLook::kBadgeRingMin, fm.height() + 2);
    return {std::max(KitLook::kBadgeRingMin, textWidth + 8), h};
}

void UnreadBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette& p = AppPaletteContext::palette(this);
    const QRectF box = QRectF(rect());
    painter.translate(box.center());
    painter.scale(scale(), scale());
    painter.translate(-box.center());
    const QPen ring = options_.ringColor ? QPen(*options_.ringColor, KitLook::kBadgeRing) : QPen(Qt::NoPen);
    painter.setPen(ring);
    painter.setBrush(KitRoles::accent(p));
    // The pen straddles the outline, so without this inset the ring's outer half would be clipped.
    const double inset = options_.ringColor ? KitLook::kBadgeRing / 2 : 0;
    const QRectF shape = box.adjusted(inset, inset, -inset, -inset);
    if (options_.dot) {
        painter.drawEllipse(shape);
        return;
    }
    const double radius = options_.pill ? shape.height() / 2 : std::min(10.0, shape.height() / 2);
    painter.drawRoundedRect(shape, radius, radius);
    painter.setFont(textFont());
    painter.setPen(KitRoles::onAccent(p));
    const double fade = textFade_.value();
    // At fade 0.25 the old text is drawn at 0.75 and the new at 0.25; with no old text the new one
    // appears at full opacity.
    if (fade < 1.0 && !fadingText_.isEmpty()) {
        painter.setOpacity(1.0 - fade);
        painter.drawText(box, Qt::AlignCenter, fadingText_);
        painter.setOpacity(fade);
    }
    painter.drawText(box, Qt::AlignCenter, text());
}
