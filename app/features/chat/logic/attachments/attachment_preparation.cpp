/*
 * Brings picked files into a conversation's draft and shrinks images for upload.
 * prepareAttachments sorts out unusable paths, stageComposerAttachments fits the rest under the
 * cap and writes the draft through setComposerAttachments. Compression is a separate path:
 * compressImageForUpload hands work to a worker, where compressImageBytes gives back either a
 * re-encoded image or the original bytes, so a picture that cannot be decoded or improved still
 * goes out.
 */
#include "app/features/chat/logic/attachments/attachment_preparation.h"

#include "app/core/image/image_utils.h"
#include "app/features/chat/logic/attachments/composer_staged_files.h"
#include "platform/async/worker.h"
#include "platform/state/provider_container.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>

AttachmentStagePlan planAttachmentStage(const QList<PickedFile>& draft, const QList<PickedFile>& incoming)
{
    // With 8 files in the draft and 5 incoming, room is 2: the first two are appended and cutOff
    // is set because 2 < 5. A full draft reports a cut only when something was incoming.
    const qsizetype room = kAttachmentCap - draft.size();
    if (room <= 0) return {!incoming.isEmpty(), draft};
    AttachmentStagePlan plan{room < incoming.size(), draft};
    plan.files.append(incoming.mid(0, std::min(room, incoming.size())));
    return plan;
}

bool stageComposerAttachments(ProviderContainer& container, const QString& chatId, const QList<PickedFile>& files)
{
    if (files.isEmpty()) return false;
    auto draft = container.read(chatComposerAttachmentDraftProvider(chatId).notifier);
    const AttachmentStagePlan plan = planAttachmentStage(draft->state(), files);
    // A plan only ever appends to the draft, so an equal size means nothing was added and the
    // write can be skipped.
    if (plan.files.size() != draft->state().size()) setComposerAttachments(container, chatId, plan.files);
    return plan.cutOff;
}

AttachmentStageResult prepareAttachments(ProviderContainer& container, const QString& chatId, QList<PickedFile> files)
{
    AttachmentStageResult result;
    QList<PickedFile> usable;
    for (PickedFile& f : files) {
        const QFileInfo info(f.path);
        if (f.path.isEmpty() || !info.exists()) {
            result.rejected.append({f, AttachmentRejection::Reason::missing});
            continue;
        }
        // Tested after existence and before readability, so a folder is reported as notAFile
        // whatever its permissions.
        if (!info.isFile()) {
            result.rejected.append({f, AttachmentRejection::Reason::notAFile});
            continue;
        }
        if (!info.isReadable()) {
            result.rejected.append({f, AttachmentRejection::Reason::unreadable});
            continue;
        }
        if (f.name.trimmed().isEmpty()) f.name = info.fileName();
        // Zero counts as unknown too, so the size is read from the disk; a positive size from the
        // picker is kept as given.
        if (f.size <= 0) f.size = info.size();
        usable.append(f);
    }
    // Called even when every file was rejected; the empty list then returns false and the draft
    // stays as it was.
    result.cutOff = stageComposerAttachments(container, chatId, usable);
    return result;
}

std::optional<QString> sniffImageMime(const QByteArray& bytes)
{
    if (bytes.size() >= 4 && bytes.startsWith("GIF8")) return QStringLiteral("image/gif");
    // In a RIFF container bytes 4 to 7 hold a length, so the format tag is looked for at offset 8.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") return QStringLiteral("image/webp");
    if (bytes.size() >= 8 && bytes.startsWith("\x89PNG")) return QStringLiteral("image/png");
    return std::nullopt;
}

namespace {

QByteArray attachmentEncode(const QImage& image, const char* format, int quality)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A negative quality leaves the writer's default, as the PNG path does with -1. A failed write
    // yields an empty array, which compressImageBytes takes as a sign to keep the original.
    if (quality >= 0) writer.setQuality(quality);
    if (!writer.write(image)) return {};
    return out;
}

} // namespace

CompressedImage compressImageBytes(const QByteArray& bytes, const QString& mime, int maxEdge, int quality, int64_t threshold)
{
    QBuffer source;
    source.setData(bytes);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    reader.setAutoTransform(true); // EXIF orientation: the photo comes out upright
    // The read below takes a single frame, so re-encoding would lose the animation. The sniffed
    // type replaces the declared one here, and the declared one remains when the bytes are not
    // recognised.
    if (reader.supportsAnimation() && reader.imageCount() > 1) return {bytes, sniffImageMime(bytes).value_or(mime)};
    QImage image = reader.read();
    if (image.isNull()) return {bytes, mime};
    const bool rotated = reader.transformation() != QImageIOHandler::TransformationNone;
    const int longer = std::max(image.width(), image.height());
    // All three conditions must hold to skip the work. With the defaults, an upright 1600x1200
    // photo of 400,000 bytes is returned untouched, while one of 600,000 bytes is re-encoded at
    // the same dimensions.
    if (longer <= maxEdge && bytes.size() <= threshold && !rotated) return {bytes, mime};
    if (longer > maxEdge) {
        // Scaling by the longer side keeps the ratio: at 1920, 4000x3000 becomes 1920x1440 and
        // 3000x4000 becomes 1440x1920.
        image = image.width() < image.height() ? image.scaledToHeight(maxEdge, Qt::SmoothTransformation)
                                               : image.scaledToWidth(maxEdge, Qt::SmoothTransformation);
    }
    const bool transparent = imageHasTransparency(image);
    // JPEG has no alpha channel, so an image with transparency has to go out as PNG.
    const QByteArray encoded = transparent ? attachmentEncode(image, "png", -1) : attachmentEncode(image, "jpeg", quality);
    // A rotated photo is sent re-encoded even when that is not smaller: the receiver may ignore EXIF.
    if (!encoded.isEmpty() && (encoded.size() < bytes.size() || rotated))
        return {encoded, transparent ? QStringLiteral("image/png") : QStringLiteral("image/jpeg")};
    return {bytes, mime};
}

Task<CompressedImage> compressImageForUpload(QByteArray bytes, QString mime)
{
    // Decided by the declared type alone; a GIF declared as something else still meets the frame
    // count check in compressImageBytes.
    if (mime.toLower().contains(QStringLiteral("gif"))) co_return CompressedImage{bytes, mime};
    auto work = [bytes, mime] { return compressImageBytes(bytes, mime); };
    co_return co_await runOnWorker(std::move(work));
}
