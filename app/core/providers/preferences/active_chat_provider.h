#pragma once
// The id of the conversation open on screen, or none; set and cleared by the screens that
// open conversations.

#include "platform/state/state.h"

#include <QString>

#include <optional>

extern const StateProvider<std::optional<QString>> activeChatProvider;
// Whether the application is in the foreground: set by the root widget as the application's
// state changes; a started program counts as in front until told otherwise.
extern const StateProvider<bool> appInForegroundProvider;
