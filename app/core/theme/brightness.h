#pragma once
// Light or dark theme, as the colour rules and cached images are keyed.

#include <QString>

enum class Brightness { light, dark };

inline QString brightnessName(Brightness b)
{
    return b == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
}
