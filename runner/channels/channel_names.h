#pragma once
// Names of the native channels the runner serves.

#include <QString>

namespace RunnerChannels {
inline const QString window = QStringLiteral("com.brightmoor.halvorn/window");
inline const QString tray = QStringLiteral("com.brightmoor.halvorn/tray");
inline const QString clipboard = QStringLiteral("com.brightmoor.halvorn/clipboard");
inline const QString childReaper = QStringLiteral("com.brightmoor.halvorn/childreaper");
// The application-links channel: links handed over by later starts reach the app here.
inline const QString appLinks = QStringLiteral("app_links/messages");
} // namespace RunnerChannels
