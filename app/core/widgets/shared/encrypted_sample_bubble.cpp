/*
 * Paints a bubble with a padlock and a sample word, sized exactly to its contents. The size hint
 * and the paint code derive their positions from the same constants, so a change to the padding or
 * the gap reaches both. The padlock is a free function that scales to its box, so other painters
 * can use it at other sizes.
 */
#include "app/core/widgets/shared/encrypted_sample_bubble.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/l10n/app_localizations.h"

#include <QPainterPath>

namespace {
constexpr int kLock = 16;
constexpr int kGap = 8;
constexpr int kPadH = 12;
constexpr int kPadV = 8;
constexpr int kRadius = 12;
} // namespace

void paintKitPadlock(QPainter& painter, const QRectF& box, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height());
    // The padlock lives in the largest centred square, so a box that isn't square does not distort
    // it.
    const QRectF b(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    // A tenth of the side, but at least 1.4: a 16 px padlock gets 1.6, a 12 px one the minimum.
    QPen pen(colour, std::max(1.4, s * 0.1));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF body(b.left() + s * 0.18, b.top() + s * 0.45, s * 0.64, s * 0.48);
    painter.drawRoundedRect(body, s * 0.1, s * 0.1);
    QPainterPath shackle;
    shackle.moveTo(b.left() + s * 0.32, body.top());
    shackle.lineTo(b.left() + s * 0.32, b.top() + s * 0.3);
    // A negative sweep runs clockwise in Qt: from the left leg over the top to the right one.
    shackle.arcTo(QRectF(b.left() + s * 0.32, b.top() + s * 0.08, s * 0.36, s * 0.36), 180, -180);
    shackle.lineTo(b.left() + s * 0.68, body.top());
    painter.drawPath(shackle);
    painter.restore();
}

EncryptedSampleBubble::EncryptedSampleBubble(QWidget* parent) : QWidget(parent), text_(appL10n().e2eeSampleWord())
{
    setFont(kitFont(AppTextStyles::bodyMedium()));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize EncryptedSampleBubble::sizeHint() const
{
    const QFontMetrics fm(font());
    // The fixed parts of the width are 12 + 16 + 8 + 12 = 48, which is what painting subtracts
    // again to leave the text its exact advance.
    return {kPadH * 2 + kLock + kGap + fm.horizontalAdvance(text_), kPadV * 2 + std::max(kLock, fm.height())};
}

void EncryptedSampleBubble::paintEvent(QPaintEvent*)
{
    const AppPalette& pal = AppPaletteContext::palette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(pal.encryptedBorderOutgoing(), 1));
    p.setBrush(pal.encryptedBubbleOutgoing());
    // The half-pixel inset puts the 1 px border on whole pixels and keeps it inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    const double midY = height() / 2.0;
    paintKitPadlock(p, QRectF(kPadH, midY - kLock / 2.0, kLock, kLock), pal.encryptedAccent());
    p.setPen(pal.textPrimary());
    p.setFont(font());
    p.drawText(QRectF(kPadH + kLock + kGap, 0, width() - kPadH * 2 - kLock - kGap, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
}
