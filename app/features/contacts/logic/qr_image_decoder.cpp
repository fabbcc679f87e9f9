/*
 * Turns image bytes into QR text in at most two scans, one at full size and one on a smaller copy.
 * Decoding tries Qt first and libwebp second, and each step reports failure as an empty optional
 * that ends the attempt or leads to the next. The path-based entry reads the file, then hands the
 * bytes to a worker for all the pixel work.
 */
#include "app/features/contacts/logic/qr_image_decoder.h"

#include "app/core/image/image_utils.h"
#include "platform/async/worker.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <webp/decode.h>

#include <ZXing/ReadBarcode.h>
#include <ZXing/TextUtfEncoding.h>

namespace {

// The reader detects the format by content and keeps its allocation limit, so an image too
// large to hold gives nothing rather than exhausting memory.
std::optional<QImage> safeDecodeImage(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    // Applies the orientation stored in the photo's metadata, so the scan sees the picture
    // upright.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (!image.isNull()) return image;
    // Qt has no WebP plug-in here: libwebp, under the reader's allocation limit.
    int width = 0;
    int height = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    if (!WebPGetInfo(data, static_cast<size_t>(bytes.size()), &width, &height)) return std::nullopt;
    // Four bytes per pixel are compared with a limit given in megabytes, before any pixels are
    // decoded. The qint64 casts keep the product from overflowing int: 30000 x 30000 needs
    // 3,600,000,000 bytes.
    if (qint64(width) * height * 4 > qint64(QImageReader::allocationLimit()) * 1024 * 1024) return std::nullopt;
    image = decodeWebpImage(bytes);
    if (image.isNull()) return std::nullopt;
    return image;
}

std::optional<QImage> downscaleForQr(const QImage& image)
{
    // A longer side of exactly 1600 gets no second pass. A 4000 x 3000 image becomes 1600 x 1200,
    // and a 3000 x 4000 one 1200 x 1600.
    if (std::max(image.width(), image.height()) <= kQrDownscaleLongSide) return std::nullopt;
    const QImage small = image.height() > image.width()
                             ? image.scaledToHeight(kQrDownscaleLongSide, Qt::SmoothTransformation)
                             : image.scaledToWidth(kQrDownscaleLongSide, Qt::SmoothTransformation);
    if (small.isNull()) return std::nullopt;
    return small;
}

std::optional<QString> scanOnce(const QImage& image, const QrScanSpy& spy)
{
    if (spy) spy(image.size());
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull()) return std::nullopt;
    try {
        // The view borrows the pixels, so rgb must stay alive through the scan. The row stride is
        // passed because QImage pads rows to four bytes: 101 pixels take 303 bytes but occupy 304.
        const ZXing::ImageView view(rgb.constBits(), rgb.width(), rgb.height(), ZXing::ImageFormat::RGB,
                                    int(rgb.bytesPerLine()));
        ZXing::DecodeHints hints;
        // The library's own downscaling is off because decodeQrBytes makes the smaller pass
        // itself.
        hints.setFormats(ZXing::BarcodeFormat::QRCode)
            .setBinarizer(ZXing::Binarizer::LocalAverage)
            .setTryHarder(true)
            .setTryRotate(false)
            .setTryDownscale(false);
        const ZXing::Result result = ZXing::ReadBarcode(view, hints);
        if (!result.isValid()) return std::nullopt;
        const QString text = QString::fromStdString(ZXing::TextUtfEncoding::ToUtf8(result.text()));
        if (text.isEmpty()) return std::nullopt;
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

std::optional<QString> decodeQrBytes(const QByteArray& bytes, const QrScanSpy& spy)
{
    const std::optional<QImage> image = safeDecodeImage(bytes);
    if (!image) return std::nullopt;
    if (std::optional<QString> text = scanOnce(*image, spy)) return text;
    const std::optional<QImage> small = downscaleForQr(*image);
    if (!small) return std::nullopt;
    return scanOnce(*small, spy);
}

Task<std::optional<QString>> decodeQrFromImagePath(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
    QByteArray bytes = file.readAll();
    file.close();
    try {
        auto decoding = runOnWorker([bytes = std::move(bytes)] { return decodeQrBytes(bytes); });
        co_return co_await std::move(decoding);
    } catch (...) {
        co_return std::nullopt;
    }
}
