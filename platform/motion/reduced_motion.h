#pragma once
// Whether the desktop asks for reduced motion: the inverse of its animation setting, read once
// from the settings portal over the session bus. Off when no portal answers.
//
//   co_await loadReducedMotion(QDBusConnection::sessionBus());
//   if (!reducedMotion()) startSqueeze();

#include "platform/async/task.h"

#include <QDBusConnection>

#include <optional>

bool reducedMotion();
void setReducedMotion(bool reduced);

// The desktop's "enable-animations" value, none when nothing answers on the bus.
Task<std::optional<bool>> readDesktopAnimationsEnabled(QDBusConnection bus);
// Reads the setting and stores its answer (reduced motion off when none).
Task<void> loadReducedMotion(QDBusConnection bus);
