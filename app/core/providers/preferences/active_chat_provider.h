#pragma once
// The id of the conversation open on screen, or none; set and cleared by the screens that
// open conversations.

#include "platform/state/state.h"

#include <QString>

#include <optional>

extern const StateProvider<std::optional<QString>> activeChatProvider;
