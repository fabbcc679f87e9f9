/*
 * Describes the picked images and files of a batch and gives each a provisional media fragment to
 * show until it is uploaded. Items are handled as shared const values, so recording an upload
 * makes a copy and leaves other holders of the item untouched.
 */
#include "app/features/chat/logic/outbound/outbound_attachment_item.h"

// "/a/b.png" gives "b.png"; "b.png" and "/a/" come back unchanged, so a non-empty path never
// yields an empty name.
QString fileNameOfLocalPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || slash == path.size() - 1) return path;
    return path.mid(slash + 1);
}

OutboundImageItem::OutboundImageItem(QString localPath, QByteArray bytes, QString mime, std::optional<int64_t> width,
                                     std::optional<int64_t> height, int64_t sizeBytes,
                                     std::optional<MediaFragment> uploadedMedia)
    : OutboundAttachmentItem(std::move(uploadedMedia)), localPath(std::move(localPath)), bytes(std::move(bytes)),
      mime(std::move(mime)), width(width), height(height), sizeBytes(sizeBytes)
{
}

MediaFragment OutboundImageItem::optimisticFragment() const
{
    return MediaFragment{.kind = QStringLiteral("image"),
                         .url = QString(),
                         .localPath = localPath,
                         .name = fileNameOfLocalPath(localPath),
                         .mime = mime,
                         .size = sizeBytes,
                         .width = width,
                         .height = height};
}

std::shared_ptr<const OutboundAttachmentItem> OutboundImageItem::withUploadedMedia(MediaFragment media) const
{
    // Copying the item does not duplicate the image data, since QByteArray shares its buffer until
    // one side writes.
    auto copy = std::make_shared<OutboundImageItem>(*this);
    copy->uploaded = std::move(media);
    return copy;
}

OutboundFileItem::OutboundFileItem(QString fileName, QString localPath, QString mime, int64_t sizeBytes,
                                   std::optional<MediaFragment> uploadedMedia)
    : OutboundAttachmentItem(std::move(uploadedMedia)), fileName(std::move(fileName)), localPath(std::move(localPath)),
      mime(std::move(mime)), sizeBytes(sizeBytes)
{
}

MediaFragment OutboundFileItem::optimisticFragment() const
{
    // Unlike an image, the fragment carries no local path, only the display name, type and size.
    return MediaFragment{
        .kind = QStringLiteral("file"), .url = QString(), .name = fileName, .mime = mime, .size = sizeBytes};
}

std::shared_ptr<const OutboundAttachmentItem> OutboundFileItem::withUploadedMedia(MediaFragment media) const
{
    // Any media recorded earlier is replaced in the copy.
    auto copy = std::make_shared<OutboundFileItem>(*this);
    copy->uploaded = std::move(media);
    return copy;
}
