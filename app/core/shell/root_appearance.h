#pragma once
// The root widget's look: the theme (the mode's brightness with the chat colour scheme), its
// crossfade and the title bar's dark flag, and the text scale above every page (the user's
// font scale times the screen's density). The root calls it when a preference, the desktop's
// colour scheme or the screen changes.
//
//   RootAppearance look(scope, root, [&](const AppTheme& t) { setTheme(t); }, systemBrightness);
//   look.applyTextScale();
//   look.applyTheme();

#include "app/core/theme/app_theme.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class ProviderContainer;

// Where the root asks for the platform's own brightness (the desktop's colour scheme).
using SystemBrightness = std::function<Brightness()>;

class RootAppearance {
public:
    static constexpr int kThemeCrossfadeMs = 200;

    RootAppearance(ProviderContainer& scope, QWidget& root, std::function<void(const AppTheme&)> setTheme,
                   SystemBrightness systemBrightness);

    void applyTheme();
    void applyTextScale();
    // The overlay of the last theme switch, while it fades.
    QWidget* crossfade() const { return crossfade_; }

    static double textScaleFor(double userScale, double devicePixelRatio);

private:
    void startCrossfade();

    ProviderContainer& scope_;
    QWidget& root_;
    std::function<void(const AppTheme&)> setTheme_;
    SystemBrightness systemBrightness_;
    double styledTextScale_ = 1.0;
    std::shared_ptr<const AppTheme> appliedTheme_; // held: a derived theme outlives the memo's turn
    QPointer<QWidget> crossfade_;
};
