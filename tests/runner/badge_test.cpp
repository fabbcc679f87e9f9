/*
 * Samples single points of the images and texts drawn for unread counts and for the tray, then
 * checks that a live TrayIcon follows the application palette. The drawing functions are called
 * directly, without a tray. The palette belongs to the whole process, so the test that changes it
 * restores it at the end.
 */
#include "runner/tray/unread_badge.h"

#include "runner/tray/tray_icon.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

namespace {

TEST(UnreadBadge, TextShowsTheCountUpTo99)
{
    EXPECT_EQ(unreadBadgeText(1), "1");
    EXPECT_EQ(unreadBadgeText(99), "99");
    // 99 and 100 pin both sides of the limit.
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

TEST(TrayImage, APaleIconForADarkPanelAndTheBlueOneForALightPanel)
{
    // Left of the letter, inside the rounded square.
    EXPECT_EQ(drawTrayImage(false).pixelColor(8, 32), QColor(0x2F, 0x6F, 0xEB));
    const QColor pale = drawTrayImage(true).pixelColor(8, 32);
    EXPECT_GT(pale.lightness(), 200);
    EXPECT_EQ(pale.alpha(), 255);
}

TEST(TrayImage, TheTrayIconFollowsTheApplicationPalette)
{
    const QPalette original = QApplication::palette();
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));

    QApplication::setPalette(light);
    // Built under the light palette, so the later answers can only come from following palette
    // changes.
    TrayIcon tray(nullptr);
    EXPECT_FALSE(tray.drawnForDarkPanel());
    QApplication::setPalette(dark);
    EXPECT_TRUE(tray.drawnForDarkPanel());
    QApplication::setPalette(light);
    EXPECT_FALSE(tray.drawnForDarkPanel());
    QApplication::setPalette(original);
}

} // namespace
