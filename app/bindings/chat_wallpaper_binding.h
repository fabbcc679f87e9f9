#pragma once
// The wallpaper store of the running application: its entries and folder read before the first
// screen, and one orphan collection of unused picture files 10 s after start-up.
//
//   overrides.push_back(chatWallpaperBinding(prefs));
//   startWallpaperOrphanCollection(*rootScope);

#include "platform/state/state.h"

#include <memory>

class PreferenceStore;

ProviderOverride chatWallpaperBinding(std::shared_ptr<PreferenceStore> prefs);
void startWallpaperOrphanCollection(ProviderContainer& scope);
