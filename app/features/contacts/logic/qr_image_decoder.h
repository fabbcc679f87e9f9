#pragma once
// Reads the text of the QR code an image file shows. The file is read on the calling thread;
// decoding, the optional downscale and the scans run on a worker started for the call, so a
// large photo never stalls the interface. Only the bytes go there and only the text comes back.
//
//   std::optional<QString> text = co_await decodeQrFromImagePath(path);   // none: no code

#include "platform/async/task.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

// The longer side of the second, cheaper pass over a large image.
inline constexpr int kQrDownscaleLongSide = 1600;

// None when the file cannot be read, is no image or shows no code with text. Never throws.
Task<std::optional<QString>> decodeQrFromImagePath(QString path);

// Told the size of each image scanned (tests follow the passes by it).
using QrScanSpy = std::function<void(QSize)>;

// The blocking steps: the image as it is, then, when its longer side exceeds 1600 pixels and
// the first scan found nothing, a copy scaled to a longer side of 1600. Never throws.
std::optional<QString> decodeQrBytes(const QByteArray& bytes, const QrScanSpy& spy = {});
