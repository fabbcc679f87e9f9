#pragma once
// The log of one local agent's connection, shared by its parts.

#include "platform/log/logger.h"

inline constexpr Logger kConnectionLog("local_agents.connection");
