/*
 * Checks how taps on shell tabs pair up into double-tap requests, using a table of tap sequences
 * on virtual time. The notifier counts requests per tab path, and the test compares the final
 * counts. The pair limit of 320 ms is inclusive, and a completed pair is used up, so a third quick
 * tap starts over.
 */
#include "app/core/providers/tab_double_tap_provider.h"

#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>

namespace {

// Taps on shell tabs, each after a pause; how many requests each tab ends with.
TEST(TabDoubleTapTest, ASecondTapOnTheSameTabWithin320MsIsOneRequest)
{
    struct Tap {
        const char* path;
        int64_t afterMs;
    };
    struct Case {
        const char* what;
        std::vector<Tap> taps;
        int moments;
        int chat;
    };
    const std::vector<Case> cases = {
        {"one tap", {{"/moments", 0}}, 0, 0},
        {"two taps 100 ms apart", {{"/moments", 0}, {"/moments", 100}}, 1, 0},
        {"two taps exactly 320 ms apart", {{"/moments", 0}, {"/moments", 320}}, 1, 0},
        {"two taps 321 ms apart", {{"/moments", 0}, {"/moments", 321}}, 0, 0},
        {"another tab in between", {{"/moments", 0}, {"/chat", 50}, {"/moments", 50}}, 0, 0},
        {"three quick taps are one pair and a first tap", {{"/moments", 0}, {"/moments", 50}, {"/moments", 50}}, 1, 0},
        {"four quick taps are two pairs", {{"/chat", 0}, {"/chat", 50}, {"/chat", 50}, {"/chat", 50}}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new clock and notifier per case, so a last tap cannot pair with the first tap of the
        // next case.
        VirtualClock clock;
        ScopedClock useClock(clock);
        TabDoubleTapNotifier taps;
        for (const Tap& tap : c.taps) {
            // The pause counts from the previous tap, not from the start: pauses of 0, 50 and 50
            // put taps at 0, 50 and 100 ms.
            clock.advance(tap.afterMs);
            taps.tapped(QString::fromLatin1(tap.path));
        }
        EXPECT_EQ(taps.state().value("/moments"), c.moments);
        EXPECT_EQ(taps.state().value("/chat"), c.chat);
    }
}

} // namespace
