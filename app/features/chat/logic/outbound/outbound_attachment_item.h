#pragma once
// One picked image or file of a multi-attachment message, with its media once uploaded.

#include "app/core/models/fragment.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

enum class OutboundAttachmentKind { image, file };

class OutboundAttachmentItem {
public:
    virtual ~OutboundAttachmentItem() = default;

    std::optional<MediaFragment> uploaded; // absent until the item is on the service

    virtual OutboundAttachmentKind kind() const = 0;
    // What the bubble shows before the upload.
    virtual MediaFragment optimisticFragment() const = 0;
    // A copy that carries the given media as uploaded.
    virtual std::shared_ptr<const OutboundAttachmentItem> withUploadedMedia(MediaFragment media) const = 0;

protected:
    explicit OutboundAttachmentItem(std::optional<MediaFragment> uploadedMedia) : uploaded(std::move(uploadedMedia)) {}
    OutboundAttachmentItem(const OutboundAttachmentItem&) = default;
};

class OutboundImageItem final : public OutboundAttachmentItem {
public:
    OutboundImageItem(QString localPath, QByteArray bytes, QString mime, std::optional<int64_t> width,
                      std::optional<int64_t> height, int64_t sizeBytes,
                      std::optional<MediaFragment> uploadedMedia = std::nullopt);

    QString localPath;
    QByteArray bytes;
    QString mime;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    int64_t sizeBytes = 0;

    OutboundAttachmentKind kind() const override { return OutboundAttachmentKind::image; }
    MediaFragment optimisticFragment() const override;
    std::shared_ptr<const OutboundAttachmentItem> withUploadedMedia(MediaFragment media) const override;
};

class OutboundFileItem final : public OutboundAttachmentItem {
public:
    OutboundFileItem(QString fileName, QString localPath, QString mime, int64_t sizeBytes,
                     std::optional<MediaFragment> uploadedMedia = std::nullopt);

    QString fileName;
    QString localPath;
    QString mime;
    int64_t sizeBytes = 0;

    OutboundAttachmentKind kind() const override { return OutboundAttachmentKind::file; }
    MediaFragment optimisticFragment() const override;
    std::shared_ptr<const OutboundAttachmentItem> withUploadedMedia(MediaFragment media) const override;
};

// The text after the last "/", or the whole path when it has none or ends with one.
QString fileNameOfLocalPath(const QString& path);
