// Staging under the cap, checked paths, and photo compression on real images.
#include "app/features/chat/logic/attachments/attachment_preparation.h"

#include "platform/state/provider_container.h"
#include "tests/support/run_task.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Path and name are both the prefix with an index, so an entry such as n1 shows which list it came
// from and where it stood there.
QList<PickedFile> preparationFiles(int n, const QString& prefix)
{
    QList<PickedFile> out;
    for (int i = 0; i < n; ++i) out.append({prefix + QString::number(i), prefix + QString::number(i), 1});
    return out;
}

// A quality of -1 leaves the choice to Qt's image writer.
QByteArray preparationEncode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    QImageWriter w(&b, format);
    w.setQuality(quality);
    w.write(image);
    return out;
}

// Noise, so JPEG cannot squeeze it to nothing.
QImage preparationNoise(int w, int h, bool alpha)
{
    // Both formats use 32 bits per pixel, which is what makes the QRgb access to each scan line
    // below valid.
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    auto* rng = QRandomGenerator::global();
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Only red is random; green and blue follow the position. With alpha the ten leftmost
        // columns are fully transparent, so the image has pixels that really show through and not
        // just an unused alpha channel.
        for (int x = 0; x < w; ++x) line[x] = qRgba(rng->bounded(256), (x * 7) & 255, (y * 3) & 255, alpha && x < 10 ? 0 : 255);
    }
    return image;
}

QSize preparationDecodedSize(const QByteArray& bytes)
{
    QBuffer b;
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    QImageReader r(&b);
    // Applies the EXIF orientation. The size is then taken from the decoded image, because the
    // reader's own size does not include that turn.
    r.setAutoTransform(true);
    return r.read().size();
}

TEST(AttachmentStage, PlanAppendsUpToTheCap)
{
    // 8 + 5 is 13, over the cap of 10, so only n0 and n1 fit and the tenth file is n1.
    const AttachmentStagePlan eightPlusFive = planAttachmentStage(preparationFiles(8, "d"), preparationFiles(5, "n"));
    EXPECT_TRUE(eightPlusFive.cutOff);
    ASSERT_EQ(eightPlusFive.files.size(), 10);
    EXPECT_EQ(eightPlusFive.files[9].name, "n1");
    const AttachmentStagePlan full = planAttachmentStage(preparationFiles(10, "d"), preparationFiles(1, "n"));
    EXPECT_TRUE(full.cutOff);
    EXPECT_EQ(full.files.size(), 10);
    // A full draft alone is not a cut: with nothing new to add, nothing was left out.
    EXPECT_FALSE(planAttachmentStage(preparationFiles(10, "d"), {}).cutOff);
    EXPECT_FALSE(planAttachmentStage({}, preparationFiles(3, "n")).cutOff);
}

TEST(AttachmentStage, PrepareChecksFilesFillsNamesAndSizesAndStages)
{
    QTemporaryDir tmp;
    QFile f(tmp.filePath("notes.txt"));
    f.open(QIODevice::WriteOnly);
    f.write("hello");
    // Closed before the check, so the size read from disk is the full five bytes.
    f.close();
    ProviderContainer scope;
    // One good file without name or size, one path that does not exist and one folder. The bad
    // picks are reported in the order given and do not stop the good one from being staged.
    const AttachmentStageResult r =
        prepareAttachments(scope, "c1", {{tmp.filePath("notes.txt"), "", 0}, {tmp.filePath("gone.pdf"), "gone.pdf", 3}, {tmp.path(), "dir", 0}});
    EXPECT_FALSE(r.cutOff);
    ASSERT_EQ(r.rejected.size(), 2);
    EXPECT_EQ(r.rejected[0].reason, AttachmentRejection::Reason::missing);
    EXPECT_EQ(r.rejected[1].reason, AttachmentRejection::Reason::notAFile);
    const QList<PickedFile> draft = scope.read(chatComposerAttachmentDraftProvider("c1").notifier)->state();
    ASSERT_EQ(draft.size(), 1);
    // Name and size were left blank in the pick, so both values here were filled in from the file
    // itself.
    EXPECT_EQ(draft[0].name, "notes.txt");
    EXPECT_EQ(draft[0].size, 5);
    EXPECT_FALSE(stageComposerAttachments(scope, "c1", {}));
}

TEST(ImageCompression, SniffsTheCommonSignatures)
{
    EXPECT_EQ(sniffImageMime("GIF89a.."), "image/gif");
    // The length is passed explicitly because the text holds zero bytes, at which a plain
    // conversion from a C string would stop.
    EXPECT_EQ(sniffImageMime(QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16)), "image/webp");
    EXPECT_EQ(sniffImageMime(QByteArray("\x89PNG\r\n\x1a\n", 8)), "image/png");
    // The start of a JPEG gives no result here: the function does not recognise that type, so the
    // caller's own type has to serve.
    EXPECT_FALSE(sniffImageMime("\xff\xd8\xff\xe0"));
}

TEST(ImageCompression, LargePhotosShrinkTo1920AsJpegAndTransparentOnesAsPng)
{
    // The longer side is brought to 1920, a factor of 0.64, so 3000 x 2000 becomes 1920 x 1280.
    const QByteArray jpeg = preparationEncode(preparationNoise(3000, 2000, false), "jpeg", 95);
    const CompressedImage photo = compressImageBytes(jpeg, "image/jpeg");
    EXPECT_EQ(photo.mime, "image/jpeg");
    EXPECT_EQ(preparationDecodedSize(photo.bytes), QSize(1920, 1280));
    EXPECT_LT(photo.bytes.size(), jpeg.size());

    // The same factor applies to the height: 1000 x 3000 becomes 640 x 1920. The transparent
    // columns keep it a PNG, since JPEG has no alpha.
    const QByteArray png = preparationEncode(preparationNoise(1000, 3000, true), "png");
    const CompressedImage tall = compressImageBytes(png, "image/png");
    EXPECT_EQ(tall.mime, "image/png");
    EXPECT_EQ(preparationDecodedSize(tall.bytes), QSize(640, 1920));
}

TEST(ImageCompression, SmallImagesAndUndecodableBytesStayAsTheyAre)
{
    const QByteArray small = preparationEncode(preparationNoise(1200, 800, false), "jpeg", 30);
    // Guards the setup: over the threshold the image would take the re-encoding path and the check
    // below would test something else.
    ASSERT_LE(small.size(), kUploadByteThreshold);
    const CompressedImage kept = compressImageBytes(small, "image/jpeg");
    EXPECT_EQ(kept.bytes, small);
    // Bytes that cannot be decoded come back with the type they were given, so a failed decode
    // does not lose the upload.
    const CompressedImage junk = compressImageBytes("not an image", "image/png");
    EXPECT_EQ(junk.bytes, "not an image");
    EXPECT_EQ(junk.mime, "image/png");
    // A 1200 x 800 image over the threshold is re-encoded without resizing, only when smaller.
    const QByteArray big = preparationEncode(preparationNoise(1200, 800, false), "png");
    // The opposite guard: noise compresses badly as PNG, which puts the same dimensions over the
    // threshold.
    ASSERT_GT(big.size(), kUploadByteThreshold);
    const CompressedImage redone = compressImageBytes(big, "image/png");
    // The image is opaque, so it may change from PNG to JPEG.
    EXPECT_EQ(redone.mime, "image/jpeg");
    EXPECT_EQ(preparationDecodedSize(redone.bytes), QSize(1200, 800));
}

TEST(ImageCompression, GifAndAnimatedImagesGoUnchangedUnderTheirSniffedType)
{
    // The type is matched without regard to case and returned exactly as passed in, capitals
    // included.
    const CompressedImage gif = testsupport::runTask(compressImageForUpload("GIF89a-anything", "IMAGE/GIF"));
    EXPECT_EQ(gif.bytes, "GIF89a-anything");
    EXPECT_EQ(gif.mime, "IMAGE/GIF");
    // Two frames of a 1 x 1 GIF handed over as a JPEG: untouched, and called a GIF.
    const QByteArray frame = QByteArray::fromHex("21f904000a000000" "2c000000000100010000" "0202440100");
    const QByteArray twoFrames = QByteArray::fromHex("47494638396101000100800000000000ffffff") + frame + frame + "\x3b";
    // Re-encoding would keep a single frame, so an animated image must pass through whole,
    // whatever type the caller claims.
    const CompressedImage animated = compressImageBytes(twoFrames, "image/jpeg");
    EXPECT_EQ(animated.bytes, twoFrames);
    EXPECT_EQ(animated.mime, "image/gif");
}

TEST(ImageCompression, ExifRotatedPhotoComesOutUpright)
{
    // A 40 x 20 JPEG whose EXIF says "rotate 90° clockwise": upright it is 20 x 40.
    QByteArray jpeg = preparationEncode(preparationNoise(40, 20, false), "jpeg", 90);
    const QByteArray exif = QByteArray::fromHex("FFE10022457869660000" "4D4D002A00000008" "0001" "011200030000000100060000" "00000000");
    // A JPEG begins with a two-byte start marker and its segments follow, so the EXIF block goes
    // in at offset 2.
    jpeg.insert(2, exif);
    // Proves that the inserted block is read as a rotation; otherwise the check at the end would
    // say nothing about turning the photo.
    ASSERT_EQ(preparationDecodedSize(jpeg), QSize(20, 40));
    const CompressedImage out = compressImageBytes(jpeg, "image/jpeg");
    QImage plain = QImage::fromData(out.bytes); // without EXIF handling
    // The pixels themselves were turned, so viewers that ignore EXIF show it upright too. The
    // photo is far below the size limit, which shows that a rotation alone is reason enough to
    // re-encode.
    EXPECT_EQ(plain.size(), QSize(20, 40));
}

} // namespace
