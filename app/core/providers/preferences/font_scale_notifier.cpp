/*
 * Reads the stored font scale and moves it to the nearest offered step, with 1.0 when there is
 * nothing usable.
 */
#include "app/core/providers/preferences/font_scale_notifier.h"

#include "app/core/providers/platform_providers.h"

#include <cmath>

double FontScaleNotifier::snap(double stored)
{
    // NaN or an infinity would fail each comparison below and come out as the first step, 0.85.
    if (!std::isfinite(stored)) return 1.0;
    double best = kSteps[0];
    double bestDistance = std::abs(stored - best);
    for (double step : kSteps) {
        const double distance = std::abs(stored - step);
        // The strict comparison keeps the earlier step on a tie, which is the smaller one because
        // kSteps ascends. 1.16 gives 1.2, and 3.0 also ends at 1.2.
        if (distance < bestDistance) {
            best = step;
            bestDistance = distance;
        }
    }
    return best;
}

Task<double> FontScaleNotifier::readInitial(std::shared_ptr<PreferenceStore> store)
{
    auto stored = prefs_read::lenient<double>([&] { return store->getDouble(kKey); });
    if (!stored) {
        // A whole number is still a number.
        if (auto whole = prefs_read::lenient<int64_t>([&] { return store->getInt(kKey); }))
            stored = static_cast<double>(*whole);
    }
    co_return stored ? snap(*stored) : 1.0;
}

const NotifierProvider<FontScaleNotifier> fontScaleProvider{
    "fontScale", [](Ref& ref) { return std::make_shared<FontScaleNotifier>(ref.read(preferenceStoreProvider)); }};
