/*
 * Checks when a downloaded image is offered as a sticker, and how collected stickers are picked
 * and sorted. The fixture writes real image bytes to disk and has the notifier evaluate them; its
 * state then holds the one open offer or nothing. Accepting an offer marks the file name in the
 * sticker store, dismissing clears it, and disabling is kept in the preferences. The last test
 * needs no files, as it filters and sorts hand-made list items by a list of marked names.
 */
#include "app/core/downloads/sticker_suggestion.h"

#include "tests/support/png_bytes.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

using testsupport::runTask;
using testsupport::spinUntil;
using testsupport::TempDir;

namespace {

QByteArray png(int w, int h)
{
    return testsupport::solidPng(w, h, Qt::red, QImage::Format_RGB32);
}

// A GIF of `frames` frames, written by hand: Qt reads GIFs but does not write them.
QByteArray gif(int w, int h, int frames)
{
    QByteArray out("GIF89a");
    // GIF stores its numbers low byte first: 2000 is 0x07D0 and is written as D0 07.
    auto le16 = [&out](int v) { out.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    le16(w);
    le16(h);
    out.append(char(0x80)).append(char(0)).append(char(0)); // global table of 2 colours
    // The length is given explicitly because the data contains zero bytes, which would otherwise
    // end the string early.
    out.append("\xff\x00\x00\x00\x00\xff", 6);
    for (int i = 0; i < frames; ++i) {
        out.append("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8); // 100 ms
        out.append(char(0x2c));
        le16(0);
        le16(0);
        le16(w);
        le16(h);
        out.append(char(0));
        out.append(char(2));                        // LZW minimum code size
        // The leading 2 counts the data bytes and the final 0 closes the block. With a minimum
        // code size of 2 the codes are 3 bits wide, read from the low end: 0x44 0x01 gives 4
        // (clear), 0 (the pixel) and 5 (end).
        out.append("\x02\x44\x01\x00", 4);          // clear, one pixel, end: the rest is padded
    }
    out.append(char(0x3b));
    return out;
}

class StickerSuggestionTest : public ::testing::Test {
protected:
    StickerSuggestionTest()
    {
        prefs = std::make_shared<PreferenceStore>(tmp.file("prefs.ini"));
        marks = std::make_shared<CollectedStickerStore>(prefs);
        // The stored marks have to be loaded before a test asks whether a name was already
        // collected.
        runTask(marks->whenLoaded());
        suggestions = std::make_shared<StickerSuggestionNotifier>(prefs, marks);
    }
    QString put(const QString& name, const QByteArray& bytes)
    {
        QFile f(tmp.file(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return tmp.file(name);
    }
    bool offered(const QString& name, const QByteArray& bytes)
    {
        // An open offer blocks the next one and would also make has_value() true for the wrong
        // file, so it is cleared first.
        suggestions->dismiss();
        runTask(suggestions->evaluateFile(name, put(name, bytes)));
        return suggestions->state().has_value();
    }

    TempDir tmp;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<CollectedStickerStore> marks;
    std::shared_ptr<StickerSuggestionNotifier> suggestions;
};

} // namespace

TEST_F(StickerSuggestionTest, SmallNearSquareStillsAndAnyAnimationQualify)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool offered;
    };
    // 512 pixels a side still passes and 513 does not; a shape of 2:1 passes and 4:1 does not. The
    // animated GIF skips both limits, while one with a single frame counts as a still. The .pdf
    // name is refused although its bytes are a valid small PNG.
    for (const Case& c : {Case{"a.png", png(512, 300), true}, Case{"b.png", png(513, 513), false},
                          Case{"c.png", png(400, 100), false}, Case{"d.png", png(200, 400), true},
                          Case{"e.gif", gif(2000, 100, 3), true}, Case{"f.gif", gif(2000, 100, 1), false},
                          Case{"g.png", QByteArray("not an image"), false}, Case{"h.pdf", png(100, 100), false}})
        EXPECT_EQ(offered(c.name, c.bytes), c.offered) << c.name;
}

TEST_F(StickerSuggestionTest, OnePromptAtATimeAndNeverAgainHoldsAcrossRestarts)
{
    ASSERT_TRUE(offered("one.png", png(100, 100)));
    // Calls evaluateFile directly because offered() would first dismiss the open offer that is
    // being tested.
    runTask(suggestions->evaluateFile("two.png", put("two.png", png(100, 100))));
    EXPECT_EQ(suggestions->state()->fileName, "one.png") << "the second image is not queued";
    suggestions->accept();
    EXPECT_FALSE(suggestions->state());
    // The mark may be set after accept returns, so the test waits for it before offering the same
    // name again.
    ASSERT_TRUE(spinUntil([&] { return marks->isMarked("one.png"); }));
    EXPECT_FALSE(offered("one.png", png(100, 100))) << "already collected";

    ASSERT_TRUE(offered("three.png", png(100, 100)));
    suggestions->disableForever();
    // A second store reading the same file stands for a restart, so the refusal must already be on
    // disk. The image itself would qualify.
    auto restarted = std::make_shared<StickerSuggestionNotifier>(std::make_shared<PreferenceStore>(tmp.file("prefs.ini")), marks);
    runTask(restarted->evaluateFile("four.png", put("four.png", png(100, 100))));
    EXPECT_FALSE(restarted->state());
}

TEST_F(StickerSuggestionTest, CollectedStickersAreMarkedImagesOnDiskInTheChosenOrder)
{
    const auto item = [](QString name, QString path = "/d/x") {
        return DownloadItem{.fileName = name, .localPath = path, .status = DownloadStatus::completed};
    };
    // Later positions are later marks. Of the items below, doc.pdf is marked but no image, c.png
    // is not marked, and the second b.png has no path on disk, so only A.png and the first b.png
    // are kept.
    const QStringList marked{"b.png", "A.png", "gone.png", "doc.pdf"};
    std::vector<DownloadItem> kept;
    for (const DownloadItem& i : {item("A.png"), item("b.png"), item("doc.pdf"), item("c.png"), item("b.png", "")})
        if (isCollectedSticker(i, marked)) kept.push_back(i);
    QStringList names;
    for (const DownloadItem& i : sortCollectedStickers(kept, StickerSortMode::filename, marked)) names << i.fileName;
    EXPECT_EQ(names, (QStringList{"A.png", "b.png"}));
    names.clear();
    for (const DownloadItem& i : sortCollectedStickers(kept, StickerSortMode::added, marked)) names << i.fileName;
    EXPECT_EQ(names, (QStringList{"A.png", "b.png"})) << "the latest mark first";
    names.clear();
    for (const DownloadItem& i : sortCollectedStickers({item("z.png"), item("b.png")}, StickerSortMode::added, marked)) names << i.fileName;
    EXPECT_EQ(names, (QStringList{"b.png", "z.png"})) << "an unmarked name goes last";
}
