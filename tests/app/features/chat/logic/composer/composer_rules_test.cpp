// The composer's pure rules: the stored layout and its repairs, menu drags, key decisions,
// the attachment tables and limits, dropped-entry sorting and the voice clock.
#include "app/features/chat/logic/composer/composer_attachments.h"
#include "app/features/chat/logic/composer/composer_keys.h"
#include "app/features/chat/logic/composer/composer_layout.h"
#include "app/features/chat/logic/composer/voice_recorder.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using CA = ComposerActionId;
// The set of available actions for tests where nothing is missing. It says what may be shown; the
// order of the rows comes from the layout.
const ComposerActionSet kComposerAllActions = {CA::quickPhrases, CA::emoji, CA::attach, CA::screenshot, CA::pickImage, CA::pickFile};

TEST(ComposerLayoutTest, StoredLayoutsAreRepairedOnRead)
{
    // The first row needs several repairs. The unknown "sticker" and the second "emoji" are
    // dropped, the missing actions are added in default order, and the count 0 is raised to 1.
    // Attach has to be the last inline action, and with one inline place that puts it at the very
    // front.
    struct Case {
        const char* json;
        std::vector<CA> order;
        int inlineCount;
    } cases[] = {
        {R"({"order": ["emoji", "sticker", "emoji"], "inlineCount": 0})",
         {CA::attach, CA::emoji, CA::quickPhrases, CA::screenshot, CA::pickImage, CA::pickFile}, 1},
        {R"({"order": ["quick_phrases","emoji","attach","screenshot","pick_image","pick_file"], "inlineCount": 10})",
         {CA::quickPhrases, CA::emoji, CA::screenshot, CA::pickImage, CA::pickFile, CA::attach}, 6},
        {R"({"order": ["pick_file", "attach"]})", {CA::pickFile, CA::quickPhrases, CA::attach, CA::emoji, CA::screenshot, CA::pickImage}, 3},
        {R"({"order": 7, "inlineCount": "2"})", {CA::quickPhrases, CA::emoji, CA::attach, CA::screenshot, CA::pickImage, CA::pickFile}, 3},
    };
    // In the second row 10 is cut to 6, the number of actions, so attach moves to the end. The
    // third has no count and gets 3, which puts attach at index 2. In the fourth both values have
    // the wrong type, and the defaults replace them.
    for (const Case& c : cases) {
        const ComposerLayout layout = ComposerLayout::fromJson(Json::parse(c.json));
        EXPECT_EQ(layout.order, c.order) << c.json;
        EXPECT_EQ(layout.inlineCount, c.inlineCount) << c.json;
    }
    const ComposerLayout back = ComposerLayout::fromJson(ComposerLayout::defaults().toJson());
    EXPECT_EQ(back, ComposerLayout::defaults());
    // Compared as text because these names are the stored format: after renaming one, layouts
    // saved earlier would no longer be recognized.
    EXPECT_EQ(ComposerLayout::defaults().toJson().dump(),
              R"({"order":["quick_phrases","emoji","attach","screenshot","pick_image","pick_file"],"inlineCount":3})");
}

TEST(ComposerLayoutTest, MenuDragsMoveActionsAcrossTheSeparatorAndKeepAttachLast)
{
    const ComposerLayout start = ComposerLayout::defaults();
    // rows: quick, emoji, attach, <sep>, screenshot, image, file
    ASSERT_EQ(composerMenuRows(composerLayoutView(start, kComposerAllActions)).size(), 7u);

    // "Choose file…" dropped on the emoji row (slot 1): it lands before emoji.
    const int from = 6, slot = 1;
    // The target is counted after the dragged row has been taken out. A drag downwards therefore
    // subtracts one, since the rows below the gap move up; this drag goes up from 6 to 1, and the
    // slot stays as it is.
    ComposerLayout next = applyComposerDrag(kComposerAllActions, start, from < slot ? slot - 1 : slot, from);
    EXPECT_EQ(composerLayoutView(next, kComposerAllActions).inlineActions, (std::vector<CA>{CA::quickPhrases, CA::pickFile, CA::emoji, CA::attach}));
    EXPECT_EQ(composerLayoutView(next, kComposerAllActions).overflow, (std::vector<CA>{CA::screenshot, CA::pickImage}));

    // Quick phrases to the tail zone (slot = number of rows).
    next = applyComposerDrag(kComposerAllActions, start, 7 - 1, 0);
    // The separator decides what is inline. With quick phrases gone from above it two actions
    // remain there, and none moves up from below to fill the place.
    EXPECT_EQ(composerLayoutView(next, kComposerAllActions).inlineActions, (std::vector<CA>{CA::emoji, CA::attach}));
    EXPECT_EQ(next.order.back(), CA::quickPhrases);

    // Screenshot just above the separator: inline, before attach.
    next = applyComposerDrag(kComposerAllActions, start, 3, 4);
    // After the move the rows read quick, emoji, attach, screenshot, separator: four are inline.
    // Attach then changes places with screenshot to be the last of them again.
    EXPECT_EQ(next.inlineCount, 4);
    EXPECT_EQ(composerLayoutView(next, kComposerAllActions).inlineActions, (std::vector<CA>{CA::quickPhrases, CA::emoji, CA::screenshot, CA::attach}));

    // Attach dragged below the separator stays the last inline action; the separator does not move.
    next = applyComposerDrag(kComposerAllActions, start, 6, 2);
    EXPECT_EQ(composerLayoutView(next, kComposerAllActions).inlineActions.back(), CA::attach);
    // Row 3 is the separator itself, which cannot be dragged.
    EXPECT_EQ(applyComposerDrag(kComposerAllActions, start, 0, 3), start);
    // The rows end at 6, so 9 names no row and the layout comes back unchanged.
    EXPECT_EQ(applyComposerDrag(kComposerAllActions, start, 0, 9), start);
}

TEST(ComposerLayoutTest, UnavailableActionsKeepTheirPlaceAndGoToTheEndAfterADrag)
{
    const ComposerActionSet noQuick = {CA::emoji, CA::attach, CA::screenshot, CA::pickImage, CA::pickFile};
    const ComposerLayoutView view = composerLayoutView(ComposerLayout::defaults(), noQuick);
    // The default count of 3 covers quick phrases, emoji and attach. The missing action leaves
    // two, and screenshot does not move up in its stead.
    EXPECT_EQ(view.inlineActions, (std::vector<CA>{CA::emoji, CA::attach}));
    // The rows are now emoji, attach, separator, screenshot, image, file, so this drag swaps
    // screenshot and image. Quick phrases has no row and thus no place among the dragged ones, so
    // it is put at the end.
    const ComposerLayout next = applyComposerDrag(noQuick, ComposerLayout::defaults(), 4, 3);
    EXPECT_EQ(next.order.back(), CA::quickPhrases);
    // The count must stay within the five available actions, or the unavailable one at the end
    // would be counted as inline.
    EXPECT_GE(int(next.order.size()) - 1, next.inlineCount);
}

// The defaults describe a first plain press, without modifiers or auto-repeat. The returned event
// is built directly in the table entry that receives it, so no copy of a QKeyEvent is needed.
QKeyEvent composerKey(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false,
                      QEvent::Type type = QEvent::KeyPress)
{
    return QKeyEvent(type, key, mods, QString(), repeat);
}

TEST(ComposerKeysTest, EnterSendsShiftEnterBreaksAndACompositionCommitSendsNothing)
{
    using R = ComposerKeyResult;
    using Act = ComposerKeyAction;
    // While an input method is composing, Enter confirms the composition. That test has to come
    // before the one for sending: the "ime commit" row could send, and still must not.
    struct Case {
        const char* name;
        QKeyEvent event;
        bool composing;
        bool canSend;
        ComposerKeyDecision want;
    } cases[] = {
        {"enter", composerKey(Qt::Key_Return), false, true, {R::handled, Act::send}},
        {"numpad enter", composerKey(Qt::Key_Enter, Qt::KeypadModifier), false, true, {R::handled, Act::send}},
        {"enter with nothing", composerKey(Qt::Key_Return), false, false, {R::handled, Act::none}},
        {"shift enter", composerKey(Qt::Key_Return, Qt::ShiftModifier), false, true, {R::ignored, Act::none}},
        {"ctrl enter", composerKey(Qt::Key_Return, Qt::ControlModifier), false, true, {R::handled, Act::send}},
        {"alt enter", composerKey(Qt::Key_Return, Qt::AltModifier), false, true, {R::handled, Act::send}},
        {"held enter", composerKey(Qt::Key_Return, Qt::NoModifier, true), false, true, {R::ignored, Act::none}},
        {"ime commit", composerKey(Qt::Key_Return), true, true, {R::skipRemaining, Act::none}},
        {"ctrl v", composerKey(Qt::Key_V, Qt::ControlModifier), false, false, {R::handled, Act::paste}},
        {"meta v", composerKey(Qt::Key_V, Qt::MetaModifier), false, false, {R::handled, Act::paste}},
        {"plain v", composerKey(Qt::Key_V), false, true, {R::ignored, Act::none}},
        {"release", composerKey(Qt::Key_Return, Qt::NoModifier, false, QEvent::KeyRelease), false, true, {R::ignored, Act::none}},
    };
    // A handled key does not reach the text field, an ignored one does. Enter with nothing to send
    // is therefore handled, or it would add an empty line, while Shift+Enter is ignored so that
    // the field breaks the line.
    for (const Case& c : cases) EXPECT_EQ(decideComposerKey(c.event, c.composing, c.canSend), c.want) << c.name;

    int seen = 0;
    // The comma operator counts the call before the answer is given, so seen shows at the end that
    // the picker was asked once for each of the three keys.
    const auto picker = [&](const QKeyEvent& e) { return ++seen, e.key() == Qt::Key_Return || e.key() == Qt::Key_Down; };
    // The picker is asked first. Its yes uses up Enter, so choosing an entry does not also send
    // the message, although canSend is true.
    EXPECT_EQ(decideComposerKey(composerKey(Qt::Key_Return), false, true, picker), (ComposerKeyDecision{R::handled, Act::none}));
    // A held key reaches the picker too, unlike a held Enter without one, so keeping Down pressed
    // can move through the entries.
    EXPECT_EQ(decideComposerKey(composerKey(Qt::Key_Down, Qt::NoModifier, true), false, true, picker).result, R::handled);
    // The picker refuses this key, which then goes through the ordinary rules.
    EXPECT_EQ(decideComposerKey(composerKey(Qt::Key_A), false, true, picker).result, R::ignored);
    EXPECT_EQ(seen, 3);
}

TEST(ComposerAttachmentsTest, MimeTablesAndImageTestsDifferWhereTheyShould)
{
    const std::pair<const char*, const char*> images[] = {
        {"a.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"}, {"a.png", "image/png"}, {"a.gif", "image/gif"},
        {"a.webp", "image/webp"}, {"a.heic", "image/heic"}, {"a.heif", "image/heif"}, {"a.bmp", "image/bmp"},
        {"a.tiff", "image/jpeg"}, {"noext", "image/jpeg"}};
    // An unknown or missing extension falls back to image/jpeg in this table, as for a.tiff and
    // noext.
    for (const auto& [name, mime] : images) EXPECT_EQ(mimeForImageExt(name), mime) << name;
    const std::pair<const char*, const char*> files[] = {
        {"r.pdf", "application/pdf"}, {"r.DOC", "application/msword"}, {"r.md", "text/markdown"}, {"r.markdown", "text/markdown"},
        {"r.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"r.png", "application/octet-stream"}, {"r", "application/octet-stream"}};
    // The file table knows no image types and falls back to application/octet-stream, so r.png
    // gets that here but image/png above. A caller has to choose the table before asking for the
    // type.
    for (const auto& [name, mime] : files) EXPECT_EQ(mimeForFileExt(name), mime) << name;
    // The two name tests disagree on purpose about bmp and heif: both are images as attachments,
    // but not for the attach dialog, which does accept heic.
    for (const char* name : {"x.bmp", "x.heif"}) {
        EXPECT_TRUE(isImageAttachmentName(name)) << name;
        EXPECT_FALSE(isAttachDialogImageName(name)) << name;
    }
    EXPECT_TRUE(isAttachDialogImageName("x.heic"));
    EXPECT_FALSE(isImageAttachmentName("x.pdf"));
    EXPECT_EQ(pastedImagePath("/tmp", 1700000000123, "png"), "/tmp/paste-1700000000123.png");
}

TEST(ComposerAttachmentsTest, CollectedStickersAreTheMarkedCompletedDownloadsInTheChosenOrder)
{
    const auto item = [](QString name, DownloadStatus status, QString path) {
        return DownloadItem{.fileName = name, .localPath = path, .status = status};
    };
    const std::vector<DownloadItem> downloads{
        item("b.png", DownloadStatus::completed, "/d/b.png"),
        item("A.gif", DownloadStatus::completed, "/d/A.gif"),
        item("c.png", DownloadStatus::downloading, "/d/c.png"),
        item("d.png", DownloadStatus::failed, "/d/d.png"),
        item("e.png", DownloadStatus::completed, ""),
        item("f.webp", DownloadStatus::completed, "/d/f.webp"),
    };
    // Marked oldest first; unmarked and unfinished downloads and names never downloaded stay out.
    const QStringList marked{"f.webp", "c.png", "b.png", "d.png", "gone.png", "e.png", "A.gif"};
    // The marks are read from the newest back: A.gif, b.png, f.webp. Between them c.png is
    // unfinished, d.png failed, gone.png has no download, and e.png is completed but has no path
    // to show.
    EXPECT_EQ(collectedStickerFiles(downloads, marked, StickerSortMode::added), (QStringList{"/d/A.gif", "/d/b.png", "/d/f.webp"}));
    EXPECT_EQ(collectedStickerFiles(downloads, {"f.webp", "b.png", "A.gif"}, StickerSortMode::filename),
              (QStringList{"/d/A.gif", "/d/b.png", "/d/f.webp"}));
    // Here the modes can be told apart: by name b.png would come first, but f.webp was marked
    // later and leads.
    EXPECT_EQ(collectedStickerFiles(downloads, {"b.png", "f.webp"}, StickerSortMode::added), (QStringList{"/d/f.webp", "/d/b.png"}));
    EXPECT_TRUE(collectedStickerFiles(downloads, {}, StickerSortMode::added).isEmpty());
}

TEST(ComposerAttachmentsTest, DroppedEntriesSplitByWhatTheyAreAndStagingStopsAtTen)
{
    testsupport::TempDir dir;
    QDir().mkpath(dir.file("folder"));
    QFile file(dir.file("a.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();
    ASSERT_TRUE(QFile::link(dir.file("folder"), dir.file("folder-link")));
    ASSERT_TRUE(QFile::link(dir.file("a.txt"), dir.file("a-link")));
    QList<PickedFile> entries;
    for (const char* n : {"a.txt", "folder", "missing.bin", "folder-link", "a-link"}) entries.push_back(pickedFileForPath(dir.file(n)));
    const auto [folders, files] = partitionDroppedEntries(entries);
    // A link counts as what it points to, so folder-link is a folder and a-link a file. A path
    // that does not exist is no folder either and ends up with the files.
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(folders[0].name, "folder");
    EXPECT_EQ(folders[1].name, "folder-link");
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files[0].name, "a.txt");
    EXPECT_EQ(files[0].size, 3);
    EXPECT_EQ(files[1].name, "missing.bin");

    QList<PickedFile> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(PickedFile{QString("/f%1").arg(i), QString("f%1").arg(i), 1});
    // Twelve picks on an empty list keep the first ten, f0 to f9, and report that some were left
    // out.
    StagedResult r = stageWithinLimit({}, twelve);
    EXPECT_EQ(r.staged.size(), 10);
    EXPECT_TRUE(r.cutOff);
    EXPECT_EQ(r.staged.back().name, "f9");
    // cutOff says that a pick was dropped, not that the list is full. Ten staged files with
    // nothing new are no cut, nor are nine plus one, which reach the limit exactly.
    r = stageWithinLimit(twelve.mid(0, 10), {});
    EXPECT_FALSE(r.cutOff);
    r = stageWithinLimit(twelve.mid(0, 9), twelve.mid(0, 1));
    EXPECT_FALSE(r.cutOff);
    EXPECT_EQ(r.staged.size(), 10);
}

TEST(VoiceRecorderStateTest, StopsGiveWholeSecondsWithinOneToSixty)
{
    VoiceRecorderState s;
    s.start(1000);
    // 400 ms would be zero whole seconds; the result is raised to one.
    EXPECT_EQ(s.stop(1400, false), VoiceStopOutcome(VoiceStopSend{1}));
    s.start(0);
    EXPECT_EQ(s.stop(61'000, false), VoiceStopOutcome(VoiceStopSend{60}));
    s.start(0);
    EXPECT_EQ(s.stop(5000, true), VoiceStopOutcome(VoiceStopCancel{}));
    // The cancelled stop has cleared the start time. A second stop has nothing to measure from, so
    // it cancels instead of sending nine seconds.
    EXPECT_EQ(s.stop(9000, false), VoiceStopOutcome(VoiceStopCancel{})) << "no start time known";
    EXPECT_FALSE(s.recording());
    EXPECT_EQ(VoiceRecorderState::pendingSeconds(0, 75'000), 60);
    // Seconds are cut off, not rounded: 2,999 ms are 2. The upper limit of 60 holds here as it
    // does for a stop.
    EXPECT_EQ(VoiceRecorderState::pendingSeconds(0, 2'999), 2);
}

} // namespace
