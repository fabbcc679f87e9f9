#pragma once
// Dragging the bar above the composer: up makes it taller. A drag that starts at the
// automatic height keeps it until the composer would be at least 64 tall; below 48 any drag
// returns to the automatic height.
//
//   ComposerHeightDrag drag = ComposerHeightDrag::start(stored, measured);
//   drag.move(dy);   // then set drag.height() or reset when it is none

#include <optional>

class ComposerHeightDrag {
public:
    static constexpr double kResetBelow = 48;
    static constexpr double kLeaveAutomaticAt = 64;
    static constexpr double kFallbackStart = 64;

    // stored: the remembered height (none: automatic); measured: the composer's height now.
    static ComposerHeightDrag start(std::optional<double> stored, std::optional<double> measured);
    // Adds a vertical drag delta (positive: down).
    void move(double dy) { summed_ += dy; }
    // The height to store, or none for the automatic height.
    std::optional<double> height() const;

private:
    double startHeight_ = kFallbackStart;
    bool fromAutomatic_ = true;
    double summed_ = 0;
};
