/*
 * Checks the decoder on generated pictures by two results at once: the text it returns and the
 * sizes at which it scanned. The scan sizes show how much work was done, so a needless second scan
 * fails a test even when the text is right. Pictures pass as encoded bytes, and the last test goes
 * through a file.
 */
#include "app/features/contacts/logic/qr_image_decoder.h"

#include "tests/support/fake_service/qr_pictures.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

using testsupport::encodeQrPicture;
using testsupport::qrPicture;

namespace {

const QByteArray kText = "https://halvorn.app/u/usr_01HZX3K7Q2M4N5P6R7S8T9V0WA";

struct Decoded {
    std::optional<QString> text;
    // One entry per scan in the order they ran; empty when the bytes never became an image.
    QList<QSize> scans;
};

Decoded decode(const QByteArray& bytes)
{
    Decoded out;
    out.text = decodeQrBytes(bytes, [&out](QSize size) { out.scans << size; });
    return out;
}

TEST(QrImageDecoderTest, ReadsTheCodeInEachFormatWithOneScan)
{
    const QImage picture = qrPicture(kText, {1200, 900}, 12);
    for (const char* format : {"PNG", "JPEG", "WEBP"}) {
        SCOPED_TRACE(format);
        const Decoded d = decode(encodeQrPicture(picture, format));
        EXPECT_EQ(d.text, QString::fromUtf8(kText));
        EXPECT_EQ(d.scans, QList<QSize>({QSize(1200, 900)}));
    }
}

TEST(QrImageDecoderTest, NothingFromNoImageNoCodeOrACodeTooSmall)
{
    QImage blank(1200, 900, QImage::Format_RGB32);
    blank.fill(Qt::white);
    // Fewer pixels than modules: the code is there but cannot be read.
    QImage tiny = blank;
    {
        QPainter p(&tiny);
        p.drawImage(600, 450, qrPicture(kText, {40, 40}, 1).scaled(20, 20, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    // The first two cases stop before any scan. The other two decode to 1200 x 900, already within
    // a long side of 1600, so a failed scan is not followed by a smaller one.
    const struct {
        const char* what;
        QByteArray bytes;
        QList<QSize> scans;
    } cases[] = {
        {"not an image", QByteArray("%PDF-1.4 not a picture"), {}},
        {"empty file", QByteArray(), {}},
        {"no code, small image: one scan", encodeQrPicture(blank, "PNG"), {QSize(1200, 900)}},
        {"a code too small", encodeQrPicture(tiny, "PNG"), {QSize(1200, 900)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = decode(c.bytes);
        EXPECT_FALSE(d.text);
        EXPECT_EQ(d.scans, c.scans);
    }
}

// The first scan is at full size. The second scales the long side to 1600 and keeps the
// proportions: 4000 x 3000 shrinks by 0.4 to 1600 x 1200, and the upright picture gives 1200 x
// 1600.
TEST(QrImageDecoderTest, ALargeNoisyPhotoIsReadByTheSecondScanAtALongSideOf1600)
{
    const struct {
        QSize size;
        QSize second;
    } cases[] = {{{4000, 3000}, {1600, 1200}}, {{3000, 4000}, {1200, 1600}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.width());
        const Decoded d = decode(encodeQrPicture(qrPicture(kText, c.size, 20, 0.05), "PNG"));
        EXPECT_EQ(d.text, QString::fromUtf8(kText));
        EXPECT_EQ(d.scans, QList<QSize>({c.size, c.second}));
    }
}

TEST(QrImageDecoderTest, SeveralCodesGiveOneOfThem)
{
    QImage two(1600, 800, QImage::Format_RGB32);
    two.fill(Qt::white);
    const QImage a = qrPicture("first", {700, 700}, 12);
    const QImage b = qrPicture("second", {700, 700}, 12);
    {
        QPainter p(&two);
        // The codes span 40 to 740 and 860 to 1560 across, so they do not overlap.
        p.drawImage(40, 50, a);
        p.drawImage(860, 50, b);
    }
    const std::optional<QString> text = decode(encodeQrPicture(two, "PNG")).text;
    ASSERT_TRUE(text);
    // Which of the two is returned is left open; the test only demands one whole text and not a
    // mixture.
    EXPECT_TRUE(*text == "first" || *text == "second") << text->toStdString();
}

TEST(QrImageDecoderTest, TheFileIsReadAndAMissingOneGivesNothing)
{
    testsupport::TempDir dir;
    QFile file(dir.file("code.png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(encodeQrPicture(qrPicture("hello", {400, 400}, 8), "PNG"));
    // Closed before decoding, so that buffered bytes are on disk when the path is read.
    file.close();
    EXPECT_EQ(testsupport::runTask(decodeQrFromImagePath(dir.file("code.png"))), QStringLiteral("hello"));
    EXPECT_FALSE(testsupport::runTask(decodeQrFromImagePath(dir.file("missing.png"))));
}

} // namespace
