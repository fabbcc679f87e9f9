#pragma once
// The user's font scale ("app_font_scale"), snapped to the offered steps. Nothing in the app
// writes it; the root widget reads it.

#include "app/core/providers/preferences/preference_notifier.h"
#include "platform/state/state.h"

class FontScaleNotifier : public PreferenceNotifier<double> {
public:
    static constexpr const char* kKey = "app_font_scale";
    static constexpr double kSteps[] = {0.85, 0.925, 1.0, 1.1, 1.2};

    explicit FontScaleNotifier(std::shared_ptr<PreferenceStore> store, double initial = 1.0)
        : PreferenceNotifier(std::move(store), initial)
    {
    }

    static Task<double> readInitial(std::shared_ptr<PreferenceStore> store);
    // The nearest step; a tie goes to the smaller one.
    static double snap(double stored);
};

extern const NotifierProvider<FontScaleNotifier> fontScaleProvider;
