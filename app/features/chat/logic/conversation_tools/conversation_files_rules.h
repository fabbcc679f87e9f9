#pragma once
// What the files page of a conversation shows of each attachment: its kind and filter, the
// one line under its name, the name it is downloaded under and which actions it offers.
//
//   QList<ConversationFile> shown = filterConversationFiles(files, DownloadCategory::document);
//   QString line = conversationFileSubtitle(file, nowMs);

#include "app/core/downloads/download_names.h"
#include "app/core/models/chat.h"
#include "app/features/chat/logic/search_providers.h"

#include <QList>
#include <QString>

#include <optional>

// The filters of the files page, in their order.
QList<DownloadCategory> conversationFileFilters();
DownloadKind conversationFileKind(const ConversationFile& file);
QList<ConversationFile> filterConversationFiles(const QList<ConversationFile>& files, DownloadCategory filter);
// "kind · size · time", leaving out an empty size or time.
QString conversationFileSubtitle(const ConversationFile& file, int64_t nowMs);
// The name the attachment is saved under: the same name the transcript's bubble uses.
QString conversationFileDownloadName(const QList<Chat>& chats, const QString& chatId, const ConversationFile& file);

enum class ConversationFileAction { copyFile, forward, reveal, download, locate };
// In their order: copy for "file" attachments, forward, reveal for a "file" saved before (else
// download), show in chat when the message id is known.
QList<ConversationFileAction> conversationFileActions(const ConversationFile& file, bool downloadedBefore);
