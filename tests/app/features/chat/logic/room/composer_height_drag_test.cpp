/*
 * Drags a composer height through lists of pointer deltas and checks what is left at the end: a
 * number to store, or no value for automatic.
 */
#include "app/features/chat/logic/room/composer_height_drag.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ComposerHeightDragTest, HeightsFollowTheDragWithTheAutomaticThresholds)
{
    struct Case {
        const char* what;
        std::optional<double> stored;
        std::optional<double> measured;
        std::vector<double> deltas;
        std::optional<double> expected;
    };
    // Positive deltas shrink the height, and a stored height wins over a measured one. Without a
    // stored height, ending below 64 gives automatic; with one the limit is 48, so 70 - 23 = 47
    // resets while 70 - 22 = 48 stays.
    const std::vector<Case> cases = {
        {"down from an automatic 80 to 60 keeps automatic", std::nullopt, 80, {10, 10}, std::nullopt},
        {"up from an automatic 80 by 20 gives 100", std::nullopt, 80, {-5, -15}, 100},
        {"from automatic, 64 itself leaves it", std::nullopt, 80, {16}, 64},
        {"a stored 70 dragged to 50 stays set (the store clamps)", 70, 120, {20}, 50},
        {"a stored height below 48 resets", 70, std::nullopt, {23}, std::nullopt},
        {"48 itself is kept", 70, std::nullopt, {22}, 48},
        {"up beyond 300 is passed on for clamping", 200, std::nullopt, {-150}, 350},
        {"nothing measured starts at 64", std::nullopt, std::nullopt, {-10}, 74},
    };
    for (const Case& c : cases) {
        ComposerHeightDrag drag = ComposerHeightDrag::start(c.stored, c.measured);
        for (double d : c.deltas) drag.move(d);
        EXPECT_EQ(drag.height(), c.expected) << c.what;
    }
}

} // namespace
