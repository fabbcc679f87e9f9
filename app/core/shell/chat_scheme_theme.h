#pragma once
// A theme recoloured by a chat colour scheme: seven chat colours of its palette replaced by
// the scheme's role colours for the theme's brightness. Derived themes are remembered for the
// current scheme only, so repeated lookups hand back the same object and nothing restyles.

#include "app/core/providers/preferences/chat_color_scheme.h"
#include "app/core/theme/app_theme.h"

#include <memory>

// The default scheme (or one without roles) gives base itself, not owned. Holders keep a
// derived theme alive after the memo has moved on to another scheme.
std::shared_ptr<const AppTheme> themeWithChatScheme(const AppTheme& base, const ChatColorScheme& scheme);

// The palette with the scheme's roles; chatAccent stays when the roles have none.
AppPalette paletteWithChatRoles(const AppPalette& palette, const ChatSchemeRoles& roles);

enum class ChatSchemeRole { canvas, incoming, outgoing };

// The tone (0..100) of a role at a lightness step (0..2) for the light or dark theme.
double chatSchemeToneFor(ChatSchemeRole role, int step, bool dark);
// The tonal-palette colour at tone for the hue, its chroma limited to maxChroma; opaque.
QColor chatSchemeRoleColor(double tone, double hue, double chroma, double maxChroma);
// The most chroma a role's colour takes: canvas 12, incoming 14, outgoing 40 dark or 64 light.
double chatSchemeChromaCap(ChatSchemeRole role, bool dark);

// One choice of the custom scheme's editor; a canvas swatch may bring its own step.
struct ChatSchemeSwatch {
    double hue = 0;
    double chroma = 0;
    std::optional<int> step;
};
// The swatches offered for a role, in display order.
const QList<ChatSchemeSwatch>& chatSchemeSwatches(ChatSchemeRole role);
// The role takes the swatch's hue and chroma; the canvas also its step when it has one.
ChatSchemeSeeds chatSchemeApplySwatch(ChatSchemeSeeds seeds, ChatSchemeRole role, const ChatSchemeSwatch& swatch);

// The role colours of seeds for one brightness, on the HCT model; the deriver the schemes use.
ChatSchemeRoles chatSchemeRolesFor(const ChatSchemeSeeds& seeds, bool dark);
