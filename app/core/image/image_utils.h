#pragma once
// Transparency of a decoded image (decides flattening and PNG versus JPEG) and the dominant
// tone of an avatar for the colour-only avatar style.

#include <QByteArray>
#include <QColor>
#include <QImage>

#include <optional>

// Yes when the image has an alpha channel and some pixel is not fully opaque.
bool imageHasTransparency(const QImage& image);

// The tone of RGBA bytes (4 a pixel): null for transparent, grey, sparsely coloured or
// hue-scattered pictures; otherwise the mean hue at value 0.6.
std::optional<QColor> dominantTone(const QByteArray& rgba);
// The image decoded down to 32 x 32, then its dominant tone; null for a null image.
std::optional<QColor> sampleAvatarTone(const QImage& image);
// Encoded bytes of any format Qt reads; null when they do not decode.
std::optional<QColor> sampleAvatarTone(const QByteArray& encoded);

// A WebP picture's first frame through libwebp (Qt has no WebP plug-in here); null when the
// bytes do not decode or the picture is too large to hold.
QImage decodeWebpImage(const QByteArray& bytes);
