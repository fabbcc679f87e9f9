#pragma once
// Groups' avatars from the chat list's picture address and the group avatar cache's composite.

#include "platform/state/state.h"

ProviderOverride groupAvatarSourcesBinding();
