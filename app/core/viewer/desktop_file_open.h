#pragma once
// Opening a local file with the desktop, with the user told on the screen that asked when it
// does not open. Chat, downloads, moments and the image viewer all open files this way.
//
//   if (!openFileOnDesktop(this, path)) return; // a notice is already shown

#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#endif

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class OpenFileCache;
class QWidget;

// Hands a local file to the desktop's default handler; replaceable (tests).
using SystemFileOpener = std::function<bool(const QString& path)>;
SystemFileOpener& desktopFileOpener();
// Shows a saved copy selected in the desktop's file manager; replaceable (tests).
SystemFileOpener& desktopFileRevealer();
// Opens a local file with the desktop's handler; a file that has gone, one nothing opens and one
// that would run as a program end in a notice on `context` (the last is shown in the file
// manager instead). True when the handler took it.
bool openFileOnDesktop(QWidget* context, const QString& path);

// Fetches a remote file into the opened-file cache and opens it with the desktop; a second call
// for an address still being fetched does nothing, a failed fetch ends in a notice on `context`.
Task<void> openRemoteFileOnDesktop(QPointer<QWidget> context, std::shared_ptr<OpenFileCache> cache, QString url,
                                   std::optional<QString> fileName);
