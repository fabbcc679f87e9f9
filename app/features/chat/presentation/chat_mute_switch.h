#pragma once
// The mute switch row bound to the signed-in user's conversation list.

#include "app/core/widgets/shared/mute_switch_tile.h"

class ProviderContainer;

MuteSwitchSource chatListMuteSource(ProviderContainer& scope);
