#pragma once
// Pictures that show a QR code, made with libqrencode: the demo's media and the tests' fixtures.
// A flip noise turns that share of pixels over (seeded, so the same picture every time): at
// full size the code is then unreadable, and a downscaled copy averages the noise away.
//
//   QByteArray png = encodeQrPicture(qrPicture("https://a.test", {1200, 900}, 12), "PNG");

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace testsupport {

// The code centred on a white canvas, modulePx pixels a module; null when the text is empty
// or does not fit.
QImage qrPicture(const QByteArray& text, QSize canvas, int modulePx, double flipNoise = 0);
// "PNG", "JPEG" or "WEBP" (through libwebp, lossless).
QByteArray encodeQrPicture(const QImage& image, const char* format);

} // namespace testsupport
