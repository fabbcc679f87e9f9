#pragma once
// The HCT colour model (hue and chroma of CAM16 under the standard viewing conditions, tone as
// CIE L*), enough to turn a hue, chroma and tone into the sRGB colour a tonal palette gives:
// exactly that tone, the hue, and the chroma asked for or the most sRGB allows there.

#include <QRgb>

struct Hct {
    double hue = 0;    // degrees, 0..360
    double chroma = 0;
    double tone = 0;   // 0..100
};

Hct hctFromArgb(QRgb argb);
// Opaque; tone 0 is black and tone 100 white whatever the hue and chroma.
QRgb hctToArgb(double hue, double chroma, double tone);

// CIE L* of a relative luminance Y (0..100), and back.
double lstarFromY(double y);
double yFromLstar(double lstar);
