/*
 * Converts scheme seeds to and from a flat JSON array and holds the fixed table of presets, which
 * is searched by id.
 */
#include "app/core/providers/preferences/chat_scheme_seeds.h"

#include <cmath>

Json ChatSchemeSeeds::toJson() const
{
    return Json::array({step, canvasHue, canvasChroma, incomingHue, incomingChroma, outgoingHue, outgoingChroma});
}

std::optional<ChatSchemeSeeds> ChatSchemeSeeds::fromJson(const Json& list)
{
    if (!list.is_array()) return std::nullopt;
    // Types are checked over the whole list before its length, so a short list with a text entry
    // throws instead of giving none. Entries after the seventh must be numbers too, but are
    // otherwise ignored.
    for (const Json& v : list)
        if (!v.is_number()) throw json::JsonTypeError("seeds", "number", v.type_name());
    if (list.size() < 7) return std::nullopt;
    // A fractional step is cut towards zero: 2.9 becomes 2 and passes, 3.0 is refused. The range
    // is checked while the value is still a double, since converting one that does not fit an int
    // is undefined.
    const double step = std::trunc(list[0].get<double>());
    if (step < 0 || step > 2) return std::nullopt;
    return ChatSchemeSeeds{static_cast<int>(step),  list[1].get<double>(), list[2].get<double>(),
                           list[3].get<double>(),   list[4].get<double>(), list[5].get<double>(),
                           list[6].get<double>()};
}

const QList<ChatSchemePreset>& chatSchemePresets()
{
    static const QList<ChatSchemePreset> presets{
        {QStringLiteral("default"), std::nullopt},
        {QStringLiteral("oat"), ChatSchemeSeeds{0, 70, 5, 70, 4, 70, 22}},
        {QStringLiteral("terracotta"), ChatSchemeSeeds{2, 30, 10, 30, 6, 30, 44}},
        {QStringLiteral("bamboo"), ChatSchemeSeeds{0, 0, 0, 0, 0, 140, 64}},
        {QStringLiteral("azure"), ChatSchemeSeeds{1, 210, 6, 210, 4, 250, 44}},
        {QStringLiteral("lotus"), ChatSchemeSeeds{1, 320, 7, 320, 5, 320, 40}},
        {QStringLiteral("ink"), ChatSchemeSeeds{2, 0, 0, 0, 0, 0, 0}},
    };
    return presets;
}

std::optional<ChatSchemePreset> chatSchemePresetById(const QString& id)
{
    // The match is case-sensitive. "default" is found but has no seeds, so callers must check the
    // seeds as well as the result.
    for (const ChatSchemePreset& p : chatSchemePresets())
        if (p.id == id) return p;
    return std::nullopt;
}
