#pragma once
// What the files page of a conversation shows of each attachment: its kind and filter, the
// one line under its name, the name it is downloaded under and which actions it offers.
//
//   QList<ConversationFile> shown = filterConversationFiles(files, DownloadCategory::document);
//   QString line = conversationFileSubtitle(file, nowMs);

#include "app/core/models/chat.h"
#include "app/features/chat/logic/search_providers.h"

#include <QList>
#include <QString>

#include <optional>

enum class DownloadKind { image, audio, video, pdf, doc, sheet, slides, archive, other };
enum class DownloadCategory { all, image, media, document, archive, other, sticker };

// By the lower-case name's ending; other for anything unknown.
DownloadKind downloadKindFromName(const QString& name);
QString downloadKindLabel(DownloadKind kind);
QString downloadCategoryLabel(DownloadCategory category);
// "512 B", "1.5 KB", "120 MB"; empty below 1 byte.
QString humanFileSize(int64_t bytes);
// Month-day and hour-minute in the year of nowMs, else year-month-day; empty for <= 0.
QString downloadTimeLabel(int64_t timeMs, int64_t nowMs);

// The filters of the files page, in their order.
QList<DownloadCategory> conversationFileFilters();
DownloadKind conversationFileKind(const ConversationFile& file);
DownloadCategory downloadCategoryOf(DownloadKind kind);
QList<ConversationFile> filterConversationFiles(const QList<ConversationFile>& files, DownloadCategory filter);
// "kind · size · time", leaving out an empty size or time.
QString conversationFileSubtitle(const ConversationFile& file, int64_t nowMs);
// The name the attachment is saved under: the same name the transcript's bubble uses.
QString conversationFileDownloadName(const QList<Chat>& chats, const QString& chatId, const ConversationFile& file);

enum class ConversationFileAction { copyFile, forward, reveal, download, locate };
// In their order: copy for "file" attachments, forward, reveal for a "file" saved before (else
// download), show in chat when the message id is known.
QList<ConversationFileAction> conversationFileActions(const ConversationFile& file, bool downloadedBefore);
