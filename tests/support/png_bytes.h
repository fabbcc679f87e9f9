#pragma once
// Pictures for tests as the service and the disk hold them: PNG bytes.

#include <QByteArray>
#include <QColor>
#include <QImage>

namespace testsupport {

// The image encoded as PNG.
QByteArray pngBytes(const QImage& image);
// A width×height PNG of one colour; ARGB32 keeps a transparent colour transparent, RGB32 makes
// a picture without an alpha channel.
QByteArray solidPng(int width, int height, QColor color, QImage::Format format = QImage::Format_ARGB32);

} // namespace testsupport
