/*
 * Paints and runs the kit's push button in its kinds and sizes, including a loading state with a
 * spinner. The factories fill in the options, and later setters that alter the state go through
 * changeState(), which compares a key before and after and starts a cross-fade when it differs.
 * Painting derives the colours from the current state each time and, during a fade, also draws the
 * look saved at its start. The spinner's timer runs only while the button is both loading and
 * visible.
 */
#include "app/core/widgets/shared/app_button.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

struct SizeMetrics {
    int minHeight;
    int padH;
    int padV;
    const AppTextStyle& style;
};

// The small size is also the fallback after the switch. The heights are minimums: sizeHint() goes
// beyond them when the font needs it.
SizeMetrics metricsOf(AppButtonSize size)
{
    switch (size) {
    case AppButtonSize::large: return {52, 24, 12, AppTextStyles::titleMedium()};
    case AppButtonSize::medium: return {44, 20, 8, AppTextStyles::bodyMedium()};
    case AppButtonSize::small: break;
    }
    return {36, 16, 4, AppTextStyles::bodySmall()};
}

bool isTextOnly(AppButtonKind kind)
{
    return kind == AppButtonKind::ghost || kind == AppButtonKind::ghostNeutral;
}

// Undoes the sRGB curve, for a channel from 0 to 1: near black it is a straight line, above that a
// power. A mid grey of 0.5 comes out at about 0.21.
double channelLuminance(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// From 0 for black to 1 for white; green weighs most, as the eye is most sensitive to it. Alpha is
// not taken into account.
double relativeLuminance(const QColor& c)
{
    return 0.2126 * channelLuminance(c.redF()) + 0.7152 * channelLuminance(c.greenF()) +
           0.0722 * channelLuminance(c.blueF());
}

const char* kindName(AppButtonKind kind)
{
    switch (kind) {
    case AppButtonKind::primary: return "primary";
    case AppButtonKind::secondary: return "secondary";
    case AppButtonKind::danger: return "danger";
    case AppButtonKind::ghost: return "ghost";
    case AppButtonKind::neutral: return "neutral";
    case AppButtonKind::tonal: return "tonal";
    case AppButtonKind::ghostNeutral: return "ghostNeutral";
    case AppButtonKind::dangerTinted: return "dangerTinted";
    }
    return "primary";
}

} // namespace

QString kitEnumName(AppButtonKind kind)
{
    return QStringLiteral("AppButtonKind.") + kindName(kind);
}

QString kitEnumName(AppButtonSize size)
{
    switch (size) {
    case AppButtonSize::large: return QStringLiteral("AppButtonSize.large");
    case AppButtonSize::medium: return QStringLiteral("AppButtonSize.medium");
    case AppButtonSize::small: break;
    }
    return QStringLiteral("AppButtonSize.small");
}

// The fade starts out finished at 1.0, so the first paint shows the current look alone.
AppButton::AppButton(QString label, OnTap onTap, Options options, QWidget* parent)
    : QAbstractButton(parent), onTap_(std::move(onTap)), options_(std::move(options)),
      fade_([this] { update(); }, 1.0)
{
    setText(label);
    setObjectName("appButton");
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setEnabled(!ownDisabled());
    setFont(labelFont());
    applySizePolicy();
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Checked here as well as through the enabled flag: a caller's setEnabled(true) on a
        // loading button must not let a click through.
        if (onTap_ && !options_.loading) onTap_();
    });
}

AppButton* AppButton::primary(QString label, OnTap onTap, PrimaryOptions o)
{
    return new AppButton(std::move(label), std::move(onTap),
                         {.kind = AppButtonKind::primary, .size = o.size, .loading = o.loading, .leading = o.leading, .fullWidth = o.fullWidth});
}

AppButton* AppButton::secondary(QString label, OnTap onTap, SecondaryOptions o)
{
    return new AppButton(std::move(label), std::move(onTap), {.kind = AppButtonKind::secondary, .size = o.size, .loading = o.loading});
}

AppButton* AppButton::neutral(QString label, OnTap onTap, WidthOptions o)
{
    return new AppButton(std::move(label), std::move(onTap),
                         {.kind = AppButtonKind::neutral, .size = AppButtonSize::medium, .fullWidth = o.fullWidth});
}

AppButton* AppButton::danger(QString label, OnTap onTap, WidthOptions o)
{
    return new AppButton(std::move(label), std::move(onTap),
                         {.kind = AppButtonKind::danger, .size = AppButtonSize::medium, .fullWidth = o.fullWidth});
}

AppButton* AppButton::dangerTinted(QString label, OnTap onTap, DangerTintedOptions o)
{
    return new AppButton(std::move(label), std::move(onTap), {.kind = AppButtonKind::dangerTinted, .size = o.size, .loading = o.loading});
}

AppButton* AppButton::ghost(QString label, OnTap onTap, GhostOptions o)
{
    return new AppButton(std::move(label), std::move(onTap),
                         {.kind = o.neutral ? AppButtonKind::ghostNeutral : AppButtonKind::ghost, .size = o.size, .leading = o.leading});
}

AppButton* AppButton::tonal(QString label, OnTap onTap)
{
    return new AppButton(std::move(label), std::move(onTap), {.kind = AppButtonKind::tonal, .size = AppButtonSize::small});
}

int AppButton::measureGhostLabelWidth(const QWidget*, const QStringList& labels)
{
    const QFontMetricsF fm(kitFont(AppTextStyles::bodyMedium(), 500));
    double widest = 0;
    for (const QString& label : labels) widest = std::max(widest, fm.horizontalAdvance(label));
    // Adds 4 px of slack and 40 px for the medium size's padding of 20 on each side. A widest
    // label of 61.2 px gives 62 + 44 = 106.
    return static_cast<int>(std::ceil(widest)) + 4 + 40;
}

// Text-only kinds never stretch, even when fullWidth is set. For the others an unset value means
// that large buttons stretch and smaller ones keep their natural width.
bool AppButton::stretches() const
{
    if (isTextOnly(options_.kind)) return false;
    return options_.fullWidth.value_or(options_.size == AppButtonSize::large);
}

// Names what a fade depends on: kind, loading and disabled look, as in
// AppButtonKind.primary_true_true. Hover, press and focus are left out, so they change at once,
// without a fade.
QString AppButton::stateKey() const
{
    return QStringLiteral("%1_%2_%3")
        .arg(kitEnumName(options_.kind), options_.loading ? "true" : "false", disabledLook() ? "true" : "false");
}

void AppButton::setOnTap(OnTap onTap)
{
    changeState([&] { onTap_ = std::move(onTap); });
}

void AppButton::setLoading(bool loading)
{
    changeState([&] { options_.loading = loading; });
}

void AppButton::setKind(AppButtonKind kind)
{
    changeState([&] {
        // Font and size policy both depend on the kind: dangerTinted has a heavier label, and the
        // ghost kinds do not stretch.
        options_.kind = kind;
        setFont(labelFont());
        applySizePolicy();
    });
}

void AppButton::setFullWidth(std::optional<bool> fullWidth)
{
    // Width is no part of the state key or the look, so this needs a new layout but no fade.
    options_.fullWidth = fullWidth;
    applySizePolicy();
}

void AppButton::changeState(const std::function<void()>& change)
{
    // These have to be read before change() runs, because look(), stateKey() and ownDisabled() all
    // work from the live state.
    const QString beforeKey = stateKey();
    const Look beforeLook = look();
    const bool beforeLoading = options_.loading;
    const bool beforeOwnDisabled = ownDisabled();
    change();
    // Own state decides Qt's enabled flag; a caller's setEnabled in between is overridden.
    if (ownDisabled() != beforeOwnDisabled) setEnabled(!ownDisabled());
    // Same key, for example one tap handler replaced by another: a repaint is enough, and a fade
    // already running goes on undisturbed.
    if (stateKey() == beforeKey) {
        update();
        return;
    }
    fadingFrom_ = beforeLook;
    fadingFromLoading_ = beforeLoading;
    // Starts from zero even in the middle of an earlier fade. The old look and its loading flag
    // were saved first, as the next paint needs them.
    fade_.set(0.0);
    fade_.animateTo(1.0, KitLook::kStateFadeMs, KitCurve::easeOutCubic);
    syncSpinner();
    updateGeometry();
    update();
}

void AppButton::applySizePolicy()
{
    setSizePolicy(stretches() ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
}

QFont AppButton::labelFont() const
{
    return kitFont(metricsOf(options_.size).style, options_.kind == AppButtonKind::dangerTinted ? 600 : 500);
}

QSize AppButton::sizeHint() const
{
    const SizeMetrics m = metricsOf(options_.size);
    // The widget's own font, resolved as the painter will draw it.
    const QFontMetricsF fm(font());
    // Rounded up: a label measured a fraction short would be elided when painted.
    int content = static_cast<int>(std::ceil(fm.horizontalAdvance(text()))) + 1;
    if (!options_.leading.isNull()) content += static_cast<int>(std::ceil(fm.height())) + KitLook::kButtonLeadingGap;
    // The font can outgrow the minimum: at medium size a 20 px line needs 36 and gets 44, while a
    // 40 px line gets 56.
    const int h = std::max(m.minHeight, static_cast<int>(std::ceil(fm.height())) + 2 * m.padV);
    return {content + 2 * m.padH, h};
}

// A layout may squeeze the button until just the spinner and the padding fit; the label is then
// elided. The height does not give way.
QSize AppButton::minimumSizeHint() const
{
    const SizeMetrics m = metricsOf(options_.size);
    return {KitLook::kButtonSpinner + 2 * m.padH, sizeHint().height()};
}

AppButton::Look AppButton::look() const
{
    const AppPalette& p = AppPaletteContext::palette(this);
    const bool disabled = disabledLook();
    const bool hovered = underMouse() && !disabled;
    const bool pressed = isDown();
    const bool focused = hasFocus();
    Look look;
    look.background = Qt::transparent;
    look.border = Qt::transparent;
    look.overlay = Qt::transparent;

    // Lightness is judged by the normal fill, not the pressed or disabled one, so the overlay
    // keeps its type through a press. Fills above 0.5 are tinted with the text colour, darker ones
    // with white.
    auto filled = [&](QColor normal, QColor pressedBg, QColor disabledBg, QColor fg) {
        look.background = disabled ? disabledBg : pressed ? pressedBg : normal;
        look.foreground = fg;
        const bool light = relativeLuminance(normal) > 0.5;
        // One overlay at most: hover comes before press and press before focus. Under the pointer,
        // a press shows in the fill instead, for kinds with a separate pressed colour.
        if (hovered) look.overlay = light ? kitFaded(fg, KitLook::kOverlayHover) : QColor::fromRgba(KitLook::kWhiteHoverOverlay);
        else if (pressed) look.overlay = light ? kitFaded(fg, KitLook::kOverlayPress) : QColor::fromRgba(KitLook::kWhitePressOverlay);
        else if (focused) look.overlay = light ? kitFaded(fg, KitLook::kOverlayFocus) : QColor::fromRgba(KitLook::kWhiteFocusOverlay);
    };
    auto lined = [&](QColor fg) {
        // A loading button is disabled too, but its spinner keeps the kind's own colour.
        look.foreground = disabled && !options_.loading ? kitFaded(fg, KitLook::kDisabledText) : fg;
        if (hovered) look.overlay = kitFaded(fg, KitLook::kOverlayHover);
        else if (pressed) look.overlay = kitFaded(fg, KitLook::kOverlayPress);
        else if (focused) look.overlay = kitFaded(fg, KitLook::kOverlayFocus);
    };
    auto outline = [&](QColor borderColor) {
        // Focus is shown by a border of 2 instead of 1, on top of the overlay.
        look.border = disabled ? kitFaded(borderColor, KitLook::kDisabledBorder) : borderColor;
        look.borderWidth = focused ? 2 : 1;
    };

    const QColor red = QColor::fromRgba(KitLook::kDangerRed);
    switch (options_.kind) {
    case AppButtonKind::primary:
        filled(KitRoles::accent(p), KitRoles::accentPressed(p), kitFaded(KitRoles::accent(p), KitLook::kDisabledFill),
               KitRoles::onAccent(p));
        break;
    case AppButtonKind::danger:
        filled(red, kitFaded(red, KitLook::kDangerPressed), kitFaded(red, KitLook::kDisabledFill), KitRoles::onAccent(p));
        break;
    case AppButtonKind::tonal:
        filled(KitRoles::mutedFill(p), KitRoles::mutedFill(p), kitFaded(KitRoles::mutedFill(p), KitLook::kDisabledFill),
               KitRoles::textSecondary(p));
        break;
    case AppButtonKind::dangerTinted:
        filled(KitRoles::dangerTint(p), KitRoles::dangerTint(p), kitFaded(KitRoles::dangerTint(p), KitLook::kDisabledFill),
               KitRoles::danger(p));
        break;
    case AppButtonKind::secondary:
        lined(KitRoles::accent(p));
        outline(KitRoles::accent(p));
        break;
    case AppButtonKind::neutral:
        lined(KitRoles::textPrimary(p));
        outline(KitRoles::border(p));
        break;
    case AppButtonKind::ghost: lined(KitRoles::accent(p)); break;
    case AppButtonKind::ghostNeutral: lined(KitRoles::textSecondary(p)); break;
    }
    return look;
}

// Draws one complete look at the given opacity. Colours and loading come in as arguments because a
// fade paints two states in one pass; label, icon and size are those of now.
void AppButton::paintLook(QPainter& painter, const Look& look, bool loading, double opacity) const
{
    painter.setOpacity(opacity);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, KitLook::kButtonRadius, KitLook::kButtonRadius);
    painter.fillPath(shape, look.background);
    painter.fillPath(shape, look.overlay);
    if (look.borderWidth > 0) {
        const double half = look.borderWidth / 2;
        QPainterPath line;
        line.addRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), KitLook::kButtonRadius, KitLook::kButtonRadius);
        painter.setPen(QPen(look.border, look.borderWidth));
        painter.drawPath(line);
    }
    if (loading) {
        const int s = KitLook::kButtonSpinner;
        // One pixel in on each side, so the 2 px pen stays within the spinner's square.
        const QRectF ring(width() / 2.0 - s / 2.0 + 1, height() / 2.0 - s / 2.0 + 1, s - 2, s - 2);
        // One turn a second, taken from the clock and not from a counter, so late frames do not
        // slow it: 250 ms into a second gives 90 degrees. Qt counts arcs in sixteenths of a
        // degree, anticlockwise, hence the factor 16 and the minus sign.
        const int angle = static_cast<int>((Clock::current().nowMs() % 1000) * 360 / 1000);
        painter.setPen(QPen(look.foreground, 2, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(ring, -angle * 16, 270 * 16);
        // No label while loading. sizeHint() still measures it, so the button keeps its width.
        return;
    }
    const SizeMetrics m = metricsOf(options_.size);
    const QFontMetricsF fm(font());
    const int iconSize = options_.leading.isNull() ? 0 : static_cast<int>(std::ceil(fm.height()));
    const int gap = iconSize ? KitLook::kButtonLeadingGap : 0;
    // The extra pixel is tolerance for fractional text widths, so a button at its hinted size
    // shows the label whole. Below the padding's width the room stops at 1 and does not go
    // negative.
    const double room = std::max(0, width() - 2 * m.padH - iconSize - gap) + 1.0;
    const QString label = fm.elidedText(text(), Qt::ElideRight, room);
    const int labelWidth = static_cast<int>(std::ceil(fm.horizontalAdvance(label)));
    const int content = iconSize + gap + labelWidth;
    // Icon, gap and label are centred as one block.
    int x = (width() - content) / 2;
    if (iconSize) {
        options_.leading.paint(&painter, QRect(x, (height() - iconSize) / 2, iconSize, iconSize));
        x += iconSize + gap;
    }
    painter.setPen(look.foreground);
    painter.drawText(QRect(x, 0, labelWidth, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextDontClip, label);
}

void AppButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = fade_.value();
    // At t = 0.25 the old look is drawn at 0.75 and the new one over it at 0.25. Once the fade is
    // done the saved look is no longer used.
    if (t < 1.0) paintLook(painter, fadingFrom_, fadingFromLoading_, 1.0 - t);
    paintLook(painter, look(), options_.loading, t);
}

void AppButton::changeEvent(QEvent* event)
{
    // sizeHint() measures with the widget's font, so a new font or style makes the layout's stored
    // size out of date.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
    if (event->type() == QEvent::EnabledChange) update(); // a caller's setEnabled changes the look too
    QAbstractButton::changeEvent(event);
}

void AppButton::showEvent(QShowEvent* event)
{
    // A button created in the loading state gets its timer here, since the constructor starts
    // none.
    syncSpinner();
    QAbstractButton::showEvent(event);
}

void AppButton::hideEvent(QHideEvent* event)
{
    spinner_.cancel();
    QAbstractButton::hideEvent(event);
}

// Can be called at any time: a running timer is kept rather than restarted, and one no longer
// needed is cancelled. The timer only asks for repaints; the angle comes from the clock.
void AppButton::syncSpinner()
{
    if (options_.loading && isVisible()) {
        if (!spinner_.active()) spinner_ = Clock::current().periodic(KitLook::kFrameMs, [this] { update(); });
    } else {
        spinner_.cancel();
    }
}
