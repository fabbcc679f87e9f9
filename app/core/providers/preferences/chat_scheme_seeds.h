#pragma once
// The seven numbers that describe a chat colour scheme, the role colours derived from them
// and the preset schemes.

#include "platform/json/json.h"

#include <QColor>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

struct ChatSchemeSeeds {
    int step = 0; // 0..2: lightness step of the canvas
    double canvasHue = 0;
    double canvasChroma = 0;
    double incomingHue = 0;
    double incomingChroma = 0;
    double outgoingHue = 0;
    double outgoingChroma = 0;

    bool operator==(const ChatSchemeSeeds&) const = default;

    // [step, canvasHue, canvasChroma, incomingHue, incomingChroma, outgoingHue, outgoingChroma].
    Json toJson() const;
    // None for fewer than seven entries or a step outside 0..2; throws json::JsonTypeError
    // when an entry is not a number.
    static std::optional<ChatSchemeSeeds> fromJson(const Json& list);
};

// The colours of one scheme for one brightness.
struct ChatSchemeRoles {
    QColor canvas;
    QColor incoming;
    QColor outgoing;
    std::optional<QColor> accent; // absent for weakly coloured schemes
    QColor canvasVariant;

    bool operator==(const ChatSchemeRoles&) const = default;
};

// Derives the roles of seeds for the light (false) or dark (true) theme.
using ChatSchemeRolesFor = std::function<ChatSchemeRoles(const ChatSchemeSeeds&, bool dark)>;

struct ChatSchemePreset {
    QString id;
    std::optional<ChatSchemeSeeds> seeds; // none for "default"
};

// "default", "oat", "terracotta", "bamboo", "azure", "lotus", "ink".
const QList<ChatSchemePreset>& chatSchemePresets();
std::optional<ChatSchemePreset> chatSchemePresetById(const QString& id);
