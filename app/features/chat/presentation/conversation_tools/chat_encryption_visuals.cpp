/*
 * Maps an encryption status to its texts, colour and lock variant, and draws and animates that
 * lock. The mappings are plain lookups; paintEncryptionGlyph() draws one variant at any size, and
 * the EncryptionGlyph widget calls it once or twice per paint depending on the fade. A single
 * tween, fade_, drives every transition: its value is the opacity of the current look, and
 * previous_ holds the look being replaced. set() and fadeIn() run it towards 1 and cancel a
 * waiting fade-out callback, while fadeOut() runs it towards 0.
 */
#include "app/features/chat/presentation/conversation_tools/chat_encryption_visuals.h"

#include "app/l10n/app_localizations.h"

#include <QImage>
#include <QPainterPath>

// Fields are in the order variant, tooltip, headline. Only peerOnSelfOff has different texts for
// the last two.
ChatEncryptionVisual chatEncryptionVisual(ChatEncryptionStatus status)
{
    const AppLocalizations& l = appL10n();
    using S = ChatEncryptionStatus;
    using V = EncryptionGlyphVariant;
    switch (status) {
    case S::encrypted: return {V::locked, l.chatEncEncrypted(), l.chatEncEncrypted()};
    case S::selfOnPeerOff: return {V::open, l.chatEncSelfOnPeerOff(), l.chatEncSelfOnPeerOff()};
    case S::peerOnSelfOff: return {V::addable, l.chatEncPeerOnSelfOffTooltip(), l.chatEncPeerOnSelfOffHeadline()};
    case S::unavailable: return {V::slashed, l.chatEncUnavailable(), l.chatEncUnavailable()};
    case S::hidden: return {V::locked, QString(), QString()};
    }
    return {V::locked, QString(), QString()};
}

QColor chatEncryptionColor(ChatEncryptionStatus status, bool dark)
{
    // Light values as given; the dark ones lifted for contrast on the dark surfaces.
    using S = ChatEncryptionStatus;
    // The values are ARGB and fromRgba() keeps their alpha, so the leading FF is needed: without
    // it the colour would be fully transparent.
    switch (status) {
    case S::encrypted: return QColor::fromRgba(dark ? 0xFFC9B4F4 : 0xFF6A4DBA);
    case S::selfOnPeerOff: return QColor::fromRgba(dark ? 0xFFD4A852 : 0xFFC9963B);
    case S::peerOnSelfOff: return QColor::fromRgba(dark ? 0xFF9AA8B8 : 0xFF6B7B8E);
    case S::unavailable:
    case S::hidden: return QColor::fromRgba(dark ? 0xFF94908A : 0xFF7A7770);
    }
    return QColor::fromRgba(0xFF7A7770);
}

QString chatEncryptionBody(ChatEncryptionStatus status, bool agentPeer)
{
    const AppLocalizations& l = appL10n();
    using S = ChatEncryptionStatus;
    switch (status) {
    case S::encrypted: return l.chatEncBodyEncrypted();
    case S::selfOnPeerOff: return l.chatEncBodySelfOnPeerOff();
    case S::peerOnSelfOff: return l.chatEncBodyPeerOnSelfOff();
    // The only status whose explanation depends on the peer being an agent.
    case S::unavailable: return agentPeer ? l.chatEncBodyUnavailableAgent() : l.chatEncBodyUnavailable();
    case S::hidden: return QString();
    }
    return QString();
}

namespace {

// All coordinates are fractions of s. The shackle's legs stand at 0.5 ± 0.165, t is the height
// where they meet the arc, and e is where the right leg ends. Closed, e is 0.44, the top of the
// body. Open, the shackle rises and the right leg stops at 0.3: at size 48 that is 14.4 against a
// body top of 21.12, a gap of 6.72.
void encryptionGlyphLock(QPainter& p, EncryptionGlyphVariant variant, double s, const QPen& pen)
{
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(QPointF(0.2 * s, 0.44 * s), QPointF(0.8 * s, 0.9 * s)), 0.14 * s, 0.14 * s);
    const bool open = variant == EncryptionGlyphVariant::open;
    const double t = open ? 0.24 * s : 0.27 * s;
    const double e = open ? 0.3 * s : 0.44 * s;
    const double r = 0.165 * s;
    QPainterPath shackle;
    shackle.moveTo(0.335 * s, 0.44 * s);
    shackle.lineTo(0.335 * s, t);
    // Over the top, clockwise on screen, from the left leg to the right one.
    shackle.arcTo(QRectF(0.5 * s - r, t - r, 2 * r, 2 * r), 180, -180);
    shackle.lineTo(0.665 * s, e);
    p.drawPath(shackle);
    if (variant == EncryptionGlyphVariant::addable) {
        p.drawLine(QPointF(0.76 * s, 0.14 * s), QPointF(0.96 * s, 0.14 * s));
        p.drawLine(QPointF(0.86 * s, 0.04 * s), QPointF(0.86 * s, 0.24 * s));
    }
}

} // namespace

void paintEncryptionGlyph(QPainter& painter, EncryptionGlyphVariant variant, double size, const QColor& color)
{
    QPen pen(color, EncryptionGlyphLook::kStroke * size, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (variant != EncryptionGlyphVariant::slashed) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        encryptionGlyphLock(painter, variant, size, pen);
        painter.restore();
        return;
    }
    // The slash cuts its gap in a layer of its own, so only the lock is cleared.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounded up so that a fractional scale does not cut off the edge: 20 at a ratio of 1.33 is
    // 26.6, so 27 pixels.
    const int side = static_cast<int>(std::ceil(size * dpr));
    QImage layer(side, side, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the layer is drawn onto the target.
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        encryptionGlyphLock(lp, EncryptionGlyphVariant::locked, size, pen);
        // Clear mode ignores the black; only the stroke's shape counts. At size 20 it wipes a band
        // 3.9 wide and the slash drawn over it is 1.5, which leaves a gap of 1.2 on each side.
        QPen clear(Qt::black, EncryptionGlyphLook::kStroke * EncryptionGlyphLook::kSlashClearFactor * size, Qt::SolidLine, Qt::RoundCap);
        lp.setCompositionMode(QPainter::CompositionMode_Clear);
        lp.setPen(clear);
        lp.drawLine(QPointF(0.1 * size, 0.1 * size), QPointF(0.9 * size, 0.9 * size));
        lp.setCompositionMode(QPainter::CompositionMode_SourceOver);
        lp.setPen(pen);
        lp.drawLine(QPointF(0.1 * size, 0.1 * size), QPointF(0.9 * size, 0.9 * size));
    }
    painter.drawImage(QRectF(0, 0, size, size), layer);
}

EncryptionGlyph::EncryptionGlyph(EncryptionGlyphVariant variant, int size, QColor color, QWidget* parent)
    : QWidget(parent), variant_(variant), color_(std::move(color))
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Runs when the tween ends, but calls back only after a fade-out. The callback is moved out
    // and the member emptied first, so done() may start a new fade or set another callback without
    // losing it.
    fade_.setOnDone([this] {
        update();
        if (!fadingOut_ || !fadedOut_) return;
        std::function<void()> done = std::move(fadedOut_);
        fadedOut_ = {};
        done();
    });
}

void EncryptionGlyph::set(EncryptionGlyphVariant variant, QColor color)
{
    // The same look starts no fade, so after fadeOut() it takes fadeIn() to bring an unchanged
    // glyph back.
    if (variant == variant_ && color == color_) return;
    if (crossFadeMs_ > 0) previous_ = std::pair{variant_, color_};
    variant_ = variant;
    color_ = std::move(color);
    startFade();
}

void EncryptionGlyph::fadeIn()
{
    previous_.reset();
    startFade();
}

void EncryptionGlyph::fadeOut(std::function<void()> done)
{
    // previous_ stays set after a cross-fade has finished, so it is dropped here; otherwise the
    // older look would reappear as the opacity falls.
    previous_.reset();
    fadingOut_ = true;
    fadedOut_ = std::move(done);
    if (crossFadeMs_ > 0) {
        fade_.animateTo(0.0, crossFadeMs_);
        return update();
    }
    fade_.set(0.0);
    update();
    // Without a duration, done runs before fadeOut() returns. An empty done is allowed.
    if (std::function<void()> now = std::exchange(fadedOut_, {})) now();
}

void EncryptionGlyph::startFade()
{
    // Cancels a pending fade-out, so its done never runs once the glyph is coming back.
    fadingOut_ = false;
    fadedOut_ = {};
    if (crossFadeMs_ <= 0) {
        fade_.set(1.0);
        return update();
    }
    fade_.set(0.0);
    fade_.animateTo(1.0, crossFadeMs_);
    update();
}

void EncryptionGlyph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const double side = std::min(width(), height());
    const double t = fade_.value();
    // At t = 0.25 the old look is drawn at 0.75 and the new one over it at 0.25. With no previous
    // look, the current one simply follows t.
    if (previous_ && t < 1) {
        p.setOpacity(1 - t);
        paintEncryptionGlyph(p, previous_->first, side, previous_->second);
    }
    p.setOpacity(t);
    paintEncryptionGlyph(p, variant_, side, color_);
}
