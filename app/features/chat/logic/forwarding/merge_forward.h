#pragma once
// The merged record of forwarded messages: a Markdown file that reads like a transcript (title,
// facts about the conversation, one entry per message), the names of the record, its archive
// and its attachments, and how each sender is named. The chat archive export writes its
// Markdown with the same functions, so their output is fixed character by character.
//
//   QString md = buildMergeForwardMarkdown(names, chatLine, title, now, l10n, messages, resolver);

#include "app/core/models/message.h"
#include "app/l10n/app_localizations.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

using ExportSenderResolver = std::function<QString(const Message&)>;

// Backslash, backtick, asterisk, underscore and square brackets get a backslash in front.
QString escapeMarkdownInline(const QString& text);
// Characters no file name may hold become "_"; trimmed; "chat" when empty; at most 40 code points.
QString sanitizeExportFileName(const QString& title);
// The sanitised title, "_" and the local date of the time, then ".md".
QString mergeForwardFileName(const QString& title, int64_t msSinceEpoch);
// The record name without its extension, then ".zip".
QString mergeForwardArchiveName(const QString& recordFileName);
// Trimmed names ("file" for blank ones) made unique with " (2)", " (3)", … before the extension.
QStringList dedupeAttachmentNames(const QStringList& names);
// "usr_" followed by 26 of [0-9A-Z].
bool looksLikeUserId(const QString& text);
QString resolveExportSenderName(bool isGroup, const Message& message, const QString& ownUserId,
                                const QString& ownName, const QString& peerName,
                                const QHash<QString, QString>& resolvedNames = {});

// The record text; attachment names by message id, already deduplicated over the batch.
QString buildMergeForwardMarkdown(const QHash<QString, QStringList>& attachmentNames, const QString& chatLine,
                                  const QString& title, const QDateTime& exportTime, const AppLocalizations& l10n,
                                  const QList<Message>& messages, const ExportSenderResolver& senderName);
