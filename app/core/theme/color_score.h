#pragma once
// The Material seed-colour ranking: colours of a picture scored by how much of the picture
// their hue neighbourhood covers and by their chroma, picked so their hues lie apart.
//
//   QList<QRgb> seeds = scoreColors(quantizeCelebi(pixels, 128));   // {0xFF4285F4} when none fit

#include "app/core/theme/quantizer_celebi.h"

#include <QList>
#include <QRgb>

struct ColorScoreOptions {
    int desired = 4;
    QRgb fallback = 0xFF4285F4;
    bool filter = true; // leaves out colours of too little chroma or share
};

QList<QRgb> scoreColors(const QList<QuantizedColor>& colorsToPopulation, const ColorScoreOptions& options = {});
