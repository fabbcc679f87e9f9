/*
 * Sets the starting values: no conversation open, application in front.
 */
#include "app/core/providers/preferences/active_chat_provider.h"

const StateProvider<std::optional<QString>> activeChatProvider{"activeChat", std::nullopt};
const StateProvider<bool> appInForegroundProvider{"appInForeground", true};
