/*
 * Works out the composer's height from the start height and the total drag, so a drag can cross a
 * threshold and come back.
 */
#include "app/features/chat/logic/room/composer_height_drag.h"

ComposerHeightDrag ComposerHeightDrag::start(std::optional<double> stored, std::optional<double> measured)
{
    ComposerHeightDrag drag;
    drag.fromAutomatic_ = !stored.has_value();
    drag.startHeight_ = stored ? *stored : measured && *measured > 0 ? *measured : kFallbackStart;
    return drag;
}

std::optional<double> ComposerHeightDrag::height() const
{
    const double h = startHeight_ - summed_;
    // Starting automatic at 40, a total of -20 gives 60 and stays automatic; -24 gives 64, which
    // is returned.
    if (h < kResetBelow || (fromAutomatic_ && h < kLeaveAutomaticAt)) return std::nullopt;
    return h;
}
