#pragma once
// Binds the chat room's permission-card place to the pending permission cards.

#include "platform/state/state.h"

ProviderOverride pendingPermissionCardsBinding();
