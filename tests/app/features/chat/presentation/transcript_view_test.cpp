/*
 * Drives a TranscriptView inside a real, shown window and checks which rows it lays out, where
 * they sit, what it paints and what it reports. Tests build messages whose id, text and sender
 * follow from an index, hand them over as one TranscriptRows, let events run, and then read rows
 * back by key. The measured row count serves as the evidence for kept or repeated layout work, and
 * grabbed images catch differences that geometry cannot show. The fixture puts a virtual clock in
 * place before the view exists, so idle work and time-based display advance only when a test says
 * so. Tests about rebuilt layouts compare a view that went through a change with a second one that
 * starts in the final state.
 */
#include "app/core/shell/app_palette_context.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Message i is emitted i seconds after this moment. The fixture's clock starts 10,000 seconds
// after it, so even message 9999 lies one second in the past.
constexpr int64_t kTranscriptT0 = 1'765'000'000'000;

// The index is padded to six digits, so 9999 gives "m009999". Tests spell these ids out as row
// keys, so a change to the padding breaks them.
Message viewMsg(int i, const QString& text, const QString& sender = "p")
{
    Message m;
    m.id = QString("m%1").arg(i, 6, 10, QChar('0'));
    m.chatId = "c1";
    m.senderId = sender;
    m.senderDisplayName = sender == "me" ? QString("Me") : QString("Pat");
    m.emittedAt = kTranscriptT0 + i * 1000;
    m.fragments = {TextFragment{text}};
    return m;
}

// Text and sender depend on the index alone, so overlapping calls agree: manyMessages(51) is
// manyMessages(50) plus m000050. Tests rely on this to pass the same rows again with some added.
QList<Message> manyMessages(int count, int from = 0)
{
    QList<Message> out;
    for (int i = from; i < from + count; ++i)
        out << viewMsg(i, i % 7 == 0 ? QString("**bold** line %1 with `code`").arg(i) : QString("message number %1").arg(i),
                       i % 3 == 0 ? "me" : "p");
    return out;
}

// A theme the test can switch, as the root does.
class TranscriptThemeHost : public ThemeScope {
public:
    TranscriptThemeHost()
    {
        setTheme(AppTheme::light());
        auto* layout = new QVBoxLayout(this);
        // Without margins the view fills the host, so resizing the host directly changes the width
        // the rows are laid out for.
        layout->setContentsMargins(0, 0, 0, 0);
        view = new TranscriptView(this);
        layout->addWidget(view);
        resize(700, 600);
    }
    void useDark()
    {
        setTheme(AppTheme::dark());
        // This only schedules a paint. A test that needs the new theme's result at once repaints
        // the viewport or processes events itself.
        view->update();
    }
    // Owned by the host as its Qt child and deleted with it.
    TranscriptView* view;
};

// The view showing one message, painted; its row's layout.
const TranscriptRowLayout* layOutOneRow(TranscriptThemeHost& h, const Message& message)
{
    TranscriptRows rows;
    rows.messages = {message};
    // Messages before the split index lie above the centre line, so 1 places the only message
    // there, at the newest end.
    rows.splitIndex = 1;
    rows.ownUserId = "me";
    h.view->setRows(std::move(rows));
    // repaint() paints before it returns, so the row has been drawn once by the time its layout is
    // looked up.
    h.view->viewport()->repaint();
    QApplication::processEvents();
    // The view holds the layout, so the host must outlive the pointer. Callers take a new pointer
    // after each change of rows.
    return h.view->realisedLayout(message.id);
}

class TranscriptViewTest : public ::testing::Test {
protected:
    TranscriptViewTest()
    {
        host.show();
        // ASSERT macros return from the function and cannot be used in a constructor. If the
        // window is not exposed the failure is recorded, but the test body still runs.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    // A negative split stands for the end of the list, which puts every message above the centre
    // line.
    void setRows(QList<Message> messages, qsizetype split = -1)
    {
        TranscriptRows rows;
        // The size has to be read before the list is moved from on the next line.
        rows.splitIndex = split < 0 ? messages.size() : split;
        rows.messages = std::move(messages);
        rows.ownUserId = "me";
        rows.peerId = QString("p");
        view().setRows(std::move(rows));
        QApplication::processEvents();
    }
    TranscriptView& view() { return *host.view; }
    // The rectangle is in viewport coordinates. A key that is not realised gives a null rectangle,
    // so check that the key is present before comparing positions.
    QRect geometryOf(const QString& key) { return view().realisedRowGeometry().value(key); }

    // Declaration order matters for these three: the view is created after the clock is in place
    // and destroyed before it is taken away again.
    VirtualClock clock{kTranscriptT0 + 10'000'000};
    ScopedClock useClock{clock};
    TranscriptThemeHost host;
};

TEST_F(TranscriptViewTest, MeasuresOnlyTheRowsNearTheViewportAndStartsAtTheNewest)
{
    setRows(manyMessages(10'000));
    // The bound is tiny beside 10,000 rows, so the test fails if the work grows with the length of
    // the list instead of the height of the window.
    EXPECT_LT(view().measuredRowCount(), 80);
    EXPECT_TRUE(view().atBottom());
    const QHash<QString, QRect> shown = view().realisedRowGeometry();
    ASSERT_TRUE(shown.contains("m009999"));
    EXPECT_FALSE(shown.contains("m000000"));
    // The newest row sits right above the end spacer at the bottom.
    EXPECT_EQ(geometryOf("m009999").bottom() + 1, view().viewport()->height() - TranscriptView::kEndSpacer);
}

TEST_F(TranscriptViewTest, RowsArrivingAboveOrBelowNeverMoveWhatIsRead)
{
    QList<Message> list = manyMessages(200, 100);
    setRows(list);
    // Negative distances scroll towards older rows. The view has to leave the bottom here, since
    // at the bottom it follows the newest row instead of holding its place.
    view().scrollByPixels(-900);
    ASSERT_FALSE(view().atBottom());
    const auto shown = view().realisedRowGeometry();
    // Picks a row lying wholly between 100 and 400 pixels, well inside the 600 pixel host. Hash
    // order is unspecified, so which of the matching rows is chosen can vary, and any of them will
    // do.
    QString readKey;
    for (auto it = shown.begin(); it != shown.end(); ++it)
        if (it->top() > 100 && it->bottom() < 400) readKey = it.key();
    ASSERT_FALSE(readKey.isEmpty());
    const QRect before = geometryOf(readKey);

    // Older history loaded above, newer messages below the centre line.
    QList<Message> grown = manyMessages(100, 0) + list;
    // Taken before the newer messages are appended: 100 older plus 200 known rows give 300, so
    // m000300 to m000304 fall below the centre line. Read afterwards it would be 305 and place
    // them above.
    const qsizetype split = grown.size();
    grown += manyMessages(5, 300);
    setRows(grown, split);
    EXPECT_EQ(geometryOf(readKey), before);
}

TEST_F(TranscriptViewTest, AtTheBottomTheNewestRowStaysInView)
{
    setRows(manyMessages(50));
    setRows(manyMessages(51));
    EXPECT_TRUE(view().atBottom());
    EXPECT_TRUE(view().realisedRowGeometry().contains("m000050"));
}

TEST_F(TranscriptViewTest, HeightsAreKeptByKeyAndWidthUntilTheMessageChanges)
{
    QList<Message> list = manyMessages(30);
    setRows(list);
    // The count is a running total of layouts, not the number of rows at hand. It stays put when
    // an equal list is set and rises by one for a single edited row, though the list still holds
    // 30.
    const int measured = view().measuredRowCount();
    setRows(list);
    EXPECT_EQ(view().measuredRowCount(), measured);
    // Index 29 is the newest row and in view, so its new height is needed at once. The id stays
    // the same, which leaves the content as the only reason to measure again.
    list[29].fragments = {TextFragment{"edited and much longer text that wraps over more than one line of the bubble, "
                                       "so its height is not the height it had before at all"}};
    setRows(list);
    EXPECT_EQ(view().measuredRowCount(), measured + 1);
    host.resize(520, 600);
    QApplication::processEvents();
    EXPECT_GT(view().measuredRowCount(), measured + 5);
}

// Idle turns (virtual time's zero-delay timers) lay out the rows around the viewport; a scroll
// into them then lays nothing out, and what is shown never moves while rows above take their
// real heights. After a change of width or theme they start over at the new one.
TEST_F(TranscriptViewTest, IdleTurnsLayOutTheRowsAroundTheViewportWithoutMovingIt)
{
    setRows(manyMessages(2'000));
    // Moves far enough from the bottom that there are rows to lay out on both sides of the
    // viewport.
    view().scrollByPixels(-4'000);
    QApplication::processEvents();
    const int vh = view().viewport()->height();
    // Grabbed before any idle turn has run, to be compared pixel by pixel once the rows above have
    // their real heights.
    const QImage shown = view().viewport()->grab().toImage();
    const int measured = view().measuredRowCount();
    ASSERT_TRUE(view().layingOutAhead());
    clock.flush();
    EXPECT_FALSE(view().layingOutAhead());
    EXPECT_GT(view().measuredRowCount(), measured + 20);
    EXPECT_EQ(view().viewport()->grab().toImage(), shown) << "the rows in view moved while rows above were laid out";

    // The repaint forces every row that came into view to be drawn, so a row without a layout
    // would be measured now and raise the count.
    const auto scrollLaysOutNothing = [&](int dy) {
        const int before = view().measuredRowCount();
        view().scrollByPixels(dy);
        view().viewport()->repaint();
        return view().measuredRowCount() == before;
    };
    // The distance is 1.4 viewport heights, so the rows reached were wholly outside the view
    // before. With a height of 600 it is 840 pixels up; the second scroll goes 1,680 down, which
    // ends 840 below the starting place.
    EXPECT_TRUE(scrollLaysOutNothing(-vh * 7 / 5));
    clock.flush();
    EXPECT_TRUE(scrollLaysOutNothing(vh * 14 / 5)) << "below the first viewport";

    // The width changes first and the theme second, so the theme round runs at the narrower width.
    for (const bool theme : {false, true}) {
        SCOPED_TRACE(theme ? "theme" : "width");
        if (theme) host.useDark();
        else host.resize(560, 600);
        QApplication::processEvents();
        // The first paint in a new theme drops the layouts and asks for another.
        for (int paint = 0; paint < 2; ++paint) view().viewport()->repaint();
        // Makes sure that idle work is pending again; otherwise the flush would have nothing to do
        // and the last check would prove little.
        ASSERT_TRUE(view().layingOutAhead());
        clock.flush();
        EXPECT_TRUE(scrollLaysOutNothing(-vh * 7 / 5));
    }
}

TEST_F(TranscriptViewTest, AnAcknowledgedRowTakesItsServerIdAsKey)
{
    Message sending = Message::draft({.chatId = "c1", .clientMsgId = "k1", .emittedAt = kTranscriptT0, .fragments = {TextFragment{"hi"}}, .senderId = "me"});
    setRows({sending});
    EXPECT_TRUE(view().realisedRowGeometry().contains("cm-k1"));
    // The copy keeps the client id and changes only the id and status, so both lists describe one
    // message. The old key must be gone, or the row would be present twice.
    setRows({sending.copyWith({.id = QString("srv1"), .localStatus = LocalStatus::sent})});
    EXPECT_TRUE(view().realisedRowGeometry().contains("srv1"));
    EXPECT_FALSE(view().realisedRowGeometry().contains("cm-k1"));
}

TEST_F(TranscriptViewTest, TheSendingSpinnerShowsOnlyAfterFifteenHundredMilliseconds)
{
    // Emitted at the clock's present time so that the wait starts at zero. With kTranscriptT0 the
    // message would already be 10,000 seconds old.
    Message sending = Message::draft({.chatId = "c1", .clientMsgId = "k1", .emittedAt = clock.nowMs(), .fragments = {TextFragment{"hi"}}, .senderId = "me"});
    setRows({sending});
    ASSERT_NE(view().realisedLayout("cm-k1"), nullptr);
    EXPECT_FALSE(view().realisedLayout("cm-k1")->showsSendingSpinner());
    // 1499 and then 1 reach exactly 1500, which pins the limit as inclusive. The layout is looked
    // up afresh for each check and not held across the advance.
    clock.advance(1499);
    EXPECT_FALSE(view().realisedLayout("cm-k1")->showsSendingSpinner());
    clock.advance(1);
    EXPECT_TRUE(view().realisedLayout("cm-k1")->showsSendingSpinner());
}

TEST_F(TranscriptViewTest, CodeCopyTakesClicksOnlyWhileHoveredAndCopiesTheCode)
{
    Message m = viewMsg(1, "Here:\n```python\ndef f():\n\treturn 1\n```\n");
    setRows({m});
    const TranscriptRowLayout* layout = view().realisedLayout(m.id);
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->codeBlockCount(), 1);
    const QRect row = geometryOf(m.id);
    // Rectangles from a layout are relative to its row, so the row's top left corner is added to
    // get a viewport position for the mouse.
    const QPoint copy = layout->codeCopyRect(0).center() + row.topLeft();
    QSignalSpy copied(&view(), &TranscriptView::codeCopyRequested);

    // Not hovered yet: the button takes no click.
    EXPECT_FALSE(view().codeCopyClickable(m.id, 0));
    // Four pixels in from the lower left corner of the code block: hovering the block is enough to
    // make its button clickable.
    QTest::mouseMove(view().viewport(), layout->codeBlockRect(0).bottomLeft() + row.topLeft() + QPoint(4, -4));
    EXPECT_TRUE(view().codeCopyClickable(m.id, 0));
    QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, copy);
    // Stops the test when nothing was emitted, as the next line reads the first signal's
    // arguments.
    ASSERT_EQ(copied.size(), 1);
    EXPECT_EQ(copied.at(0).at(0).toString(), "def f():\n\treturn 1");
    QTest::mouseMove(view().viewport(), QPoint(2, 2));
    EXPECT_FALSE(view().codeCopyClickable(m.id, 0));
}

TEST_F(TranscriptViewTest, CopiedCodeKeepsItsTabsFencedOrIndented)
{
    // Fences and one level of indentation are dropped while deeper tabs stay. In the second case
    // "\t\tgo()" is copied as "\tgo()" and the blank line between statements survives; in the
    // third the four spaces go, but the tab after them remains. The line break at the end is not
    // copied.
    const struct {
        const char* text;
        const char* copied;
    } cases[] = {
        {"Here:\n```\nif x:\n\tgo()\n```\n", "if x:\n\tgo()"},
        {"**Run:**\n\n\tif x:\n\t\tgo()\n\n\tdone()\n", "if x:\n\tgo()\n\ndone()"},
        {"**Run:**\n\n    a\tb\n    \tc\n", "a\tb\n\tc"},
        {"**Plain:**\n\n    no tabs here\n", "no tabs here"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own id, so no row is taken for an edit of the previous one.
        Message m = viewMsg(++n, QString::fromUtf8(c.text));
        setRows({m});
        const TranscriptRowLayout* layout = view().realisedLayout(m.id);
        ASSERT_NE(layout, nullptr);
        ASSERT_EQ(layout->codeBlockCount(), 1) << c.text;
        const QRect row = geometryOf(m.id);
        QSignalSpy copied(&view(), &TranscriptView::codeCopyRequested);
        QTest::mouseMove(view().viewport(), layout->codeBlockRect(0).bottomLeft() + row.topLeft() + QPoint(4, -4));
        QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, layout->codeCopyRect(0).center() + row.topLeft());
        ASSERT_EQ(copied.size(), 1) << c.text;
        EXPECT_EQ(copied.at(0).at(0).toString(), QString::fromUtf8(c.copied)) << c.text;
        // Leaves the code block so that the next case begins without a hover.
        QTest::mouseMove(view().viewport(), QPoint(2, 2));
    }
}

TEST_F(TranscriptViewTest, ASwitchOfThemeRedrawsEveryBlock)
{
    setRows({viewMsg(1, "```cpp\nint x = 1;\n```")});
    const int measured = view().measuredRowCount();
    host.useDark();
    view().viewport()->repaint();
    QApplication::processEvents();
    // There is only one row and its content has not changed, so a higher count can only come from
    // laying it out again.
    EXPECT_GT(view().measuredRowCount(), measured);
}

// A row's layout is kept while it scrolls; a change of width, theme or content must give the
// same layout as a view that starts in the changed state.
TEST_F(TranscriptViewTest, AKeptLayoutIsRebuiltWhenTheWidthThemeOrContentChanges)
{
    const QString reply = "| Step | File |\n|---|---|\n| 1 | `src/app.ts` |\n\n"
                          "| Name | A long cell that wraps when the bubble is narrow | State |\n|---|---|---|\n| x | y | done |\n\n"
                          "```ts\nexport const x = 1;\n```\n\nThe end.";
    const QString edited = reply + "\n\nOne more line.";
    struct Case {
        const char* name;
        int width;
        bool dark;
        bool edit;
    };
    // Each case departs in one respect from the starting state, which is 700 wide, light and
    // unedited. 700 is also the width the host gives itself.
    const Case cases[] = {{"width", 430, false, false}, {"theme", 700, true, false}, {"content", 700, false, true}};
    const auto layoutIn = [](TranscriptThemeHost& h, const QString& text) { return layOutOneRow(h, viewMsg(1, text)); };
    for (const Case& c : cases) {
        TranscriptThemeHost changed;
        changed.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&changed));
        // Lays out the original first, so that there is something to keep when the change arrives.
        ASSERT_NE(layoutIn(changed, reply), nullptr) << c.name;
        if (c.width != 700) changed.resize(c.width, 600);
        if (c.dark) changed.useDark();
        // The message id is the same as before, and in the width and theme cases so is the
        // content. The view has to notice the change by itself.
        const TranscriptRowLayout* kept = layoutIn(changed, c.edit ? edited : reply);

        TranscriptThemeHost fresh;
        // Width and theme are set before the first layout, so this view never holds anything from
        // another state.
        fresh.resize(c.width, 600);
        if (c.dark) fresh.useDark();
        fresh.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
        const TranscriptRowLayout* expected = layoutIn(fresh, c.edit ? edited : reply);
        ASSERT_NE(kept, nullptr) << c.name;
        ASSERT_NE(expected, nullptr) << c.name;
        EXPECT_EQ(kept->height(), expected->height()) << c.name;
        EXPECT_EQ(kept->bubbleRect(), expected->bubbleRect()) << c.name;
        EXPECT_EQ(kept->plainText(), expected->plainText()) << c.name;
        ASSERT_EQ(kept->codeBlockCount(), 1) << c.name;
        EXPECT_EQ(kept->codeBlockRect(0), expected->codeBlockRect(0)) << c.name;
        EXPECT_EQ(kept->wideTableCount(), expected->wideTableCount()) << c.name;
        // Colours do not show up in the geometry, so in the theme case the images are what reveals
        // a layout kept from the light theme.
        const QImage a = changed.view->viewport()->grab().toImage();
        const QImage b = fresh.view->viewport()->grab().toImage();
        EXPECT_EQ(a, b) << c.name;
    }
}

TEST_F(TranscriptViewTest, AStreamedReplyLooksAtEveryChunkAsIfLaidOutWhole)
{
    const QString reply = "Here is the plan:\n\n| Step | File | A long cell that wraps when the bubble is narrow |\n|---|---|---|\n"
                          "| 1 | `src/app.ts` | done |\n\n- first\n- second\n\n```ts\nexport const x = 1;\n```\n\n"
                          "A closing paragraph with **bold** text.";
    // The id is the same for every chunk, so the view sees one message growing and not a series of
    // new ones.
    const auto show = [](TranscriptThemeHost& h, const QString& text, StreamingStatus status) {
        Message m = viewMsg(1, text);
        m.streaming.status = status;
        return layOutOneRow(h, m);
    };
    TranscriptThemeHost streamed;
    streamed.resize(520, 600);
    streamed.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&streamed));
    const BubbleMarkdownStream* stream = nullptr;
    // Cuts the reply at 9, 32, 55 characters and so on, with no regard for its structure, so some
    // cuts leave Markdown unfinished. The cap makes the last pass end exactly at the full length,
    // which the break at the bottom depends on.
    for (qsizetype end = 9;; end = std::min<qsizetype>(end + 23, reply.size())) {
        const StreamingStatus status = end == reply.size() ? StreamingStatus::done : StreamingStatus::streaming;
        const TranscriptRowLayout* kept = show(streamed, reply.left(end), status);
        ASSERT_NE(kept, nullptr);
        ASSERT_NE(kept->markdownStream(), nullptr) << "a streamed reply keeps its Markdown";
        // Compares addresses: the same stream object has to be carried from chunk to chunk, not
        // replaced by an equal one. The first pass has nothing to compare with.
        if (stream) EXPECT_EQ(kept->markdownStream().get(), stream) << "after " << end << " characters";
        stream = kept->markdownStream().get();

        // A new host for every chunk, so its layout is made in one go from the text so far.
        TranscriptThemeHost fresh;
        fresh.resize(520, 600);
        fresh.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
        const TranscriptRowLayout* whole = show(fresh, reply.left(end), status);
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(kept->height(), whole->height()) << "after " << end << " characters";
        EXPECT_EQ(kept->bubbleRect(), whole->bubbleRect()) << "after " << end << " characters";
        EXPECT_EQ(kept->plainText(), whole->plainText()) << "after " << end << " characters";
        ASSERT_EQ(kept->codeBlockCount(), whole->codeBlockCount()) << "after " << end << " characters";
        for (int i = 0; i < kept->codeBlockCount(); ++i) EXPECT_EQ(kept->codeBlockRect(i), whole->codeBlockRect(i));
        EXPECT_EQ(kept->wideTableCount(), whole->wideTableCount()) << "after " << end << " characters";
        EXPECT_EQ(streamed.view->viewport()->grab().toImage(), fresh.view->viewport()->grab().toImage())
            << "after " << end << " characters";
        if (end == reply.size()) break;
    }
}

TEST_F(TranscriptViewTest, BadInputDrawsWithoutCrashing)
{
    QList<Message> list;
    Message unknown = viewMsg(1, "x");
    unknown.fragments = {UnsupportedFragment{Json{{"kind", "hologram"}}}};
    Message oddKind = viewMsg(2, "y");
    oddKind.metadata = Json{{"kind", Json::array({1, 2})}};
    static const char badBytes[] = "bad \xff\xfe\xc0 utf8 **x**";
    // The length is passed explicitly, less one for the terminating zero, so that just the bytes
    // written above are converted.
    Message broken = viewMsg(3, QString::fromUtf8(QByteArray(badBytes, sizeof badBytes - 1)));
    // One word of a million characters, with no space at which a line could break.
    Message huge = viewMsg(4, QString(1'000'000, 'w'));
    // Each repeated line has 23 characters, so the block comes to about 1.1 million. The repeated
    // text ends in a line break, which puts the closing fence on its own line.
    Message hugeCode = viewMsg(5, "```cpp\n" + QString("int a = b + c; // loop\n").repeated(48'000) + "```");
    Message sticker = viewMsg(6, "[sticker:nopack/none]");
    Message image = viewMsg(7, "");
    image.fragments = {MediaFragment{.kind = "image", .url = "https://x/broken.png"}};
    list << unknown << oddKind << broken << huge << hugeCode << sticker << image;
    setRows(list);
    view().scrollByPixels(-200000);
    // The grab paints whatever is in view after the jump. Getting this far without a crash is the
    // real check, as the image is only tested for not being null.
    const QImage shot = view().grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

TEST_F(TranscriptViewTest, ReportsVisibleFractions)
{
    setRows(manyMessages(40));
    EXPECT_DOUBLE_EQ(view().visibleFraction("m000039"), 1.0);
    EXPECT_DOUBLE_EQ(view().visibleFraction("m000000"), 0.0);
}

} // namespace

namespace {

// Replaces the display name that viewMsg chose, so it matches the names used in the group's rows.
// Without metadata the message is an ordinary one.
Message tourMsg(int i, const QString& sender, const QString& text, std::optional<Json> metadata = std::nullopt)
{
    Message m = viewMsg(i, text, sender);
    m.senderDisplayName = sender == "me" ? QString("Ada Demo") : QString("Ben Demo");
    m.metadata = std::move(metadata);
    return m;
}

// The row kinds of the local service's "Transcript tour", light and dark.
TEST_F(TranscriptViewTest, ScreensOfEveryRowKind)
{
    const QString reply = "Here is the plan, as a table:\n\n| Step | File | State |\n|---|---|---|\n| 1 | `src/app.ts` | done |\n"
                          "| 2 | `tools/build.py` | next |\n\n```ts\nexport function greet(name: string): string {\n"
                          "  return `Hello, ${name}!`; // shown in the header\n}\n```\n\n```python\ndef build(target, jobs=3):\n"
                          "    \"\"\"Builds one target.\"\"\"\n    return run([\"cmake\", \"--build\", target, f\"-j{jobs}\"])\n```\n\n"
                          "Run `/review` when you are ready, or /status to see where things stand.";
    // The index given to each message equals its place in the list. The lines below pick rows by
    // position, so a row inserted in the middle shifts what they refer to.
    QList<Message> list = {
        tourMsg(0, "me", "", Json{{"kind", "group_created"}, {"actor_name", "Ada Demo"}}),
        tourMsg(1, "p", "", Json{{"kind", "member_joined"}, {"member_name", "Ben Demo"}}),
        tourMsg(2, "me", "Welcome to the transcript tour. Every kind of row is here."),
        tourMsg(3, "p", "Thanks! Can you show **Markdown** with `inline code` and a link: https://example.org/docs"),
        tourMsg(4, "p", reply),
        tourMsg(5, "p", "", Json{{"kind", "encrypted_undelivered"}}),
        tourMsg(6, "me", "", Json{{"kind", "permission_result"}, {"outcome", "allowed"}, {"operation", "shell"}}),
        tourMsg(7, "me", QString::fromUtf8("\u26A0\uFE0F Build finished with warnings"), Json{{"kind", "permission_result"}}),
        tourMsg(8, "p", "", Json{{"kind", "poll_created"}, {"text_i18n", {{"en", "Ben started a poll (update to vote)"}}}}),
        tourMsg(9, "me", "", Json{{"kind", "recall_notice"}, {"recalled_at", clock.nowMs()}, {"text", "oops"}}),
        tourMsg(10, "me", "That table and the code look right to me."),
    };
    list[10].localStatus = LocalStatus::read;
    // viewMsg always adds a text fragment, even for empty text, so it is removed here to leave the
    // recalled message with no content at all.
    list[9].fragments.clear();
    // Filled in by hand because the fixture's setRows offers no way to pass the group flag,
    // reactions or display names.
    TranscriptRows rows;
    rows.messages = list;
    rows.splitIndex = list.size();
    rows.ownUserId = "me";
    rows.isGroup = true;
    // Reactions are looked up by message id and name their users by id. The tooltip checked below
    // shows that those ids are turned into names through displayNames, in the order given here.
    rows.reactionsByMsg.insert(list[4].id, {ReactionSummary{"👍", 2, true, {"me", "p"}}});
    rows.displayNames = {{"me", "Ada Demo"}, {"p", "Ben Demo"}};
    // Much taller than the usual 600 pixels, so that rows as far apart as the long reply and the
    // recall notice are realised together.
    host.resize(760, 1500);
    QApplication::processEvents();
    view().setRows(rows);
    for (const QString& key : {list[4].id, list[9].id}) EXPECT_NE(view().realisedLayout(key), nullptr);
    EXPECT_EQ(view().realisedLayout(list[4].id)->codeBlockCount(), 2);
    EXPECT_EQ(view().realisedLayout(list[4].id)->reactionTooltip(0), QString::fromUtf8("Ada Demo\u3001Ben Demo"));
    EXPECT_EQ(view().realisedLayout(list[9].id)->kind(), RowKind::recallNotice);
    saveScreen(host, "transcript-light");
    host.useDark();
    // The first paint after a switch drops the light layouts, so it is done before the dark
    // picture is taken.
    view().viewport()->repaint();
    saveScreen(host, "transcript-dark");
}

} // namespace
