/*
 * Ties each avatar switch to one boolean in the preference store. A change goes through the
 * inherited apply together with the write for its key, and each readInitial reads that same key.
 */
#include "app/core/providers/preferences/avatar_style_notifiers.h"

#include "app/core/providers/platform_providers.h"

Task<void> BoolPreferenceNotifier::setEnabled(bool enabled)
{
    apply(enabled, [this, enabled](PreferenceStore& s) { s.setBool(key_, enabled); });
    co_return;
}

bool BoolPreferenceNotifier::readBool(const PreferenceStore& store, const char* key, bool missing)
{
    return prefs_read::lenient<bool>([&] { return store.getBool(key); }).value_or(missing);
}

// The coroutine owns its store pointer, so the store outlives the read.
Task<bool> MinimalAvatarNotifier::readInitial(std::shared_ptr<PreferenceStore> store)
{
    co_return readBool(*store, kKey, false);
}

Task<bool> HideDirectAvatarsNotifier::readInitial(std::shared_ptr<PreferenceStore> store)
{
    co_return readBool(*store, kKey, false);
}

// Created here, the switch starts at false; readInitial is not called.
const NotifierProvider<MinimalAvatarNotifier> minimalAvatarProvider{
    "minimalAvatar", [](Ref& ref) { return std::make_shared<MinimalAvatarNotifier>(ref.read(preferenceStoreProvider)); }};

const NotifierProvider<HideDirectAvatarsNotifier> hideDirectAvatarsProvider{
    "hideDirectAvatars",
    [](Ref& ref) { return std::make_shared<HideDirectAvatarsNotifier>(ref.read(preferenceStoreProvider)); }};
