#include "runner/tray/unread_badge.h"

#include <gtest/gtest.h>

namespace {

TEST(UnreadBadge, TextShowsTheCountUpTo99)
{
    EXPECT_EQ(unreadBadgeText(1), "1");
    EXPECT_EQ(unreadBadgeText(99), "99");
    EXPECT_EQ(unreadBadgeText(100), "99+");
    EXPECT_EQ(unreadBadgeText(12345), "99+");
}

TEST(UnreadBadge, IsARedDiscOnATransparentSquare)
{
    const QImage badge = drawUnreadBadge(3);
    EXPECT_EQ(badge.size(), QSize(32, 32));
    EXPECT_EQ(badge.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(badge.pixelColor(31, 31).alpha(), 0);
    EXPECT_EQ(badge.pixelColor(4, 15), QColor(0xE0, 0x3B, 0x2E));
}

} // namespace
