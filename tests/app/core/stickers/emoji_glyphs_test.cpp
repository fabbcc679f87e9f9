// Own emoji glyphs, glyph insertion, sticker asset paths and the bundled artwork.
#include "app/core/stickers/app_assets.h"
#include "app/core/stickers/emoji_glyphs.h"
#include "app/core/stickers/sticker_catalog.h"

#include "tests/support/qt_print.h"

#include <gtest/gtest.h>

namespace {

// The dog face lies above U+FFFF, so it takes two UTF-16 code units in a QString, and the caret
// positions below count it as 2.
const QString kDog = QStringLiteral("\U0001F436");

TEST(EmojiGlyphsTest, DogFaceBecomesAnImagePiece)
{
    auto pieces = emojiGlyphSpans(u"Good dog "_qs + kDog + u"!"_qs, 22);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].text, u"Good dog "_qs);
    EXPECT_TRUE(pieces[1].isImage());
    EXPECT_EQ(pieces[1].asset, u"assets/emoji/doge.png"_qs);
    // The width follows from the height: 22 * 1.08 = 23.76.
    EXPECT_DOUBLE_EQ(pieces[1].size.width(), 23.76);
    EXPECT_DOUBLE_EQ(pieces[1].size.height(), 22);
    EXPECT_EQ(pieces[2].text, u"!"_qs);

    // Without a height argument the image is 14 high. A text that is only the glyph gives one
    // piece, with no empty text pieces around it.
    auto alone = emojiGlyphSpans(kDog);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_TRUE(alone[0].isImage());
    EXPECT_DOUBLE_EQ(alone[0].size.height(), 14);
    auto none = emojiGlyphSpans(u"no dog"_qs);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_FALSE(none[0].isImage());
    EXPECT_EQ(none[0].text, u"no dog"_qs);
    EXPECT_EQ(emojiGlyphAssetOf(u"😀"_qs), std::nullopt);
}

TEST(EmojiGlyphsTest, InsertingReplacesTheSelectionOrAppendsForAnInvalidOne)
{
    // An invalid selection appends, and the caret lands after the glyph: 3 + 2 = 5.
    auto atEnd = insertGlyphAt(u"abc"_qs, -1, -1, kDog);
    EXPECT_EQ(atEnd.text, u"abc"_qs + kDog);
    EXPECT_EQ(atEnd.caret, 5);
    // The end of the range is exclusive: "bc" goes, "a" and "d" stay, and the caret is 1 + 2 = 3.
    auto replaced = insertGlyphAt(u"abcd"_qs, 1, 3, u"😀"_qs);
    EXPECT_EQ(replaced.text, u"a😀d"_qs);
    EXPECT_EQ(replaced.caret, 3);
}

TEST(EmojiGlyphsTest, StickerAssetPathsAndArtwork)
{
    const StickerPack* spark = StickerCatalog::packById(u"spark"_qs);
    ASSERT_NE(spark, nullptr);
    EXPECT_EQ(spark->assetPathOf(u"hi"_qs), u"assets/stickers/spark/hi.png"_qs);
    EXPECT_EQ(StickerCatalog::tryParse(u"[halv:spark.thx]"_qs)->assetPath(), u"assets/stickers/spark/thx.png"_qs);
    // An unknown sticker or pack still parses as a token; only its asset path is absent.
    EXPECT_EQ(StickerCatalog::tryParse(u"[halv:spark.nope]"_qs)->assetPath(), std::nullopt);
    EXPECT_EQ(StickerCatalog::tryParse(u"[halv:other.hi]"_qs)->assetPath(), std::nullopt);
    for (const StickerDef& def : spark->stickers) {
        // A non-null image could still be blank, so the centre pixel must also have some opacity.
        const QImage image = loadAppAsset(spark->assetPathOf(def.id), QSize(64, 64));
        ASSERT_FALSE(image.isNull()) << def.id.toStdString();
        EXPECT_NE(image.pixelColor(32, 32).alpha(), 0) << def.id.toStdString();
    }
    EXPECT_FALSE(loadAppAsset(u"assets/emoji/doge.png"_qs, QSize(24, 22)).isNull());
    EXPECT_TRUE(loadAppAsset(u"assets/stickers/spark/missing.png"_qs, QSize(8, 8)).isNull());
    // Starting with assets/ is not enough: a path that climbs out through ".." must not count as
    // an asset.
    EXPECT_FALSE(appAssetExists(u"assets/../etc/passwd"_qs));
}

} // namespace
