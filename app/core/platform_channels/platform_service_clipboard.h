#pragma once
// The clipboard operations of the platform service: files and images through the runner's
// clipboard channel, plain text through the toolkit. Every failure, a missing runner included,
// is a neutral result (false, none, an empty list) and is not logged.
//
//   const bool written = co_await PlatformService::writeClipboardImage(pngBytes); // named: see platform/async/task.h
//   if (written) ringOnce();

#include "platform/async/task.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class BinaryMessenger;

struct ClipboardImage {
    QByteArray bytes;
    QString ext; // without the dot; the runner always sends "png"
};

namespace PlatformService {
// The messenger the operations use: the runner's unless a test gives another.
void setClipboardMessengerForTesting(BinaryMessenger* messenger);

Task<bool> writeClipboardFiles(QStringList paths);
Task<bool> writeClipboardImage(QByteArray bytes);
Task<std::optional<ClipboardImage>> readClipboardImage();
Task<QStringList> readClipboardFiles();

// Reads the toolkit clipboard's "text/plain" through reader; a busy clipboard (the reader
// throws) is tried once more 50 ms later; none then, or when it holds no text.
using ClipboardTextReader = std::function<std::optional<QString>()>;
Task<std::optional<QString>> readClipboardText(ClipboardTextReader reader = {});
} // namespace PlatformService
