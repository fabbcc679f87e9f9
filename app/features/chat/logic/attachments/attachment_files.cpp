/*
 * Works out the names and paths behind chat attachments: the download name built from
 * conversation, time, kind and position, the checks on a name, and the temporary copies made for
 * the clipboard. clipboardPathFor returns the source or goes through stageFileForClipboard, which
 * leaves one staged copy per process. Staged copies and pasted pictures sit in per-process
 * folders, so installAttachmentTempCleanup can remove those of ended processes at once and this
 * process's own at exit.
 */
#include "app/features/chat/logic/attachments/attachment_files.h"

#include "app/core/platform_channels/exit_request.h"
#include "platform/process/process_folders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

QString downloadConversationLabel(const QList<Chat>& chats, const QString& chatId)
{
    // Stays empty for an unlisted chat, or one with neither a title nor a peer nickname; the id
    // then supplies the label, so "a1b2c3d4e5" gives "chat_c3d4e5".
    QString label;
    for (const Chat& chat : chats) {
        if (chat.id != chatId) continue;
        if (!chat.title.isEmpty()) label = chat.title;
        else if (chat.peer) label = chat.peer->nickname;
        break;
    }
    if (!label.isEmpty()) return label;
    return QStringLiteral("chat_") + (chatId.size() < 6 ? chatId : chatId.right(6));
}

int mediaPositionOfKind(const Message& message, const MediaFragment& fragment)
{
    // Counts fragments of the same kind only: in image, voice, image, the second image gets 1. Of
    // two fragments with equal url and name, the first one's position is returned for both.
    int position = 0;
    for (const Fragment& f : message.fragments) {
        const auto* m = f.as<MediaFragment>();
        if (!m || m->kind != fragment.kind) continue;
        if (m->url == fragment.url && m->name == fragment.name) return position;
        ++position;
    }
    return 0;
}

QString expectedChatDownloadName(const QList<Chat>& chats, const MediaFragment& fragment, const Message& message,
                                 int positionOfKind)
{
    return composeChatDownloadName(downloadConversationLabel(chats, message.chatId), message.emittedAt, fragment.kind,
                                   fragment.name, positionOfKind);
}

bool downloadNameStaysInFolder(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) return false;
    // Only the whole names "." and ".." are refused; "a..b" passes.
    return name != u"." && name != u"..";
}

bool isImageAttachmentName(const QString& name)
{
    // The text after the last dot decides, in any case: "photo.JPG" is an image, "photo.png.zip"
    // is not, and a name without a dot yields an empty extension that matches nothing.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    static const QStringList images = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                       QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("heic"),
                                       QStringLiteral("heif"), QStringLiteral("bmp")};
    return images.contains(ext);
}

std::optional<QString> existingAttachmentPath(const std::optional<QString>& first, const std::optional<QString>& second)
{
    for (const auto* p : {&first, &second})
        if (*p && !(*p)->isEmpty() && QFileInfo(**p).isFile()) return **p;
    return std::nullopt;
}

std::optional<QString> stageFileForClipboard(const QString& tempDir, const std::optional<QString>& name,
                                             const QString& source)
{
    const std::optional<QString> chosen = name ? name : safeAttachmentFileName(QFileInfo(source).fileName());
    // A folder per process: the temporary folder is shared, and another Halvorn's staged copy may
    // still be on its clipboard.
    const QString root = ownProcessFolder(QDir(tempDir).filePath(QStringLiteral("clipboard_files")));
    // The clock ticks in milliseconds, so two calls within one share a stamp; the loop below then
    // tries "-1", "-2" and so on until the folder is free.
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch() * 1000);
    QString folder = QDir(root).filePath(stamp);
    for (int n = 1; QFileInfo::exists(folder); ++n) folder = QDir(root).filePath(stamp + QLatin1Char('-') + QString::number(n));
    if (!QDir().mkpath(folder)) return std::nullopt;
    const QString target = QDir(folder).filePath(chosen.value_or(QStringLiteral("file")));
    if (!QFile::copy(source, target)) return std::nullopt;
    // Older copies go only after the new one is complete. A failed copy therefore leaves the
    // previous file in place, and a source that is itself an older staged copy can still be read.
    const QString keep = QFileInfo(folder).fileName();
    for (const QFileInfo& entry : QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (entry.fileName() == keep) continue;
        // A link to a folder is removed as a link, so the files it points to stay.
        if (entry.isDir() && !entry.isSymLink()) QDir(entry.filePath()).removeRecursively();
        else QFile::remove(entry.filePath());
    }
    return target;
}

QString pastedFilesFolder(const QString& tempDir)
{
    return ownProcessFolder(QDir(tempDir).filePath(QStringLiteral("pasted_files")));
}

void installAttachmentTempCleanup(const QString& tempDir)
{
    const QStringList parents{QDir(tempDir).filePath(QStringLiteral("clipboard_files")),
                              QDir(tempDir).filePath(QStringLiteral("pasted_files"))};
    for (const QString& parent : parents) removeFoldersOfEndedProcesses(parent);
    // The list is captured by value because the clean-up runs long after this call has returned.
    addExitCleanup([parents] {
        for (const QString& parent : parents) removeOwnProcessFolder(parent);
    });
}

std::optional<QString> clipboardPathFor(const QString& tempDir, const std::optional<QString>& name, const QString& source)
{
    const std::optional<QString> safe = safeAttachmentFileName(name);
    // Without a safe name the source is never returned directly; staging then derives a name from
    // the source, or falls back to "file".
    if (safe && QFileInfo(source).fileName() == *safe) return source;
    return stageFileForClipboard(tempDir, safe, source);
}
