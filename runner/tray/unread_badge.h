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

// The tray icon's image: the application icon with the badge in its lower right corner, or
// the plain icon for a count of 0.
QIcon trayIconWithBadge(int count);
