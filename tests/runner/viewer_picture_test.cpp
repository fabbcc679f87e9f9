// Decoding a file for the image viewer: animation frames with their delays, WebP through
// libwebp, the EXIF orientation, and a file that is no picture.
#include "runner/image_viewer/viewer_picture.h"

#include "tests/runner/viewer_gif.h"
#include "tests/support/temp_dir.h"

#include <QBuffer>
#include <QFile>

#include <webp/encode.h>

#include <gtest/gtest.h>

namespace {

// Returns the full path. The file is closed, and so flushed, when it goes out of scope, before the
// caller hands the path to the loader.
QString pictureWrite(const testsupport::TempDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.file(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

TEST(ViewerPictureTest, AnAnimationKeepsEveryFrameWithItsDelayAndShortDelaysPlayAtOneHundred)
{
    testsupport::TempDir dir;
    // The GIF counts in hundredths of a second: 2 and 5 become 20 and 50 ms, while 0 and 1, under
    // 20 ms, are raised to 100.
    const ViewerPicture gif = loadViewerPicture(pictureWrite(dir, "a.gif", viewerAnimatedGif({0, 1, 2, 5})));
    ASSERT_EQ(gif.frames.size(), 4u);
    EXPECT_EQ(gif.delaysMs, (std::vector<int>{100, 100, 20, 50}));
    const ViewerPicture one = loadViewerPicture(pictureWrite(dir, "one.gif", viewerAnimatedGif({7})));
    EXPECT_EQ(one.frames.size(), 1u);
    // A single frame has nothing to advance to, so its delay of 7 is dropped and the picture
    // counts as still.
    EXPECT_TRUE(one.delaysMs.empty());
}

TEST(ViewerPictureTest, WebpExifAndNonPictures)
{
    testsupport::TempDir dir;
    std::vector<uint8_t> rgba(30 * 20 * 4, 200);
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(rgba.data(), 30, 20, 30 * 4, &out);
    ASSERT_GT(size, 0u);
    // QByteArray copies the encoder's buffer, which belongs to libwebp and is released with
    // WebPFree just below.
    const QString webp = pictureWrite(dir, "p.webp", QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size)));
    WebPFree(out);
    const ViewerPicture still = loadViewerPicture(webp);
    ASSERT_EQ(still.frames.size(), 1u);
    EXPECT_EQ(still.frames[0].size(), QSize(30, 20));

    // A 40 x 20 JPEG whose EXIF says "rotate 90° clockwise" shows 20 x 40.
    QImage wide(40, 20, QImage::Format_RGB32);
    wide.fill(Qt::red);
    QByteArray jpeg;
    {
        // The buffer writes straight into jpeg, so its scope ends before the array is edited.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        wide.save(&buffer, "JPEG");
    }
    // Offset 2 is just behind the two-byte marker that opens a JPEG, so the EXIF segment comes
    // before the segments the encoder wrote.
    jpeg.insert(2, QByteArray::fromHex("FFE10022457869660000" "4D4D002A00000008" "0001" "011200030000000100060000" "00000000"));
    const ViewerPicture upright = loadViewerPicture(pictureWrite(dir, "r.jpg", jpeg));
    ASSERT_EQ(upright.frames.size(), 1u);
    EXPECT_EQ(upright.frames[0].size(), QSize(20, 40));

    // Failure is told by empty frames, whether the content is no picture despite its .png name,
    // the file is missing or the path is empty.
    EXPECT_TRUE(loadViewerPicture(pictureWrite(dir, "notes.png", "plain text")).frames.empty());
    EXPECT_TRUE(loadViewerPicture(dir.file("missing.png")).frames.empty());
    EXPECT_TRUE(loadViewerPicture(QString()).frames.empty());
}

} // namespace
