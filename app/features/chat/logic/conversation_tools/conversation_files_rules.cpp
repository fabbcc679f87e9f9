/*
 * Decides how each attachment of a conversation is classified, described, named for download and
 * acted on. The filter and the subtitle both go through conversationFileKind, so a file is listed
 * under the category its label suggests. Nothing here keeps state; the current time and whether a
 * file was downloaded before come from the caller.
 */
#include "app/features/chat/logic/conversation_tools/conversation_files_rules.h"

#include "app/features/chat/logic/attachments/attachment_files.h"
#include "app/l10n/app_localizations.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <array>
#include <utility>

QList<DownloadCategory> conversationFileFilters()
{
    return {DownloadCategory::all, DownloadCategory::image, DownloadCategory::media,
            DownloadCategory::document, DownloadCategory::archive, DownloadCategory::other};
}

DownloadKind conversationFileKind(const ConversationFile& file)
{
    const QString& kind = file.fragment.kind;
    if (kind == u"image") return DownloadKind::image;
    if (kind == u"audio") return DownloadKind::audio;
    if (kind == u"video") return DownloadKind::video;
    // Other fragment kinds, "file" among them, are judged by name, so a picture sent as a file can
    // still count as an image.
    return downloadKindFromName(file.name());
}

QList<ConversationFile> filterConversationFiles(const QList<ConversationFile>& files, DownloadCategory filter)
{
    if (filter == DownloadCategory::all) return files;
    QList<ConversationFile> out;
    for (const ConversationFile& f : files)
        if (downloadCategoryOf(conversationFileKind(f)) == filter) out.append(f);
    return out;
}

QString conversationFileSubtitle(const ConversationFile& file, int64_t nowMs)
{
    QStringList parts{downloadKindLabel(conversationFileKind(file))};
    // A size that is missing, zero or negative is left out rather than shown.
    if (file.fragment.size && *file.fragment.size > 0) parts << humanFileSize(*file.fragment.size);
    const QString time = downloadTimeLabel(file.emittedAt, nowMs);
    if (!time.isEmpty()) parts << time;
    return parts.join(QStringLiteral(" · "));
}

QString conversationFileDownloadName(const QList<Chat>& chats, const QString& chatId, const ConversationFile& file)
{
    // The naming function takes a Message, so a bare one carries the chat id and time; its other
    // fields keep their defaults.
    Message message;
    message.chatId = chatId;
    message.emittedAt = file.emittedAt;
    return expectedChatDownloadName(chats, file.fragment, message, file.positionOfKind);
}

QList<ConversationFileAction> conversationFileActions(const ConversationFile& file, bool downloadedBefore)
{
    using A = ConversationFileAction;
    const bool isFile = file.fragment.kind == u"file";
    QList<A> actions;
    if (isFile) actions << A::copyFile;
    actions << A::forward;
    // Only a "file" can be revealed: an image saved before still offers download. A saved file
    // with a message id gives copyFile, forward, reveal, locate; an image without one gives
    // forward, download.
    actions << (isFile && downloadedBefore ? A::reveal : A::download);
    if (!file.messageId.isEmpty()) actions << A::locate;
    return actions;
}
