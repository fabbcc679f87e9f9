/*
 * Tests the steps an avatar goes through before upload: flattening transparency, shrinking and
 * turning, plus the zoom label of the cropper. The picture steps take encoded bytes and return
 * encoded bytes, so the helpers encode a generated image beforehand and decode the result to look
 * at its size and pixels. Flattening and shrinking give back their input untouched when there is
 * nothing to do or the bytes are no picture.
 */
#include "app/core/image/avatar_image_steps.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

namespace {

QByteArray avatarStepBytes(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage avatarStepImage(const QByteArray& bytes)
{
    QImage image;
    image.loadFromData(bytes);
    return image;
}

// The format is detected from the bytes themselves, so it shows which encoding a step really
// wrote.
QByteArray avatarStepFormat(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    return QImageReader(&buffer).format();
}

TEST(AvatarImageSteps, TransparencyIsFlattenedOntoWhiteAndOpaquePicturesPassUnchanged)
{
    QImage clear(8, 8, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    // One opaque pixel among clear ones shows that flattening fills only what is transparent. The
    // exact colour comparison below leaves no room for lossy compression.
    clear.setPixelColor(0, 0, QColor(255, 0, 0, 255));
    const QImage flat = avatarStepImage(flattenAvatarTransparency(avatarStepBytes(clear, "png")));
    EXPECT_FALSE(flat.hasAlphaChannel());
    EXPECT_EQ(flat.pixelColor(5, 5), QColor(Qt::white));
    EXPECT_EQ(flat.pixelColor(0, 0), QColor(Qt::red));

    QImage photo(8, 8, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    const QByteArray jpeg = avatarStepBytes(photo, "jpeg");
    // Encoding a JPEG again would normally change its bytes, so equality shows that the opaque
    // picture was passed through.
    EXPECT_EQ(flattenAvatarTransparency(jpeg), jpeg);
    EXPECT_EQ(flattenAvatarTransparency("not a picture"), "not a picture");
}

TEST(AvatarImageSteps, UploadCopiesAreAtMost512OnTheLongerSide)
{
    QImage small(400, 300, QImage::Format_RGB32);
    small.fill(Qt::green);
    const QByteArray png = avatarStepBytes(small, "png");
    EXPECT_EQ(downscaleAvatarForUpload(png), png); // byte for byte

    QImage tall(1024, 2048, QImage::Format_RGB32);
    tall.fill(Qt::green);
    const QByteArray shrunk = downscaleAvatarForUpload(avatarStepBytes(tall, "png"));
    // The longer side goes from 2048 to 512, a factor of 1/4, so the width of 1024 becomes 256.
    EXPECT_EQ(avatarStepImage(shrunk).size(), QSize(256, 512));
    EXPECT_EQ(avatarStepFormat(shrunk), "jpeg");
    EXPECT_EQ(downscaleAvatarForUpload("junk"), "junk");
}

TEST(AvatarImageSteps, FourQuarterTurnsRestoreTheImageAndTheZoomLabelRounds)
{
    QImage marked(40, 20, QImage::Format_RGB32);
    marked.fill(Qt::white);
    // A black 10 by 10 block in the top-left corner makes the direction of a turn visible.
    // Clockwise, it lands at x 10 to 19 and y 0 to 9, and (15, 5) lies well inside it.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) marked.setPixelColor(x, y, Qt::black);
    QByteArray bytes = avatarStepBytes(marked, "png");
    bytes = rotateAvatarQuarterTurn(bytes);
    EXPECT_EQ(avatarStepImage(bytes).size(), QSize(20, 40));
    EXPECT_LT(avatarStepImage(bytes).pixelColor(15, 5).lightness(), 60); // the corner went top-right
    for (int i = 0; i < 3; ++i) bytes = rotateAvatarQuarterTurn(bytes);
    const QImage back = avatarStepImage(bytes);
    EXPECT_EQ(back.size(), QSize(40, 20));
    EXPECT_LT(back.pixelColor(4, 4).lightness(), 60);
    EXPECT_GT(back.pixelColor(30, 15).lightness(), 200);

    EXPECT_EQ(avatarCropperZoomPercent(1.0), 100);
    // 112.5 percent rounds up to 113.
    EXPECT_EQ(avatarCropperZoomPercent(1.125), 113);
    EXPECT_EQ(avatarCropperZoomPercent(2.345), 235);
}

} // namespace
