/*
 * Builds the sticker mark and sort mode notifiers over one preference store, which is read once at
 * creation and not watched for replacement.
 */
#include "app/core/providers/sticker_collection_providers.h"

#include "app/core/providers/platform_providers.h"

const NotifierProvider<CollectedStickerStore> collectedStickerMarksProvider{
    "collectedStickerMarks",
    [](Ref& ref) { return std::make_shared<CollectedStickerStore>(ref.read(preferenceStoreProvider)); }};

const NotifierProvider<StickerSortModeStore> stickerSortModeProvider{
    "stickerSortMode", [](Ref& ref) { return std::make_shared<StickerSortModeStore>(ref.read(preferenceStoreProvider)); }};
