#pragma once
// The conversation notifier's one log tag, shared by the files the notifier is split into.

#include "platform/log/logger.h"

namespace messagenotifier {
inline constexpr Logger logger{"chat"};
} // namespace messagenotifier
