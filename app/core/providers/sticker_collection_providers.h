#pragma once
// The sticker collection and its sort mode over the app's preference store.

#include "app/core/stickers/collected_sticker_store.h"

extern const NotifierProvider<CollectedStickerStore> collectedStickerMarksProvider;
extern const NotifierProvider<StickerSortModeStore> stickerSortModeProvider;
