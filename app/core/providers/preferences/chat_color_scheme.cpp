/*
 * Turns a scheme id and its seeds into a full scheme and moves it between memory and the
 * preference store. Stored text goes through JSON to derive(); a chosen preset or custom scheme
 * also goes through derive(), then apply() sets the state and writes the store. Role colours are
 * not persisted, so they are worked out again from the seeds on each load. Stored data that cannot
 * be used ends as the default scheme.
 */
#include "app/core/providers/preferences/chat_color_scheme.h"

#include "app/core/providers/platform_providers.h"

ChatColorScheme ChatColorScheme::derive(QString id, ChatSchemeSeeds seeds, const ChatSchemeRolesFor& rolesFor)
{
    ChatColorScheme scheme;
    scheme.id_ = std::move(id);
    scheme.seeds_ = seeds;
    // Calling an empty std::function would throw, so without a deriver both role sets stay absent
    // while the id and seeds are still kept.
    if (rolesFor) {
        scheme.lightRoles_ = rolesFor(seeds, false);
        scheme.darkRoles_ = rolesFor(seeds, true);
    }
    return scheme;
}

Json ChatColorScheme::toJson() const
{
    Json j = Json::object();
    j["v"] = 2;
    j["id"] = json::toStd(id_);
    // A preset writes its id alone, as in {"v": 2, "id": "oat"}; fromJson() takes its seeds from
    // the preset table again.
    if (id_ == QLatin1String(kCustomId) && seeds_) j["seeds"] = seeds_->toJson();
    return j;
}

ChatColorScheme ChatColorScheme::fromJson(const Json& stored, const ChatSchemeRolesFor& rolesFor)
{
    if (!stored.is_object()) return {};
    auto idIt = stored.find("id");
    if (idIt == stored.end() || !idIt->is_string()) return {};
    const QString id = json::toQString(idIt->get<std::string>());
    if (id == QLatin1String(kDefaultId)) return {};
    if (id == QLatin1String(kCustomId)) {
        auto seedsIt = stored.find("seeds");
        if (seedsIt == stored.end() || !seedsIt->is_array()) return {};
        // Bad seeds show up in two ways: a non-numeric entry throws, while a short list or a step
        // out of range gives none. Both must end as the default scheme.
        try {
            const auto seeds = ChatSchemeSeeds::fromJson(*seedsIt);
            if (!seeds) return {};
            return derive(id, *seeds, rolesFor);
        } catch (const json::JsonTypeError&) {
            return {};
        }
    }
    // A preset keeps its own seeds, whatever was stored beside its id.
    const auto preset = chatSchemePresetById(id);
    if (!preset || !preset->seeds) return {};
    return derive(id, *preset->seeds, rolesFor);
}

const Provider<ChatSchemeRolesFor> chatSchemeRolesProvider{"chatSchemeRoles",
                                                           [](Ref&) { return ChatSchemeRolesFor{}; }};

ChatColorScheme ChatColorSchemeNotifier::fromStored(const std::optional<QString>& text,
                                                    const ChatSchemeRolesFor& rolesFor)
{
    if (!text || text->isEmpty()) return {};
    try {
        return ChatColorScheme::fromJson(Json::parse(json::toStd(*text)), rolesFor);
    } catch (const std::exception&) {
        return {};
    }
}

Task<ChatColorScheme> ChatColorSchemeNotifier::readInitial(std::shared_ptr<PreferenceStore> store,
                                                           ChatSchemeRolesFor rolesFor)
{
    std::optional<QString> text;
    try {
        // A failed read leaves the text unset, which fromStored() treats just like an absent key.
        text = store->getString(kKey);
    } catch (const PreferenceStoreError&) {
    }
    co_return fromStored(text, rolesFor);
}

Task<void> ChatColorSchemeNotifier::setPreset(QString id)
{
    if (id == QLatin1String(ChatColorScheme::kDefaultId)) {
        apply(ChatColorScheme{});
        co_return;
    }
    const auto preset = chatSchemePresetById(id);
    // "custom" is not in the preset table, so passing it here changes nothing; custom schemes come
    // in through setCustomSeeds().
    if (!preset || !preset->seeds) co_return;
    apply(ChatColorScheme::derive(id, *preset->seeds, rolesFor_));
}

Task<void> ChatColorSchemeNotifier::setCustomSeeds(ChatSchemeSeeds seeds)
{
    apply(ChatColorScheme::derive(QString::fromLatin1(ChatColorScheme::kCustomId), seeds, rolesFor_));
    co_return;
}

void ChatColorSchemeNotifier::apply(ChatColorScheme scheme)
{
    // The seeds flag and the text must be taken before the scheme is moved into the state below.
    const bool hasSeeds = scheme.seeds().has_value();
    const std::string text = scheme.toJson().dump();
    setState(std::move(scheme));
    // No seeds means the default scheme, which is recorded by having no key at all.
    if (!hasSeeds) {
        store_->remove(kKey);
    } else {
        store_->setString(kKey, json::toQString(text));
    }
}

const NotifierProvider<ChatColorSchemeNotifier> chatColorSchemeProvider{
    "chatColorScheme", [](Ref& ref) {
        return std::make_shared<ChatColorSchemeNotifier>(ref.read(preferenceStoreProvider), ChatColorScheme{},
                                                         ref.read(chatSchemeRolesProvider));
    }};
