/*
 * Turns paths and names into what the composer stages. composerFileExtension underlies the
 * dialog's image test and both MIME lookups, so they ignore case alike. Dropped entries can be
 * split into folders and files, and stageWithinLimit then applies the count limit to whatever list
 * it is given. Sticker files are filtered first and sorted afterwards.
 */
#include "app/features/chat/logic/composer/composer_attachments.h"

#include "app/core/downloads/sticker_suggestion.h"

#include <QHash>

#include "app/features/chat/logic/outbound/outbound_attachment_item.h"

#include <QFileInfo>

QString composerFileExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.tar.GZ" gives "gz"; both "README" and "name." give an empty string.
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

const QStringList& composerImageExtensions()
{
    static const QStringList exts = {"jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "bmp"};
    return exts;
}

bool isAttachDialogImageName(const QString& name)
{
    static const QStringList exts = {"png", "jpg", "jpeg", "gif", "webp", "heic"};
    return exts.contains(composerFileExtension(name));
}

QString mimeForImageExt(const QString& name)
{
    const QString ext = composerFileExtension(name);
    if (ext == QLatin1String("png")) return QStringLiteral("image/png");
    if (ext == QLatin1String("gif")) return QStringLiteral("image/gif");
    if (ext == QLatin1String("webp")) return QStringLiteral("image/webp");
    if (ext == QLatin1String("heic")) return QStringLiteral("image/heic");
    if (ext == QLatin1String("heif")) return QStringLiteral("image/heif");
    if (ext == QLatin1String("bmp")) return QStringLiteral("image/bmp");
    // Covers jpg and jpeg, but also any unknown or missing extension, so this result does not
    // prove that the name is an image.
    return QStringLiteral("image/jpeg");
}

QString mimeForFileExt(const QString& name)
{
    const QString ext = composerFileExtension(name);
    if (ext == QLatin1String("pdf")) return QStringLiteral("application/pdf");
    if (ext == QLatin1String("doc")) return QStringLiteral("application/msword");
    if (ext == QLatin1String("docx"))
        return QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    if (ext == QLatin1String("xls")) return QStringLiteral("application/vnd.ms-excel");
    if (ext == QLatin1String("xlsx")) return QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    if (ext == QLatin1String("ppt")) return QStringLiteral("application/vnd.ms-powerpoint");
    if (ext == QLatin1String("pptx"))
        return QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation");
    if (ext == QLatin1String("md") || ext == QLatin1String("markdown")) return QStringLiteral("text/markdown");
    return QStringLiteral("application/octet-stream");
}

PickedFile pickedFileForPath(const QString& path)
{
    const QFileInfo info(path);
    // A folder or a missing path gets size 0, the same as an empty file, so 0 alone does not tell
    // them apart.
    return PickedFile{path, fileNameOfLocalPath(path), info.isFile() ? int64_t(info.size()) : 0};
}

std::pair<QList<PickedFile>, QList<PickedFile>> partitionDroppedEntries(const QList<PickedFile>& entries)
{
    std::pair<QList<PickedFile>, QList<PickedFile>> out;
    // Both branches are lvalues, so the conditional picks the list itself and push_back changes
    // the pair, not a copy.
    for (const PickedFile& entry : entries) (QFileInfo(entry.path).isDir() ? out.first : out.second).push_back(entry);
    return out;
}

StagedResult stageWithinLimit(const QList<PickedFile>& current, const QList<PickedFile>& added)
{
    StagedResult out{current, false};
    for (const PickedFile& file : added) {
        // Checked before each append: with a limit of 10, 8 staged plus 3 added keeps the first
        // two and sets cutOff at the third. Reaching exactly 10 leaves cutOff false, and a current
        // list already over the limit is not trimmed.
        if (out.staged.size() >= kComposerMaxAttachments) {
            out.cutOff = true;
            break;
        }
        out.staged.push_back(file);
    }
    return out;
}

QString pastedImagePath(const QString& dir, int64_t nowMs, const QString& ext)
{
    // The extension comes without its dot: "/tmp", 1700 and "png" give "/tmp/paste-1700.png".
    return dir + QStringLiteral("/paste-") + QString::number(nowMs) + QLatin1Char('.') + ext;
}

QStringList collectedStickerFiles(const std::vector<DownloadItem>& downloads, const QStringList& marked, StickerSortMode mode)
{
    std::vector<DownloadItem> collected;
    for (const DownloadItem& item : downloads)
        if (isCollectedSticker(item, marked)) collected.push_back(item);
    QStringList files;
    // The marked names serve twice, as the filter above and as input to the sort; the files keep
    // the sorted order.
    for (const DownloadItem& item : sortCollectedStickers(std::move(collected), mode, marked)) files << item.localPath;
    return files;
}
