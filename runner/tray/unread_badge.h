#pragma once
// The unread badge: a red disc with the count in white, "99+" from 100 on.

#include <QIcon>
#include <QImage>
#include <QString>

// "1" … "99", then "99+".
QString unreadBadgeText(int count);

// 32 x 32 pixels, transparent outside the disc; `count` above 0.
QImage drawUnreadBadge(int count);

// The application icon, drawn; no image file to load on the way to the first window.
QIcon drawAppIcon();

// The tray's icon, 64 x 64: the application icon for a light panel, a pale variant for a dark one.
QImage drawTrayImage(bool darkPanel);

// The tray icon's image with the badge in its lower right corner, or without one for a count
// of 0.
QIcon trayIconWithBadge(int count, bool darkPanel = false);
