#include "app/core/shell/chat_scheme_theme.h"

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
