// Reading a picked background: the size cap before any read, pictures that do not decode, the
// decode on a worker, and the colours taken from colourful and grey pictures.
#include "app/features/chat/logic/conversation_tools/chat_wallpaper_pick.h"

#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QThread>

#include <webp/encode.h>

#include <gtest/gtest.h>

namespace {

// The file is closed, and so flushed, when f goes out of scope on return; the caller can read the
// path straight away.
QString wallpaperTestWrite(const testsupport::TempDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile f(dir.file(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return f.fileName();
}

QByteArray wallpaperTestImage(const char* format, QColor colour, QSize size = {400, 300})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    // WebP is encoded with libwebp itself, so the test does not depend on a Qt image plugin for
    // that format.
    if (QByteArray(format) == "WEBP") {
        // The encoder expects three bytes per pixel in the order red, green, blue, whereas RGB32
        // uses four.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        uint8_t* out = nullptr;
        // Rows are passed with their real stride, because QImage pads each one to a multiple of
        // four bytes: 400 pixels take 1200, but 401 would take 1204 and not 1203.
        const size_t n = WebPEncodeRGB(rgb.constBits(), rgb.width(), rgb.height(), static_cast<int>(rgb.bytesPerLine()), 80, &out);
        // Copies the encoder's buffer, which has to happen before WebPFree releases it.
        bytes = QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(n));
        WebPFree(out);
        return bytes;
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

TEST(WallpaperPick, RefusesAFileOverTheCapBeforeReadingIt)
{
    testsupport::TempDir dir;
    QFile big(dir.file("big.jpg"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte over the cap is the smallest size that must be refused.
    ASSERT_TRUE(big.resize(kWallpaperMaxBytes + 1)); // sparse: nothing to read
    big.close();
    try {
        testsupport::runTask(loadWallpaperPick(big.fileName()));
        FAIL() << "not refused";
    } catch (const WallpaperPickError& e) {
        EXPECT_EQ(e.refusal(), WallpaperPickRefusal::tooLarge);
        EXPECT_EQ(wallpaperPickRefusalText(e.refusal()), "The image exceeds the 100 MB limit.");
    }
}

TEST(WallpaperPick, APictureThatDoesNotDecodeIsRefused)
{
    testsupport::TempDir dir;
    // Two kinds of junk: plain text, and a PNG cut after 40 bytes. The signature and header chunk
    // take 8 + 25 = 33 of those, so the second still looks like a PNG but holds no picture data.
    for (const QByteArray& junk : {QByteArray("not a picture at all"), wallpaperTestImage("PNG", Qt::red).left(40)}) {
        const QString path = wallpaperTestWrite(dir, "bad.png", junk);
        try {
            testsupport::runTask(loadWallpaperPick(path));
            FAIL() << "not refused";
        } catch (const WallpaperPickError& e) {
            EXPECT_EQ(e.refusal(), WallpaperPickRefusal::unreadable);
            EXPECT_EQ(wallpaperPickRefusalText(e.refusal()), "Couldn't read the image");
        }
    }
}

TEST(WallpaperPick, JpegPngAndWebpDecodeAndGiveColours)
{
    testsupport::TempDir dir;
    for (const char* format : {"JPG", "PNG", "WEBP"}) {
        const QByteArray bytes = wallpaperTestImage(format, QColor(30, 90, 200));
        ASSERT_FALSE(bytes.isEmpty()) << format;
        const QString path = wallpaperTestWrite(dir, QString("pic.") + QString(format).toLower(), bytes);
        const WallpaperPick pick = testsupport::runTask(loadWallpaperPick(path));
        // The pick keeps the file's bytes exactly as they were, without encoding them again.
        EXPECT_EQ(pick.bytes, bytes) << format;
        EXPECT_EQ(pick.sourceName, QString("pic.") + QString(format).toLower());
        EXPECT_FALSE(pick.derived.neutral) << format;
        // A blue seed: blue dominates.
        EXPECT_GT(qBlue(pick.derived.seed), qRed(pick.derived.seed)) << format;
    }
}

TEST(WallpaperPick, GreyPicturesAreNeutralAndTheScrimFollowsBrightness)
{
    struct Case {
        QColor colour;
        bool neutral;
        double scrim;
    };
    // The greys step the scrim down from 0.45 through 0.3 to 0.16 as they darken. The red's
    // strongest channel, 220, is far above the middle grey's 128 and yet its scrim is lower, so
    // brightness is not simply the largest channel.
    for (const Case& c : {Case{QColor(240, 240, 240), true, 0.45}, Case{QColor(128, 128, 128), true, 0.3}, Case{QColor(20, 20, 20), true, 0.16},
                          Case{QColor(220, 40, 40), false, 0.16}}) {
        // PNG is lossless, so the colours judged are exactly those listed.
        const WallpaperDerived d = deriveWallpaperFromImageBytes(wallpaperTestImage("PNG", c.colour));
        EXPECT_EQ(d.neutral, c.neutral) << c.colour.name().toStdString();
        EXPECT_DOUBLE_EQ(d.scrim, c.scrim) << c.colour.name().toStdString();
    }
}

} // namespace
