#pragma once
// The file behind a chat attachment: its name in the downloads folder and whether a saved copy
// exists, the safe form of a name, the one staged copy behind a clipboard file list, and
// telling images from other files by name.
//
//   QString name = expectedChatDownloadName(chats, fragment, message, position);
//   std::optional<QString> staged = stageFileForClipboard(tempDir, "c.txt", cachePath);

#include "app/core/downloads/download_item.h"
#include "app/core/downloads/download_names.h"
#include "app/core/models/chat.h"
#include "app/core/models/message.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

// The conversation's title, else the peer's nickname, else "chat_" + the id's last six.
QString downloadConversationLabel(const QList<Chat>& chats, const QString& chatId);
// The name the bubble saves the fragment under and the card looks for; positionOfKind is the
// fragment's place among the message's media of the same kind (0 for the first).
QString expectedChatDownloadName(const QList<Chat>& chats, const MediaFragment& fragment, const Message& message,
                                 int positionOfKind = 0);
// The fragment's place among the message's media of its kind (by url and name), 0 when absent.
int mediaPositionOfKind(const Message& message, const MediaFragment& fragment);
// A name that saves inside its folder: not empty, no "/" or "\\", not "." or "..".
bool downloadNameStaysInFolder(const QString& name);

bool isImageAttachmentName(const QString& name);

// The first of the two paths that names an existing file.
std::optional<QString> existingAttachmentPath(const std::optional<QString>& first, const std::optional<QString>& second);

// Copies source into <tempDir>/clipboard_files/<process id>/<microseconds>/<name or "file"> and
// deletes every other copy this process staged (the clipboard holds one file list at a time);
// none when the copy fails. Calls must not overlap (ClipboardCopyQueue).
std::optional<QString> stageFileForClipboard(const QString& tempDir, const std::optional<QString>& name,
                                             const QString& source);
// The path the clipboard gets: the source itself when its base name is already the safe name,
// else a staged copy.
std::optional<QString> clipboardPathFor(const QString& tempDir, const std::optional<QString>& name, const QString& source);

// <tempDir>/pasted_files/<process id>: where this process writes pictures pasted into a composer.
QString pastedFilesFolder(const QString& tempDir);
// The folders of staged clipboard copies and pasted pictures under tempDir: those of processes
// that ended without their exit steps go now, this process's own at its clean exit (no draft,
// send or resend outlives the process, and its clipboard goes with it).
void installAttachmentTempCleanup(const QString& tempDir);
