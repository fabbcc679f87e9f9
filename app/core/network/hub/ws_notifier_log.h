#pragma once
// The hub's one log tag, shared by the files the hub is split into.

#include "platform/log/logger.h"

namespace wsnotifier {
inline constexpr Logger logger{"ws.notifier"};
} // namespace wsnotifier
