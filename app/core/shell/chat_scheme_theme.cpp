/*
 * Turns the hue and chroma seeds of a chat colour scheme into colours and lays such colours over a
 * base theme. chatSchemeRolesFor takes a tone from role, step and brightness, caps the chroma and
 * converts the result through HCT. themeWithChatScheme picks a scheme's roles for the base's
 * brightness, has paletteWithChatRoles put them into a copy of the palette, and keeps the derived
 * theme in a static memo. chatSchemeApplySwatch works at the other end, writing a picked swatch
 * into the seeds.
 */
#include "app/core/shell/chat_scheme_theme.h"

#include "app/core/theme/hct.h"

#include <algorithm>

#include <memory>
#include <vector>

namespace {

// The base is matched by address and the scheme by value, so a base theme has to stay alive and
// unchanged for as long as its entry is kept.
struct SchemeThemeMemoEntry {
    const AppTheme* base;
    ChatColorScheme scheme;
    std::shared_ptr<const AppTheme> derived;
};

std::vector<SchemeThemeMemoEntry>& schemeThemeMemo()
{
    static std::vector<SchemeThemeMemoEntry> memo;
    return memo;
}

} // namespace

AppPalette paletteWithChatRoles(const AppPalette& p, const ChatSchemeRoles& roles)
{
    // Roles without an accent keep the base palette's own.
    const QRgb accent = roles.accent ? roles.accent->rgba() : p.rgba(PaletteRole::chatAccent);
    return p.copyWith({{PaletteRole::chatCanvas, roles.canvas.rgba()},
                       {PaletteRole::chatCanvasAlt, roles.canvasVariant.rgba()},
                       {PaletteRole::bubbleIncoming, roles.incoming.rgba()},
                       {PaletteRole::bubbleOutgoing, roles.outgoing.rgba()},
                       {PaletteRole::chatAccent, accent},
                       {PaletteRole::bubbleOutgoingBorder, p.rgba(PaletteRole::hairline)},
                       {PaletteRole::bubbleIncomingBorder, p.rgba(PaletteRole::hairline)}});
}

std::shared_ptr<const AppTheme> themeWithChatScheme(const AppTheme& base, const ChatColorScheme& scheme)
{
    // This pointer owns nothing: it aliases base with an empty owner, so the caller must keep base
    // alive while using it.
    const std::shared_ptr<const AppTheme> itself(std::shared_ptr<const AppTheme>(), &base);
    if (!scheme.seeds()) return itself;
    const std::optional<ChatSchemeRoles>& roles =
        base.brightness() == Brightness::dark ? scheme.darkRoles() : scheme.lightRoles();
    if (!roles) return itself;
    std::vector<SchemeThemeMemoEntry>& memo = schemeThemeMemo();
    // The memo holds entries of one scheme at a time, one for each base, so light and dark themes
    // of that scheme can sit side by side and the search stays short.
    for (const SchemeThemeMemoEntry& entry : memo) {
        if (entry.base == &base && entry.scheme == scheme) return entry.derived;
    }
    // Entries of an earlier scheme go; whoever still shows one holds it.
    std::erase_if(memo, [&](const SchemeThemeMemoEntry& e) { return !(e.scheme == scheme); });
    memo.push_back({&base, scheme, std::make_shared<const AppTheme>(base, paletteWithChatRoles(base.palette(), *roles))});
    return memo.back().derived;
}

// Tone comes first here but last in hctToArgb. They are plain doubles, so swapped arguments would
// still compile.
QColor chatSchemeRoleColor(double tone, double hue, double chroma, double maxChroma)
{
    return QColor::fromRgb(hctToArgb(hue, std::min(chroma, maxChroma), tone));
}

// The outgoing cap depends on brightness: a seed chroma of 56 is cut to 40 in dark and stays 56 in
// light.
double chatSchemeChromaCap(ChatSchemeRole role, bool dark)
{
    switch (role) {
    case ChatSchemeRole::canvas:
        return 12;
    case ChatSchemeRole::incoming:
        return 14;
    case ChatSchemeRole::outgoing:
        return dark ? 40 : 64;
    }
    return 12;
}

// The third number of a canvas swatch is its step; bubble swatches have none. The lists are
// static, so the returned reference stays valid.
const QList<ChatSchemeSwatch>& chatSchemeSwatches(ChatSchemeRole role)
{
    static const QList<ChatSchemeSwatch> canvas{{0, 0, 0},   {0, 0, 1},   {0, 0, 2},   {45, 7, 1}, {120, 7, 1},
                                                {175, 8, 1}, {235, 8, 1}, {275, 8, 1}, {355, 6, 1}};
    static const QList<ChatSchemeSwatch> incoming{{0, 0},     {55, 8},    {40, 12},  {110, 10}, {160, 10},
                                                  {225, 10},  {270, 10},  {300, 8},  {350, 8}};
    static const QList<ChatSchemeSwatch> outgoing{{0, 0},    {35, 56},  {65, 48},  {130, 40}, {265, 48},
                                                  {355, 48}, {10, 20},  {235, 24}, {300, 22}};
    switch (role) {
    case ChatSchemeRole::canvas:
        return canvas;
    case ChatSchemeRole::incoming:
        return incoming;
    case ChatSchemeRole::outgoing:
        return outgoing;
    }
    return canvas;
}

ChatSchemeSeeds chatSchemeApplySwatch(ChatSchemeSeeds seeds, ChatSchemeRole role, const ChatSchemeSwatch& swatch)
{
    switch (role) {
    case ChatSchemeRole::canvas:
        seeds.canvasHue = swatch.hue;
        seeds.canvasChroma = swatch.chroma;
        // The step is shared by the three roles, so a canvas swatch also shifts the tones of both
        // bubbles. A swatch without a step keeps the current one.
        if (swatch.step) seeds.step = *swatch.step;
        break;
    case ChatSchemeRole::incoming:
        seeds.incomingHue = swatch.hue;
        seeds.incomingChroma = swatch.chroma;
        break;
    case ChatSchemeRole::outgoing:
        seeds.outgoingHue = swatch.hue;
        seeds.outgoingChroma = swatch.chroma;
        break;
    }
    return seeds;
}

// At step 0 the dark tones are canvas 11, incoming 18 and outgoing 31; the light ones are 93, 98
// and 85. In light, outgoing bubbles are therefore darker than the canvas.
double chatSchemeToneFor(ChatSchemeRole role, int step, bool dark)
{
    static constexpr double kDarkBase[] = {11, 14, 17};
    static constexpr double kLightBase[] = {93, 89, 85};
    // Keeps the index inside the three-item tables: a step of 5 reads as 2.
    const int s = std::clamp(step, 0, 2);
    double tone = dark ? kDarkBase[s] : kLightBase[s];
    if (role == ChatSchemeRole::incoming) tone += dark ? 7 : 5;
    if (role == ChatSchemeRole::outgoing) tone += dark ? 20 : -8;
    return std::clamp(tone, 0.0, 100.0);
}

ChatSchemeRoles chatSchemeRolesFor(const ChatSchemeSeeds& seeds, bool dark)
{
    const double outgoingCap = chatSchemeChromaCap(ChatSchemeRole::outgoing, dark);
    const double canvasTone = chatSchemeToneFor(ChatSchemeRole::canvas, seeds.step, dark);
    ChatSchemeRoles roles;
    roles.canvas = chatSchemeRoleColor(canvasTone, seeds.canvasHue, seeds.canvasChroma, 12);
    roles.incoming = chatSchemeRoleColor(chatSchemeToneFor(ChatSchemeRole::incoming, seeds.step, dark), seeds.incomingHue,
                               seeds.incomingChroma, 14);
    roles.outgoing = chatSchemeRoleColor(chatSchemeToneFor(ChatSchemeRole::outgoing, seeds.step, dark), seeds.outgoingHue,
                               seeds.outgoingChroma, outgoingCap);
    // The test uses the seed's chroma before the cap. A grey outgoing seed such as 0 sets no
    // accent, while 20 does, at a tone that does not depend on the step.
    if (seeds.outgoingChroma >= 8)
        roles.accent = chatSchemeRoleColor(dark ? 80 : 30, seeds.outgoingHue, seeds.outgoingChroma, outgoingCap);
    // The variant moves towards the middle tones: at step 1 from 14 to 19 in dark, and from 89 to
    // 85 in light.
    roles.canvasVariant = chatSchemeRoleColor(std::clamp(canvasTone + (dark ? 5 : -4), 0.0, 100.0), seeds.canvasHue,
                                    seeds.canvasChroma, 12);
    return roles;
}
