#pragma once
// Which media files of a conversation go into an archive and under which names: one per media
// fragment in message and fragment order, unique within the conversation.
//
//   std::vector<ArchiveMediaRef> plan = planConversationMedia(messages);

#include "app/core/models/message.h"
#include "app/features/chat_archive/logic/archive_format.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <optional>
#include <vector>

struct ArchiveMediaRef {
    QString messageId;
    int fragmentIndex = 0; // among all the message's fragments
    QString fileName;      // unique within the conversation
    QString kind;          // "image", "file", "audio", "video"
    QString remoteUrl;
    std::optional<QString> localPath;
    bool operator==(const ArchiveMediaRef&) const = default;
};

// The name with every character a restore refuses or that misleads as a file name ("/", "\",
// ":", control characters, direction overrides and marks) made "_".
QString archiveSafeFileName(const QString& name);
// The fragment's own name made safe, else kind-tail.ext from the message id and the MIME type.
QString archiveMediaFileName(const MediaFragment& media, const QString& messageId);
// Names the zip writer leaves out as system clutter get "_" in front, so they are packed.
QString archivePackableName(const QString& name);
std::vector<ArchiveMediaRef> planConversationMedia(const QList<Message>& messages);
// Image, file and video names by message id, for the Markdown document.
QHash<QString, QStringList> markdownAttachmentNames(const std::vector<ArchiveMediaRef>& refs);
std::optional<ArchiveConversationEntry> conversationEntryOf(const QString& avatarUrl, const QString& chatId,
                                                            const QList<Message>& messages, const QString& title,
                                                            const QString& type);
