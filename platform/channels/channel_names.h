#pragma once
// Names of the native channels between Halvorn and the app library; both sides include this
// one list so that a name cannot drift between them.

#include <QString>

namespace ChannelNames {
// Served by the runner.
inline const QString window = QStringLiteral("com.brightmoor.halvorn/window");
inline const QString imageViewer = QStringLiteral("com.brightmoor.halvorn/imageviewer");
inline const QString zandel = QStringLiteral("com.brightmoor.halvorn/zandel");
inline const QString miniBrowser = QStringLiteral("com.brightmoor.halvorn/minibrowser");
inline const QString tray = QStringLiteral("com.brightmoor.halvorn/tray");
inline const QString clipboard = QStringLiteral("com.brightmoor.halvorn/clipboard");
inline const QString childReaper = QStringLiteral("com.brightmoor.halvorn/childreaper");
inline const QString screenshot = QStringLiteral("com.brightmoor.halvorn/screenshot");
// "relaunch": after an installed update, quit and start the new version.
inline const QString update = QStringLiteral("com.brightmoor.halvorn/update");
// Called by the app, served by nobody in this runner.
inline const QString recorder = QStringLiteral("com.brightmoor.halvorn/recorder");
// Served by the app only.
inline const QString back = QStringLiteral("com.brightmoor.halvorn/back");
// The application-links channel (outside the product's own set): links handed over by later
// starts reach the app as "onLink" with {"url": link}.
inline const QString appLinks = QStringLiteral("app_links/messages");
inline const QString appLinksOnLink = QStringLiteral("onLink");
} // namespace ChannelNames
