#pragma once
// The user's chat colour scheme ("chat_color_scheme"): the default scheme (the palette's own
// chat colours), a preset, or custom seeds. Stored as {"v": 2, "id": ..., "seeds": [...]}
// (seeds only for "custom"); the default scheme is the absence of the key.

#include "app/core/providers/preferences/chat_scheme_seeds.h"
#include "platform/async/task.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/state.h"

#include <QString>

#include <optional>

class ChatColorScheme {
public:
    static constexpr const char* kDefaultId = "default";
    static constexpr const char* kCustomId = "custom";

    // The "default" scheme: no seeds, no roles.
    ChatColorScheme() : id_(QString::fromLatin1(kDefaultId)) {}

    // Both role sets are computed now (light, then dark); none without a deriver.
    static ChatColorScheme derive(QString id, ChatSchemeSeeds seeds, const ChatSchemeRolesFor& rolesFor);

    const QString& id() const { return id_; }
    const std::optional<ChatSchemeSeeds>& seeds() const { return seeds_; }
    const std::optional<ChatSchemeRoles>& lightRoles() const { return lightRoles_; }
    const std::optional<ChatSchemeRoles>& darkRoles() const { return darkRoles_; }

    Json toJson() const;
    // The default scheme for anything unusable.
    static ChatColorScheme fromJson(const Json& stored, const ChatSchemeRolesFor& rolesFor);

    // Id and seeds; the roles follow from them.
    bool operator==(const ChatColorScheme& other) const { return id_ == other.id_ && seeds_ == other.seeds_; }

private:
    QString id_;
    std::optional<ChatSchemeSeeds> seeds_;
    std::optional<ChatSchemeRoles> lightRoles_;
    std::optional<ChatSchemeRoles> darkRoles_;
};

// The role deriver of the theme's colour model; without one, schemes carry no roles.
extern const Provider<ChatSchemeRolesFor> chatSchemeRolesProvider;

class ChatColorSchemeNotifier : public StateNotifier<ChatColorScheme> {
public:
    static constexpr const char* kKey = "chat_color_scheme";

    ChatColorSchemeNotifier(std::shared_ptr<PreferenceStore> store, ChatColorScheme initial = {},
                            ChatSchemeRolesFor rolesFor = {})
        : StateNotifier(std::move(initial)), store_(std::move(store)), rolesFor_(std::move(rolesFor))
    {
    }

    static Task<ChatColorScheme> readInitial(std::shared_ptr<PreferenceStore> store, ChatSchemeRolesFor rolesFor);
    static ChatColorScheme fromStored(const std::optional<QString>& text, const ChatSchemeRolesFor& rolesFor);

    // "default", or a preset with seeds; an unknown id changes and writes nothing.
    Task<void> setPreset(QString id);
    Task<void> setCustomSeeds(ChatSchemeSeeds seeds);

private:
    // Notifies only for a different scheme, but always writes.
    void apply(ChatColorScheme scheme);

    std::shared_ptr<PreferenceStore> store_;
    ChatSchemeRolesFor rolesFor_;
};

extern const NotifierProvider<ChatColorSchemeNotifier> chatColorSchemeProvider;
