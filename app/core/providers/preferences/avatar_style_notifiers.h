#pragma once
// The two avatar switches: monograms in the minimal style ("dark_minimal_avatars") and no
// avatars in direct chats ("hide_direct_chat_avatars"). Both read false when missing.

#include "app/core/providers/preferences/preference_notifier.h"
#include "platform/state/state.h"

// A boolean under one key.
class BoolPreferenceNotifier : public PreferenceNotifier<bool> {
public:
    Task<void> setEnabled(bool enabled);

protected:
    BoolPreferenceNotifier(std::shared_ptr<PreferenceStore> store, const char* key, bool initial)
        : PreferenceNotifier(std::move(store), initial), key_(key)
    {
    }
    // The stored value, or `missing` when absent or not a boolean.
    static bool readBool(const PreferenceStore& store, const char* key, bool missing);

private:
    const char* key_;
};

class MinimalAvatarNotifier : public BoolPreferenceNotifier {
public:
    static constexpr const char* kKey = "dark_minimal_avatars";
    explicit MinimalAvatarNotifier(std::shared_ptr<PreferenceStore> store, bool initial = false)
        : BoolPreferenceNotifier(std::move(store), kKey, initial)
    {
    }
    static Task<bool> readInitial(std::shared_ptr<PreferenceStore> store);
};

class HideDirectAvatarsNotifier : public BoolPreferenceNotifier {
public:
    static constexpr const char* kKey = "hide_direct_chat_avatars";
    explicit HideDirectAvatarsNotifier(std::shared_ptr<PreferenceStore> store, bool initial = false)
        : BoolPreferenceNotifier(std::move(store), kKey, initial)
    {
    }
    static Task<bool> readInitial(std::shared_ptr<PreferenceStore> store);
};

extern const NotifierProvider<MinimalAvatarNotifier> minimalAvatarProvider;
extern const NotifierProvider<HideDirectAvatarsNotifier> hideDirectAvatarsProvider;
