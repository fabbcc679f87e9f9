#pragma once
// Sharing a message, a file or a text out of the chat. The desktop here has no share sheet, so
// a small menu at the origin offers "Copy" (the text as plain text, or the file as a file list
// on the clipboard) and, for a file, "Show in File Explorer". A file that is not on this
// computer is first fetched into the temporary folder as "share_<µs>_<safe name>".
//
//   fireAndForget("transcript.share", shareOutgoingMessage(pane, scope, message, QRect(at, QSize(1, 1))));

#include "app/core/models/message.h"
#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#endif

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <optional>

class ProviderContainer;

// The message's text when it has no media, else its first media (image, file, audio or video).
Task<void> shareOutgoingMessage(QPointer<QWidget> context, ProviderContainer& scope, Message message, QRect origin);
Task<void> shareOutgoingFile(QPointer<QWidget> context, ProviderContainer& scope, QString fileName, QString mime, QString url,
                             std::optional<QString> localPath, QRect origin);
Task<void> shareOutgoingText(QPointer<QWidget> context, QString text, QRect origin);

// The temporary file a fetched share lands in: `folder` + "/share_" + µs + "_" + the name with
// every character outside A-Z, a-z, 0-9, ".", "_" and "-" replaced by "_".
QString shareTempFilePath(const QString& folder, int64_t micros, const QString& fileName);
