#include "app/features/chat/logic/attachments/attachment_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

QString downloadStatusText(DownloadStatus status)
{
    switch (status) {
    case DownloadStatus::downloading: return QStringLiteral("DownloadStatus.downloading");
    case DownloadStatus::completed: return QStringLiteral("DownloadStatus.completed");
    case DownloadStatus::failed: return QStringLiteral("DownloadStatus.failed");
    }
    return {};
}

QString downloadConversationLabel(const QList<Chat>& chats, const QString& chatId)
{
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

namespace {

bool attachmentNameCharUnsafe(QChar c)
{
    return c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c);
}

QString attachmentSafeSegment(const QString& prefix)
{
    QString out;
    for (QChar c : prefix)
        if (!attachmentNameCharUnsafe(c)) out += c;
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    out = out.replace(spaces, QStringLiteral("_")).trimmed();
    if (out.isEmpty()) return QStringLiteral("chat");
    return out.left(24);
}

QString attachmentStamp(int64_t timeMs)
{
    if (timeMs <= 0) return QStringLiteral("00000000_000000");
    return QDateTime::fromMSecsSinceEpoch(timeMs).toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

QString attachmentExtension(const std::optional<QString>& ownName, const QString& kind)
{
    const QString name = ownName.value_or(QString());
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name's own extension is outside input: one that could climb out of the downloads folder
    // or is too long to be an extension gives way to the kind's default.
    if (dot > 0 && dot < name.size() - 1) {
        const QString ext = name.mid(dot + 1);
        if (ext.size() <= 12 && !ext.contains(QLatin1Char('/')) && !ext.contains(QLatin1Char('\\'))) return ext;
    }
    if (kind == u"image") return QStringLiteral("jpg");
    if (kind == u"audio") return QStringLiteral("m4a");
    if (kind == u"video") return QStringLiteral("mp4");
    return QStringLiteral("bin");
}

} // namespace

std::optional<QString> safeAttachmentFileName(const std::optional<QString>& name)
{
    if (!name) return std::nullopt;
    QString n = *name;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    n = n.mid(n.lastIndexOf(QLatin1Char('/')) + 1);
    QString kept;
    for (QChar c : n)
        if (!attachmentNameCharUnsafe(c)) kept += c;
    kept = kept.trimmed();
    if (kept.isEmpty() || kept == u"." || kept == u"..") return std::nullopt;
    if (kept.size() <= 80) return kept;
    const qsizetype dot = kept.lastIndexOf(QLatin1Char('.'));
    const qsizetype extLength = dot < 0 ? 0 : kept.size() - dot;
    if (dot > 0 && extLength <= 12) return kept.left(80 - extLength) + kept.mid(dot);
    return kept.left(80);
}

QString composeChatDownloadName(const QString& label, int64_t timeMs, const QString& kind,
                                const std::optional<QString>& ownName, int positionOfKind)
{
    if (kind == u"file")
        if (auto own = safeAttachmentFileName(ownName)) return *own;
    QString slug;
    for (QChar c : kind.trimmed().toLower())
        if (!attachmentNameCharUnsafe(c) && c != QLatin1Char('.')) slug += c;
    if (slug.isEmpty()) slug = QStringLiteral("file");
    QString ext = attachmentExtension(ownName, kind);
    if (ext.startsWith(QLatin1Char('.'))) ext = ext.mid(1);
    QString name = slug + QLatin1Char('_') + attachmentSafeSegment(label) + QLatin1Char('_') + attachmentStamp(timeMs);
    if (positionOfKind > 0) name += QLatin1Char('_') + QString::number(positionOfKind + 1);
    if (!ext.isEmpty()) name += QLatin1Char('.') + ext.toLower();
    return name;
}

int mediaPositionOfKind(const Message& message, const MediaFragment& fragment)
{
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

std::optional<QString> downloadedCopyPath(const std::vector<DownloadItem>& items, const QString& url, const QString& fileName)
{
    if (url.isEmpty()) return std::nullopt;
    for (const DownloadItem& item : items)
        if (item.status == DownloadStatus::completed && item.url == url && item.fileName == fileName && !item.localPath.isEmpty())
            return item.localPath;
    return std::nullopt;
}

bool downloadNameStaysInFolder(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) return false;
    return name != u"." && name != u"..";
}

bool isImageAttachmentName(const QString& name)
{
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
    const QString root = QDir(tempDir).filePath(QStringLiteral("clipboard_files"));
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch() * 1000);
    QString folder = QDir(root).filePath(stamp);
    for (int n = 1; QFileInfo::exists(folder); ++n) folder = QDir(root).filePath(stamp + QLatin1Char('-') + QString::number(n));
    if (!QDir().mkpath(folder)) return std::nullopt;
    const QString target = QDir(folder).filePath(chosen.value_or(QStringLiteral("file")));
    if (!QFile::copy(source, target)) return std::nullopt;
    const QString keep = QFileInfo(folder).fileName();
    for (const QFileInfo& entry : QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (entry.fileName() == keep) continue;
        if (entry.isDir() && !entry.isSymLink()) QDir(entry.filePath()).removeRecursively();
        else QFile::remove(entry.filePath());
    }
    return target;
}

std::optional<QString> clipboardPathFor(const QString& tempDir, const std::optional<QString>& name, const QString& source)
{
    const std::optional<QString> safe = safeAttachmentFileName(name);
    if (safe && QFileInfo(source).fileName() == *safe) return source;
    return stageFileForClipboard(tempDir, safe, source);
}
