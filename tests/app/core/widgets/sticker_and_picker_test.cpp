// Sticker views, the collection grid, and the emoji picker: placement, tabs, closing and the
// dog-face glyph.
#include "app/core/stickers/sticker_catalog.h"
#include "app/core/widgets/desktop/emoji_picker.h"
#include "app/core/widgets/shared/kit_shadow_layer.h"
#include "app/core/widgets/shared/sticker_views.h"
#include "platform/async/fire_and_forget.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/support/qt_print.h"
#include "tests/support/temp_dir.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>

namespace {

// The arguments are the anchor, the window size and the card size. For the first case, 900 + 8 +
// 360 would pass the right edge at 1000, so the card flips to 900 - 8 - 360 = 532.
TEST(EmojiPickerPlacementTest, OpensBesideTheAnchorFlipsAndClamps)
{
    // 100 from the right of a 1000-wide window: to the left, left edge at anchor - 368.
    EXPECT_EQ(placeEmojiPickerCard({900, 100}, {1000, 800}, {360, 440}), QRect(900 - 368, 108, 360, 440));
    // Below right when it fits.
    EXPECT_EQ(placeEmojiPickerCard({100, 100}, {1000, 800}, {360, 440}).topLeft(), QPoint(108, 108));
    // Near the bottom: opens upwards, never nearer than 24 to the top.
    EXPECT_EQ(placeEmojiPickerCard({100, 780}, {1000, 800}, {360, 440}).y(), 780 - 8 - 440);
    // Neither side has room: downwards the card would end at 748 in a window 500 high, upwards it
    // would start at -148. The upper limit of 24 decides.
    EXPECT_EQ(placeEmojiPickerCard({100, 300}, {1000, 500}, {360, 440}).y(), 24);
    // A tiny window: the lower limits win; the height is capped at H - 40.
    const QRect tiny = placeEmojiPickerCard({50, 50}, {200, 150}, {360, 440});
    // To the left the card would start at 50 - 368, far below zero, so it is held at 16, and at 24
    // from the top. The height comes from 150 - 40 = 110.
    EXPECT_EQ(tiny.topLeft(), QPoint(16, 24));
    EXPECT_EQ(tiny.height(), 110);
}

TEST(EmojiPickerPlacementTest, TabIndicesWithAndWithoutACollection)
{
    using T = EmojiPickerTab;
    // The order matters, as tabs are chosen by index. A collection goes between the other two and
    // moves the stickers from index 1 to 2.
    EXPECT_EQ(emojiPickerTabs(false, false), (std::vector<T>{T::emoji}));
    EXPECT_EQ(emojiPickerTabs(false, true), (std::vector<T>{T::emoji, T::stickers}));
    EXPECT_EQ(emojiPickerTabs(true, true), (std::vector<T>{T::emoji, T::collection, T::stickers}));
    EXPECT_EQ(emojiPickerFixedSet().size(), 82);
    // One emoji made of several code points joined together. It must stay whole as a single entry
    // of the set, not be split into its parts.
    EXPECT_EQ(emojiPickerFixedSet()[24], QStringLiteral("\U0001F636\u200D\U0001F32B\uFE0F"));
}

class StickerPickerTest : public KitTest {};

TEST_F(StickerPickerTest, StickerViewsAndTheBrokenImage)
{
    const StickerPack* spark = StickerCatalog::packById(u"spark"_qs);
    auto* hi = add(new StickerView(spark->assetPathOf(u"hi"_qs), 64));
    EXPECT_FALSE(hi->broken());
    // A path in a known pack with no picture behind it: the view must report itself broken, not
    // fail.
    auto* missing = add(new StickerView(u"assets/stickers/spark/none.png"_qs, 64));
    EXPECT_TRUE(missing->broken());

    testsupport::TempDir dir;
    QImage red(10, 10, QImage::Format_ARGB32);
    red.fill(Qt::red);
    // Asserted, because the first cell can only count as intact if the picture was really written.
    ASSERT_TRUE(red.save(dir.file(u"a.png"_qs)));
    QStringList sent;
    QList<QPoint> settingsAt;
    // The second file is never created, so it stands for a sticker that was deleted after being
    // collected. The grid must still give it a cell.
    auto* grid = add(new CollectedStickerGrid({.files = {dir.file(u"a.png"_qs), dir.file(u"deleted.png"_qs)},
                                               .onSend = [&](const QString& f) { sent << f; },
                                               .onOpenSettings = [&](QPoint at) { settingsAt << at; }}));
    const auto cells = grid->cells();
    ASSERT_EQ(cells.size(), 2);
    EXPECT_FALSE(cells[0]->broken());
    EXPECT_TRUE(cells[1]->broken());
    ASSERT_NE(grid->settingsTile(), nullptr);
    // The click goes to the widget around the view, which is what takes the press. A broken
    // picture must not make the cell inactive.
    QTest::mouseClick(cells[1]->parentWidget(), Qt::LeftButton);
    EXPECT_EQ(sent, QStringList{dir.file(u"deleted.png"_qs)}) << "a deleted file still sends";
    // The settings tile opens from the keyboard too: without a press it reports the origin.
    QWidget* settings = grid->settingsTile();
    EXPECT_EQ(settings->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    settings->setFocus();
    QTest::keyClick(settings, Qt::Key_Space);
    QTest::keyClick(settings, Qt::Key_Return);
    // Space and Return each open the settings once. There is no pointer position to report, so
    // both give (0, 0).
    EXPECT_EQ(settingsAt, (QList<QPoint>{QPoint(0, 0), QPoint(0, 0)}));
    QTest::mouseClick(settings, Qt::LeftButton, {}, QPoint(5, 6));
    ASSERT_EQ(settingsAt.size(), 3);
    EXPECT_EQ(settingsAt.last(), settings->mapToGlobal(QPoint(5, 6))) << "a click reports where it pressed";

    auto* badge = add(new StickerMarkBadge(16));
    // The star takes 0.66 of the badge: 16 * 0.66 = 10.56.
    EXPECT_DOUBLE_EQ(badge->starSize(), 10.56);
    // Two pixels tell star from circle: (8, 8) is the middle, and (3, 4) is farther from it than
    // half the star's size, 5.28, but still within the circle's radius of 8.
    const QImage drawn = badge->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(8, 8).rgb(), AppPaletteContext::palette(badge).onAccent().rgb()) << "the star's centre";
    EXPECT_EQ(drawn.pixelColor(3, 4).rgb(), AppPaletteContext::palette(badge).accent().rgb()) << "the circle";

    // With no files and no callbacks there is no settings tile, and the grid shows its empty label
    // instead.
    auto* empty = add(new CollectedStickerGrid({}));
    EXPECT_EQ(empty->settingsTile(), nullptr);
    EXPECT_NE(empty->findChild<QLabel*>(u"stickerCollectionEmpty"_qs), nullptr);
}

TEST_F(StickerPickerTest, DogFaceGlyphSize)
{
    auto* dog = add(new EmojiGlyphText(QStringLiteral("\U0001F436"), 22));
    EXPECT_TRUE(dog->drawnFromAsset());
    // The dog face is wider than it is high: 22 * 1.08 = 23.76, while the height stays at the font
    // size.
    EXPECT_DOUBLE_EQ(dog->glyphSize().width(), 23.76);
    EXPECT_DOUBLE_EQ(dog->glyphSize().height(), 22);
    EXPECT_FALSE(add(new EmojiGlyphText(u"😀"_qs, 22))->drawnFromAsset());
}

TEST_F(StickerPickerTest, GlyphsGoInAtTheCaret)
{
    auto* field = add(new QPlainTextEdit(u"ab cd"_qs));
    QTextCursor c = field->textCursor();
    c.setPosition(1);
    // Selects "b c", positions 1 to 4, so the insertion must replace a selection and not merely
    // add at the caret.
    c.setPosition(4, QTextCursor::KeepAnchor);
    field->setTextCursor(c);
    insertGlyphAtCursor(field, QStringLiteral("\U0001F436"));
    EXPECT_EQ(field->toPlainText(), u"a\U0001F436d"_qs);
    // The glyph takes two UTF-16 units in a QString, so the caret ends at 1 + 2 = 3, just behind
    // it. The line edit below goes from 2 to 4 for the same reason.
    EXPECT_EQ(field->textCursor().position(), 3);
    auto* line = add(new QLineEdit(u"hi"_qs));
    line->setCursorPosition(2);
    insertGlyphAtCursor(line, u"😀"_qs);
    EXPECT_EQ(line->text(), u"hi😀"_qs);
    EXPECT_EQ(line->cursorPosition(), 4);
}

TEST_F(StickerPickerTest, EscAndOutsideClicksPickNothingAndAnEmojiClosesFirst)
{
    QStringList picked;
    bool closedA = false;
    // Starts a picker and returns its shell while the coroutine is still waiting. The flag is set
    // once the awaited call ends, so a test can see when the picker is done.
    auto open = [&](EmojiPickerOptions o, bool* closed) {
        // Captures nothing and takes what it needs as parameters. Parameters are copied into the
        // coroutine's frame, while captures would live in this lambda object, which is gone once
        // open() returns.
        auto run = [](QWidget* ctx, QStringList* out, EmojiPickerOptions o, bool* closed) -> Task<void> {
            co_await showDesktopEmojiPicker(ctx, ctx->mapToGlobal(QPoint(20, 20)), [out](QString e) { *out << e; }, std::move(o));
            *closed = true;
        };
        // Removes an earlier picker that is still waiting for deferred deletion; otherwise
        // findChild below could return the old shell instead of the new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        fireAndForget("test.picker", run(page_, &picked, std::move(o), closed));
        return window_.findChild<EmojiPickerShell*>();
    };
    EmojiPickerShell* shell = open({}, &closedA);
    ASSERT_NE(shell, nullptr);
    // No sticker callback was given, so the emoji tab is the only one and no tab bar is needed.
    EXPECT_FALSE(shell->card()->hasTabs());
    // Its three soft shadows reach 4 above the card, 20 below and 12 to the sides, and darken the page there.
    auto* shadow = shell->findChild<KitShadowLayer*>("kitShadowLayer");
    ASSERT_NE(shadow, nullptr);
    EXPECT_TRUE(shadow->isVisible());
    // QMargins takes left, top, right and bottom, so the shadow reaches furthest downwards.
    EXPECT_EQ(shadow->reach(), QMargins(12, 4, 12, 20));
    EXPECT_EQ(shadow->geometry(), shell->card()->geometry().marginsAdded(shadow->reach()));
    const QImage shot = shell->grab().toImage();
    // A point 4 below the middle of the card's lower edge, inside the shadow's reach of 20. The
    // point it is compared with is 30 lower and outside it, so the nearer one must be darker.
    const QPoint below = shell->card()->geometry().bottomLeft() + QPoint(shell->card()->width() / 2, 4);
    EXPECT_LT(qGray(shot.pixel(below)), qGray(shot.pixel(below + QPoint(0, 30))));
    QTest::keyClick(shell, Qt::Key_Escape);
    // Gives the waiting coroutine the chance to resume and set its flag.
    QApplication::processEvents();
    EXPECT_TRUE(closedA);

    bool closedB = false;
    shell = open({.onSticker = [](const StickerPack&, const StickerDef&) {}}, &closedB);
    ASSERT_NE(shell, nullptr);
    EXPECT_TRUE(shell->card()->hasTabs());
    EXPECT_EQ(shell->card()->height(), 440);
    // A point on the shell but outside the card: it closes the picker without a choice, as Escape
    // did.
    QTest::mouseClick(shell, Qt::LeftButton, {}, QPoint(790, 590));
    QApplication::processEvents();
    EXPECT_TRUE(closedB);
    EXPECT_TRUE(picked.isEmpty());

    bool closedC = false;
    std::vector<QString> stickers;
    shell = open({.frequentEmojis = {u"👍"_qs},
                  .onSticker = [&](const StickerPack& p, const StickerDef& d) { stickers.push_back(p.id + u'.' + d.id); },
                  .collectedGridBuilder = [](int columns) { return new CollectedStickerGrid({.columns = columns}); }},
                 &closedC);
    ASSERT_NE(shell, nullptr);
    // With both a sticker callback and a collection builder the picker has emoji, collection and
    // stickers at indices 0, 1 and 2, which the calls of selectTab() below rely on.
    EXPECT_EQ(shell->card()->tabs().size(), 3u);
    EXPECT_NE(shell->card()->findChild<QLabel*>(u"pickerFrequentLabel"_qs), nullptr);
    shell->card()->selectTab(1);
    EXPECT_NE(shell->card()->findChild<CollectedStickerGrid*>(), nullptr);
    shell->card()->selectTab(2);
    // Lets the newly selected tab settle before its buttons are collected.
    QApplication::processEvents();
    auto stickerCells = shell->card()->body()->findChildren<QToolButton*>(u"pickerSticker"_qs);
    ASSERT_EQ(stickerCells.size(), 12);
    // The ninth of the twelve cells is the sticker reported as "spark.thx", so the order of the
    // pack matters to this test.
    QTest::mouseClick(stickerCells[8], Qt::LeftButton);
    EXPECT_EQ(stickers, std::vector<QString>{u"spark.thx"_qs});
    EXPECT_FALSE(closedC) << "a sticker leaves closing to the caller";
    shell->card()->selectTab(0);
    QApplication::processEvents();
    auto tiles = shell->card()->body()->findChildren<QToolButton*>(u"emojiTile"_qs);
    // One frequent emoji comes before the 82 of the fixed set. The first tile is therefore the
    // frequent one, and it is the one expected in the picked list.
    ASSERT_EQ(tiles.size(), 83);
    QTest::mouseClick(tiles[0], Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(closedC);
    // The list is shared by the three pickers, so a single entry also shows that the first two
    // added nothing.
    EXPECT_EQ(picked, QStringList{u"👍"_qs});
}

} // namespace
