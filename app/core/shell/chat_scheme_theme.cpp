#include "app/core/shell/chat_scheme_theme.h"

#include "app/core/theme/hct.h"

#include <algorithm>

#include <memory>
#include <vector>

namespace {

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
    const std::shared_ptr<const AppTheme> itself(std::shared_ptr<const AppTheme>(), &base);
    if (!scheme.seeds()) return itself;
    const std::optional<ChatSchemeRoles>& roles =
        base.brightness() == Brightness::dark ? scheme.darkRoles() : scheme.lightRoles();
    if (!roles) return itself;
    std::vector<SchemeThemeMemoEntry>& memo = schemeThemeMemo();
    for (const SchemeThemeMemoEntry& entry : memo) {
        if (entry.base == &base && entry.scheme == scheme) return entry.derived;
    }
    // Entries of an earlier scheme go; whoever still shows one holds it.
    std::erase_if(memo, [&](const SchemeThemeMemoEntry& e) { return !(e.scheme == scheme); });
    memo.push_back({&base, scheme, std::make_shared<const AppTheme>(base, paletteWithChatRoles(base.palette(), *roles))});
    return memo.back().derived;
}

namespace {

QColor roleColor(double tone, double hue, double chroma, double maxChroma)
{
    return QColor::fromRgb(hctToArgb(hue, std::min(chroma, maxChroma), tone));
}

} // namespace

double chatSchemeToneFor(ChatSchemeRole role, int step, bool dark)
{
    static constexpr double kDarkBase[] = {11, 14, 17};
    static constexpr double kLightBase[] = {93, 89, 85};
    const int s = std::clamp(step, 0, 2);
    double tone = dark ? kDarkBase[s] : kLightBase[s];
    if (role == ChatSchemeRole::incoming) tone += dark ? 7 : 5;
    if (role == ChatSchemeRole::outgoing) tone += dark ? 20 : -8;
    return std::clamp(tone, 0.0, 100.0);
}

ChatSchemeRoles chatSchemeRolesFor(const ChatSchemeSeeds& seeds, bool dark)
{
    const double outgoingCap = dark ? 40 : 64;
    const double canvasTone = chatSchemeToneFor(ChatSchemeRole::canvas, seeds.step, dark);
    ChatSchemeRoles roles;
    roles.canvas = roleColor(canvasTone, seeds.canvasHue, seeds.canvasChroma, 12);
    roles.incoming = roleColor(chatSchemeToneFor(ChatSchemeRole::incoming, seeds.step, dark), seeds.incomingHue,
                               seeds.incomingChroma, 14);
    roles.outgoing = roleColor(chatSchemeToneFor(ChatSchemeRole::outgoing, seeds.step, dark), seeds.outgoingHue,
                               seeds.outgoingChroma, outgoingCap);
    if (seeds.outgoingChroma >= 8)
        roles.accent = roleColor(dark ? 80 : 30, seeds.outgoingHue, seeds.outgoingChroma, outgoingCap);
    roles.canvasVariant = roleColor(std::clamp(canvasTone + (dark ? 5 : -4), 0.0, 100.0), seeds.canvasHue,
                                    seeds.canvasChroma, 12);
    return roles;
}
