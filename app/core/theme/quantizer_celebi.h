#pragma once
// The published Material colour quantiser: Wu's box splitting gives the starting colours, a
// weighted k-means in L*a*b* refines them. Each result colour comes with the number of pixels
// it stands for, in the order the clusters were formed.
//
//   QList<QuantizedColor> colours = quantizeCelebi(pixels, 128);

#include <QList>
#include <QRgb>

struct QuantizedColor {
    QRgb argb = 0;
    int population = 0;
    bool operator==(const QuantizedColor&) const = default;
};

// Pixels with an alpha below 255 are left out of the histogram.
QList<QRgb> quantizeWu(const QList<QRgb>& pixels, int maxColors);
QList<QuantizedColor> quantizeWsmeans(const QList<QRgb>& pixels, const QList<QRgb>& startingClusters, int maxColors);
QList<QuantizedColor> quantizeCelebi(const QList<QRgb>& pixels, int maxColors);

// CIE L*a*b* (D65) of an sRGB colour, and back.
struct LabColor {
    double l = 0;
    double a = 0;
    double b = 0;
};
LabColor labFromArgb(QRgb argb);
QRgb argbFromLab(const LabColor& lab);
