#pragma once
// The conversation list's lookups of one-to-one conversations, tied to the agent and profile
// repositories of the signed-in user's REST client.

#include "platform/state/state.h"

ProviderOverride directChatServicesBinding();
