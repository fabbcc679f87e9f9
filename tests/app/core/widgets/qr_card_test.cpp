/*
 * Checks a user's QR card by reading its picture back with a barcode decoder and by clicking its
 * share row. The link in the code and the link that gets copied differ: the code holds an app
 * link, the row copies a share URL. A fake clipboard records each attempt and can be told to
 * refuse, which shows that the check mark depends on a successful copy.
 */
#include "app/core/widgets/shared/qr_card.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QLabel>

#include <ZXing/ReadBarcode.h>
#include <ZXing/TextUtfEncoding.h>

using namespace testsupport;

namespace {

class QrClipboard final : public ClipboardPort {
public:
    bool trySet(const QString& text) override
    {
        // Counted before the refusal, so failed attempts show up as well.
        ++attempts;
        if (refuse) return false;
        copied = text;
        return true;
    }
    bool refuse = false;
    int attempts = 0;
    QString copied;
};

// Returns an empty string when no QR code is found, which is how the tests recognise an unreadable
// picture.
std::string decodeQr(const QImage& image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only borrows the pixels, so the grey image must stay alive while it is read. The
    // row stride is passed because QImage pads rows to four bytes: a width of 221 takes 224.
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum, int(grey.bytesPerLine()));
    const ZXing::Result r = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    return r.isValid() ? ZXing::TextUtfEncoding::ToUtf8(r.text()) : std::string();
}

class QrCardTest : public KitTest {
protected:
    // The cards were built on this fixture's container, which is destroyed before the base
    // fixture's members, so they are deleted here first. Only direct children are listed, as each
    // takes its own children with it.
    void TearDown() override { qDeleteAll(page_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); }
    QrCard* card(QrCardInputs inputs) { return add(new QrCard(scope_, std::move(inputs))); }
    QWidget* shareRow(QrCard* c) { return c->findChild<QWidget*>("qrShareRow"); }

    // Members are destroyed in reverse order, so the directory and the clipboard must be declared
    // before what uses them.
    TempDir dir_;
    QrClipboard clipboard_;
    ScopedClipboardPort useClipboard_{clipboard_};
    ProviderContainer scope_{std::vector<ProviderOverride>{
        networkImageCacheProvider.overrideWith([this](Ref&) { return std::make_shared<NetworkImageCache>(dir_.file("img")); }),
        preferenceStoreProvider.overrideWith([this](Ref&) { return std::make_shared<PreferenceStore>(dir_.file("p.json")); }),
    }};
};

TEST_F(QrCardTest, TheCodeCarriesTheUserLinkAndTooLongIdsShowTheFailure)
{
    const std::optional<QImage> qr = QrCard::renderQr(QrCard::userLink("u_42"));
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->size(), QSize(220, 220));
    EXPECT_EQ(decodeQr(*qr), "halvorn://u/u_42");

    // Lowercase letters need byte mode, where a QR code holds at most 2953 bytes, so 8000
    // characters cannot fit.
    QrCard* tooLong = card({.userId = QString(8000, QLatin1Char('x'))});
    EXPECT_TRUE(tooLong->qrFailed());
    const QImage shown = tooLong->grab().toImage();
    EXPECT_EQ(decodeQr(shown), "");
}

TEST_F(QrCardTest, AnEmptyNameShowsTheQuestionMarkAndUnnamed)
{
    QrCard* c = card({.userId = "u1"});
    EXPECT_EQ(c->nameText(), "Unnamed");
    EXPECT_EQ(c->findChild<QLabel*>("qrCardName")->text(), "Unnamed");
    EXPECT_EQ(c->findChild<UnifiedAvatar*>()->options().name, "?");
    EXPECT_EQ(decodeQr(c->grab().toImage()), "halvorn://u/u1");
}

TEST_F(QrCardTest, ClickAndRightClickCopyTheShareLinkAndTheCheckWaitsForTheCopy)
{
    QrCard* c = card({.userId = "u7", .name = "Ada"});
    QWidget* row = shareRow(c);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::RightButton);
    QApplication::processEvents();
    EXPECT_EQ(clipboard_.copied, QrCard::shareUrl("u7"));
    EXPECT_TRUE(QrCard::shareUrl("u7").endsWith("/u/u7"));
    EXPECT_TRUE(c->acknowledged());
    clock_.advance(1300);
    EXPECT_FALSE(c->acknowledged());

    // Cleared so that the text left by the right click cannot satisfy the next check.
    clipboard_.copied.clear();
    QTest::mouseClick(shareRow(c), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(clipboard_.copied, QrCard::shareUrl("u7"));

    // A refused clipboard shows no check.
    clock_.advance(1300);
    clipboard_.refuse = true;
    QTest::mouseClick(shareRow(c), Qt::LeftButton);
    QApplication::processEvents();
    clock_.advance(150);
    QApplication::processEvents();
    // The two successful copies took at least one attempt each and the refused one adds a first
    // try and a retry, which the 150 ms above allow for.
    EXPECT_GE(clipboard_.attempts, 4);
    EXPECT_FALSE(c->acknowledged());
}

} // namespace
