#include "app/core/shell/root_appearance.h"

#include "app/core/platform_channels/window_services.h"
#include "app/core/providers/preferences/chat_color_scheme.h"
#include "app/core/providers/preferences/font_scale_notifier.h"
#include "app/core/providers/preferences/theme_mode_notifier.h"
#include "app/core/shell/chat_scheme_theme.h"
#include "platform/async/fire_and_forget.h"
#include "platform/state/state.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace {

Brightness brightnessFor(ThemeMode mode, const SystemBrightness& system)
{
    if (mode == ThemeMode::dark) return Brightness::dark;
    if (mode == ThemeMode::light) return Brightness::light;
    return system ? system() : Brightness::light;
}

} // namespace

RootAppearance::RootAppearance(ProviderContainer& scope, QWidget& root, std::function<void(const AppTheme&)> setTheme,
                               SystemBrightness systemBrightness)
    : scope_(scope), root_(root), setTheme_(std::move(setTheme)), systemBrightness_(std::move(systemBrightness))
{
}

void RootAppearance::applyTheme()
{
    const Brightness brightness = brightnessFor(scope_.read(themeModeProvider), systemBrightness_);
    const AppTheme& base = AppTheme::forBrightness(brightness);
    const ChatColorScheme scheme = scope_.read(chatColorSchemeProvider);
    std::shared_ptr<const AppTheme> held = themeWithChatScheme(base, scheme);
    if (held.get() == appliedTheme_.get() && styledTextScale_ == AppTextScale::current()) return;
    if (held.get() == appliedTheme_.get()) {
        // Only the text sizes changed: no crossfade, no title bar message.
        styledTextScale_ = AppTextScale::current();
        qApp->setStyleSheet(held->styleSheet(styledTextScale_));
        return;
    }
    if (appliedTheme_ && root_.isVisible()) startCrossfade();
    appliedTheme_ = held;
    const AppTheme& theme = *held;
    setTheme_(theme);
    QApplication::setPalette(theme.qtPalette());
    // Text without a style of its own (plain labels, menus, list rows) is in the theme's family too,
    // not the system's default; its size stays the system's.
    QFont defaultFont = QApplication::font();
    if (defaultFont.families() != AppTextStyles::fontFamilies()) {
        defaultFont.setFamilies(AppTextStyles::fontFamilies());
        QApplication::setFont(defaultFont);
    }
    styledTextScale_ = AppTextScale::current();
    qApp->setStyleSheet(theme.styleSheet(styledTextScale_));
    const bool dark = brightness == Brightness::dark;
    fireAndForget("app.root.title_bar", WindowService::setDarkTitleBar(dark));
}

void RootAppearance::startCrossfade()
{
    // The old look fades out over the new one: one picture, not every widget re-styled per frame.
    if (crossfade_) crossfade_->deleteLater();
    auto* shot = new QLabel(&root_);
    shot->setObjectName(QStringLiteral("themeCrossfade"));
    shot->setPixmap(root_.grab());
    shot->setGeometry(root_.rect());
    shot->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* effect = new QGraphicsOpacityEffect(shot);
    shot->setGraphicsEffect(effect);
    shot->show();
    shot->raise();
    auto* fade = new QPropertyAnimation(effect, "opacity", shot);
    fade->setDuration(kThemeCrossfadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    QObject::connect(fade, &QPropertyAnimation::finished, shot, &QObject::deleteLater);
    fade->start();
    crossfade_ = shot;
}

double RootAppearance::textScaleFor(double userScale, double devicePixelRatio)
{
    // The user's scale applies first, then the desktop density.
    return userScale * desktopDensityFactor(devicePixelRatio);
}

void RootAppearance::applyTextScale()
{
    const double previous = AppTextScale::current();
    const double scale = textScaleFor(scope_.read(fontScaleProvider), root_.devicePixelRatioF());
    AppTextScale::setCurrent(scale);
    if (appliedTheme_) applyTheme();
    if (scale == previous) return;
    // Text styles are whole pixels: the unscaled size is recovered once and kept, so repeated
    // changes never drift.
    const QList<QWidget*> widgets = root_.findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (!w->testAttribute(Qt::WA_SetFont) || w->font().pixelSize() <= 0) continue;
        QVariant base = w->property("textStyleBasePx");
        if (!base.isValid()) {
            base = std::round(w->font().pixelSize() / previous);
            w->setProperty("textStyleBasePx", base);
        }
        QFont f = w->font();
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(base.toDouble() * scale))));
        // The style sheet keeps the font a widget had when polished and puts it back on the
        // next re-polish: the kept one changes too.
        if (w->property("_q_styleSheetWidgetFont").isValid())
            w->setProperty("_q_styleSheetWidgetFont", QVariant::fromValue(f));
        w->setFont(f);
    }
}
