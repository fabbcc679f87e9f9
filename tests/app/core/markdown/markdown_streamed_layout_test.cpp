// A text laid out chunk by chunk ends as the same document as the whole text laid out at once:
// same blocks, formats, lists, frames and pixels, whatever the chunks.
#include "app/core/markdown/markdown_layout.h"
#include "app/core/markdown/prose_markdown.h"

#include "app/core/theme/app_palette.h"

#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// The object index is a number a document gives its lists and frames. Two documents that look the
// same may number them differently, so it is cleared on a copy before formats are compared.
QTextFormat withoutObject(QTextFormat f)
{
    f.clearProperty(QTextFormat::ObjectIndex);
    return f;
}

// The frames a block stands in, innermost first, with its table cell.
QString frameChain(const QTextBlock& block)
{
    QString out;
    QTextCursor c(block);
    // Stops before the root frame, the one without a parent, so a block outside all boxes and
    // tables gives an empty string.
    for (QTextFrame* f = c.currentFrame(); f && f->parentFrame(); f = f->parentFrame()) {
        out += QStringLiteral("[%1]").arg(withoutObject(f->frameFormat()).properties().size());
        if (auto* table = qobject_cast<QTextTable*>(f)) {
            const QTextTableCell cell = table->cellAt(block.position());
            // Row and column count from 0: the last cell of a table with two rows and two columns
            // reads "1x1 of 2x2".
            out += QStringLiteral("%1x%2 of %3x%4").arg(cell.row()).arg(cell.column()).arg(table->rows()).arg(table->columns());
        }
    }
    return out;
}

// Climbs from both blocks outwards in step and compares the frame formats. If one block is nested
// deeper, one pointer is left over and the result is false. The chain adds what formats don't
// tell: the cell and the table's size.
bool sameFrames(const QTextBlock& a, const QTextBlock& b)
{
    QTextFrame* fa = QTextCursor(a).currentFrame();
    QTextFrame* fb = QTextCursor(b).currentFrame();
    for (; fa && fb; fa = fa->parentFrame(), fb = fb->parentFrame())
        if (withoutObject(fa->frameFormat()) != withoutObject(fb->frameFormat())) return false;
    return !fa && !fb && frameChain(a) == frameChain(b);
}

// The first place the two documents differ; empty when they are the same.
QString firstDifference(const QTextDocument& a, const QTextDocument& b)
{
    // Must come first: the loop below tests only x for its end and relies on y having as many
    // blocks.
    if (a.blockCount() != b.blockCount()) return QStringLiteral("%1 blocks against %2").arg(a.blockCount()).arg(b.blockCount());
    for (QTextBlock x = a.begin(), y = b.begin(); x.isValid(); x = x.next(), y = y.next()) {
        const QString at = QStringLiteral("block %1 \"%2\": ").arg(x.blockNumber()).arg(x.text());
        if (x.text() != y.text()) return at + QStringLiteral("text \"%1\"").arg(y.text());
        if (withoutObject(x.blockFormat()) != withoutObject(y.blockFormat())) return at + QStringLiteral("block format");
        if (withoutObject(x.charFormat()) != withoutObject(y.charFormat())) return at + QStringLiteral("block char format");
        // Compares only whether each block is in a list. The pointers themselves belong to two
        // documents and can never be equal.
        if (!x.textList() != !y.textList()) return at + QStringLiteral("list membership");
        // Item number and count show an item that ended up in a separate list with the same
        // format.
        if (x.textList()
            && (withoutObject(x.textList()->format()) != withoutObject(y.textList()->format())
                || x.textList()->itemNumber(x) != y.textList()->itemNumber(y) || x.textList()->count() != y.textList()->count()))
            return at + QStringLiteral("list");
        if (!sameFrames(x, y)) return at + QStringLiteral("frames");
        auto i = x.begin();
        auto j = y.begin();
        for (; !i.atEnd() && !j.atEnd(); ++i, ++j) {
            if (i.fragment().text() != j.fragment().text()) return at + QStringLiteral("fragment \"%1\"").arg(j.fragment().text());
            if (withoutObject(i.fragment().charFormat()) != withoutObject(j.fragment().charFormat()))
                return at + QStringLiteral("format of \"%1\"").arg(i.fragment().text());
        }
        // The loop ends with the shorter block, so fragments left over on one side are found here.
        if (i.atEnd() != j.atEnd()) return at + QStringLiteral("fragment count");
    }
    return {};
}

// The width is set before the size is read, since the height depends on it. The image is 20 pixels
// wider and 4 higher than the text, so drawing past the document's edge shows in a comparison too.
QImage rendered(QTextDocument& doc, const MarkdownStyle& style)
{
    doc.setTextWidth(420);
    QImage image(440, static_cast<int>(doc.size().height()) + 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    drawMarkdownDocument(p, doc, style);
    return image;
}

struct StreamCase {
    const char* name;
    QString text;
};

// The texts are chosen so that a chunk can end where the text so far means something else. "Setext
// heading" is a paragraph until the line of equals signs below it arrives, and only then a
// heading.
const std::vector<StreamCase>& streamCases()
{
    static const std::vector<StreamCase> cases = {
        {"table and fences",
         u"Here is what changed:\n\n| File | Lines | State |\n|---|---|---|\n| `src/app.ts` | 120 | done |\n| `tools/build.py` | 48 | next |\n\n"
         "```ts\nexport function greet(name: string): string {\n  return `Hello, ${name}!`;\n}\n```\n\n"
         "```python\ndef build(target):\n    return run(target)\n```\n\nRun `/review` next, @Ann."_qs},
        {"headings and lists",
         u"# Plan\n\nFirst the **easy** part:\n\n- one\n- two\n  - two and a half\n- three\n\n2. second\n3. third\n\n"
         "- [ ] open task\n- [x] done task\n\n- loose\n\n- list\n\n## Then\n\nA *last* word with a [link](https://example.com)."_qs},
        {"quotes, rules, setext",
         u"> quoted line\n> - with a list\n> > and a nested quote\n\n***\n\nSetext heading\n==============\n\nText\n---\n\n"
         "A paragraph\nwith a lazy\ncontinuation.\n"_qs},
        {"html, entities, breaks, indented code",
         u"<div>\nraw block\n</div>\n\nAn &amp; entity, a hard  \nbreak and ~~strike~~.\n\n    indented code\n    second line\n\n"
         "After the code.\n# heading right after\ntext"_qs},
        {"blank lines and empty items",
         u"para\n\n\n\n-\n\n- \n\n```\nunclosed fence\n\nstill code"_qs},
        {"blocks that lines after a blank one join or not",
         u"- item\n\n  still the item\n\n- next item\n\nAfter the list.\n\n    indented\n\n    still indented\n\n"
         "> quoted\n\n> another quote\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nPara\n\n===\n\n<div>\n\n***\n\n```\ncode\n```\n\nEnd"_qs},
        // The text's last word is not the document's last text: a fence's language, a cell past the
        // table's columns.
        {"words the layout does not show as text",
         u"Intro t\n\n```ts\ncode\n```\n\n| a |\n|---|\n| c | cell\n\nEnd"_qs},
        // Six characters a chunk: "12345" alone, then ". item" makes it a list.
        {"a number that punctuation makes a list", u"Notes\n\nMore\n\n12345. item and more\n\nEnd"_qs},
        {"a reference definition later",
         u"See [the docs][d] first.\n\nMore text here.\n\n[d]: https://example.com/docs\n\nAnd after."_qs},
    };
    return cases;
}

// The parameter is the number of characters by which the text grows from one layout to the next.
class MarkdownStreamedLayout : public ::testing::TestWithParam<int> {
protected:
    MarkdownStyle style = proseMarkdownStyleSheet(AppPalette::light());
    InlineSyntaxList syntaxes = chatInlineSyntaxes(MentionSyntax::forNames({{u"Ann"_qs, u"mention:u1"_qs}}), true);

    // The result points to the fixture's syntaxes and to the caller's list, so both must outlive
    // the layout call it is used for.
    MarkdownLayoutOptions options(std::vector<QString>* codes)
    {
        MarkdownLayoutOptions o;
        o.syntaxes = &syntaxes;
        // Builds the default box and notes the code, so afterwards the list holds exactly the
        // blocks this call built. The pointer is captured by value because the parameter is gone
        // once this method returns.
        o.preBuilder = [codes](QTextCursor& at, const MdCodeBlock& code, const MarkdownStyle& s) {
            defaultMarkdownPreBuilder(at, code, s);
            codes->push_back(code.text);
        };
        return o;
    }
};

TEST_P(MarkdownStreamedLayout, EveryChunkEndsAsTheWholeTextLaidOut)
{
    const int step = GetParam();
    for (const StreamCase& c : streamCases()) {
        SCOPED_TRACE(c.name);
        QTextDocument streamed;
        MarkdownStreamState state;
        std::vector<QString> streamedCodes;
        // The loop has no end condition. The last step is cut to the text's size, and the break
        // there ends it: 100 characters in steps of 41 give 41, 82 and 100.
        for (qsizetype end = std::min<qsizetype>(step, c.text.size());; end = std::min<qsizetype>(end + step, c.text.size())) {
            const QString chunk = c.text.left(end);
            std::vector<QString> fresh;
            // The result is the number of code blocks, from the front, that stayed built and so
            // were not passed to the builder.
            const int kept = layOutMarkdownStreamed(streamed, chunk, style, options(&fresh), state);
            // Cuts the list to the kept blocks, then adds those built now. With three known, two
            // kept and one fresh, the third is replaced. The result must equal what a layout of
            // the whole text reports.
            streamedCodes.resize(static_cast<size_t>(kept));
            streamedCodes.insert(streamedCodes.end(), fresh.begin(), fresh.end());

            QTextDocument whole;
            std::vector<QString> wholeCodes;
            layOutMarkdown(whole, chunk, style, options(&wholeCodes));
            const QString difference = firstDifference(whole, streamed);
            // Stops at the first chunk that differs, since each later layout builds on this
            // document and state.
            ASSERT_TRUE(difference.isEmpty()) << "after " << end << " characters: " << difference.toStdString();
            ASSERT_EQ(streamedCodes, wholeCodes) << "after " << end << " characters";
            if (end == c.text.size()) {
                // Pixels are compared only for the complete text here; the test below compares
                // them after every chunk.
                EXPECT_EQ(rendered(streamed, style), rendered(whole, style));
                break;
            }
        }
    }
}

// The blocks a chunk settles move into documents of their own; stacked one below the other, the
// documents draw what the whole text's document draws, and their own text is its text.
TEST_P(MarkdownStreamedLayout, SettledBlocksInDocumentsOfTheirOwnStackAsTheWholeText)
{
    const int step = GetParam();
    // The layout hides an empty block right after a table: no document starts there.
    std::vector<StreamCase> cases = streamCases();
    cases.push_back({"a list right after a table", u"Plan:\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- first\n- second\n\nDone."_qs});
    // A code block after a table may start a document: the empty block between them is the table's.
    cases.push_back({"code blocks right after tables",
                     u"Plan:\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n    code one\n    code two\n\nDone.\n\n| c |\n|---|\n| 3 |\n\n~~~\ntilde\nmore\n~~~\n\nEnd"_qs});
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A settled document and its place in the whole text. The pointer keeps the document at
        // one address while the vector grows, as a QTextDocument can be neither copied nor moved.
        struct Piece {
            std::unique_ptr<QTextDocument> doc;
            MarkdownPiecePlace place;
        };
        std::vector<Piece> pieces;
        // Holds the blocks that have not moved out. It is streamed into on every chunk, while a
        // piece is laid out once and then only drawn.
        QTextDocument open;
        MarkdownStreamState state;
        int moved = 0;
        for (qsizetype end = std::min<qsizetype>(step, c.text.size());; end = std::min<qsizetype>(end + step, c.text.size())) {
            const QString chunk = c.text.left(end);
            std::vector<QString> codes;
            // Streaming comes first because it updates the state from which the next call decides
            // whether blocks have settled.
            layOutMarkdownStreamed(open, chunk, style, options(&codes), state);
            // At zero the open document starts at the text's first block again, so pieces made
            // earlier would show their blocks twice.
            if (state.first == 0) pieces.clear();
            auto piece = std::make_unique<QTextDocument>();
            // Without a result nothing was settled, and the new document is dropped at the end of
            // the round.
            if (const auto place = layOutMarkdownSettledPiece(*piece, chunk, style, options(&codes), state)) {
                pieces.push_back({std::move(piece), *place});
                ++moved;
                // The same chunk again, now that the state knows of the move: this takes the moved
                // blocks out of the open document. Without it they would be drawn in both.
                layOutMarkdownStreamed(open, chunk, style, options(&codes), state);
                ASSERT_NE(state.first, 0) << "after " << end << " characters";
            }

            QTextDocument whole;
            std::vector<QString> wholeCodes;
            layOutMarkdown(whole, chunk, style, options(&wholeCodes));
            const QImage expected = rendered(whole, style);
            std::vector<std::pair<QTextDocument*, MarkdownPiecePlace>> stack;
            // Only borrowed pointers: the pieces keep ownership, and the stack is made anew for
            // every chunk.
            for (Piece& p : pieces) stack.emplace_back(p.doc.get(), p.place);
            // The open document comes last, below all pieces. Its place is read from the state
            // only now, after the second layout may have changed it.
            stack.emplace_back(&open, MarkdownPiecePlace{state.contentFrom, state.base});
            QImage image(expected.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            double top = 0;
            QString text;
            for (size_t i = 0; i < stack.size(); ++i) {
                QTextDocument& doc = *stack[i].first;
                doc.setTextWidth(420);
                if (i > 0) {
                    // Heights may be fractions, but each document is drawn from a whole pixel. If
                    // the one above ends at 57.25, this one starts at 57 with a lead of 0.25, so
                    // its lines fall where the whole document has them.
                    setMarkdownPieceLead(doc, top - std::floor(top));
                    top = std::floor(top);
                }
                painter.save();
                painter.translate(QPointF(0, top));
                drawMarkdownDocument(painter, doc, style);
                painter.restore();
                // Read after the lead is set, so that the height belongs to the document as drawn.
                top += doc.size().height();
                // A document's own text begins here; what stands before it is not counted as its
                // text.
                const int from = stack[i].second.contentFrom;
                // The bases are positions in the whole text, so the distance to the next base is
                // this document's length: bases 0 and 40 give 40 characters. The last document
                // runs to its end, less the closing block separator that characterCount includes.
                const int length = i + 1 < stack.size() ? stack[i + 1].second.base - stack[i].second.base : doc.characterCount() - 1 - from;
                QTextCursor own(&doc);
                own.setPosition(from);
                own.setPosition(from + length, QTextCursor::KeepAnchor);
                text += own.selection().toPlainText();
            }
            painter.end();
            ASSERT_EQ(top, whole.size().height()) << "after " << end << " characters";
            ASSERT_EQ(image, expected) << "after " << end << " characters";
            // Selects everything instead of asking the document for its text, so that both sides
            // go through the same conversion from a selection.
            QTextCursor all(&whole);
            all.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            ASSERT_EQ(text, all.selection().toPlainText()) << "after " << end << " characters";
            if (end == c.text.size()) break;
        }
        // In that text "[the docs][d]" becomes a link only when the definition arrives, so
        // settling is not demanded there. The name is made a string because comparing two char
        // pointers would compare addresses.
        if (std::string(c.name) != "a reference definition later") {
            EXPECT_GT(moved, 0) << "no block was ever settled";
        }
    }
}

// One character at a time, a few characters, and chunks that end inside and after lines.
INSTANTIATE_TEST_SUITE_P(ChunkSizes, MarkdownStreamedLayout, ::testing::Values(1, 6, 41));

TEST(MarkdownStreamedLayoutKeeps, BlocksBeforeTheOpenOneStayAndAnEditLaysOutWhole)
{
    const MarkdownStyle style = proseMarkdownStyleSheet(AppPalette::light());
    QTextDocument doc;
    MarkdownStreamState state;
    layOutMarkdownStreamed(doc, u"First paragraph.\n\nSecond paragraph.\n\nThird.\n\nFour"_qs, style, {}, state);
    // The user state serves as a mark. A new block has -1, so a 7 that is still there after the
    // next layout proves that the block was not replaced.
    doc.begin().setUserState(7);
    layOutMarkdownStreamed(doc, u"First paragraph.\n\nSecond paragraph.\n\nThird.\n\nFour, longer"_qs, style, {}, state);
    EXPECT_EQ(doc.begin().userState(), 7) << "the settled block was laid out again";
    EXPECT_EQ(doc.toPlainText(), u"First paragraph.\nSecond paragraph.\nThird.\nFour, longer"_qs);

    // Not a continuation: the whole text again.
    layOutMarkdownStreamed(doc, u"Other start.\n\nThird one, longer"_qs, style, {}, state);
    EXPECT_EQ(doc.toPlainText(), u"Other start.\nThird one, longer"_qs);
    // The mark is gone with the old block: the first block was made anew.
    EXPECT_EQ(doc.begin().userState(), -1);

    // A finished table stays built while the block after it streams, though no document of its
    // own may end right after it.
    const QString tabled = u"Intro.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nAf"_qs;
    // This text does not continue the one before either, so the same document and state start over
    // with it.
    layOutMarkdownStreamed(doc, tabled, style, {}, state);
    QTextTable* table = nullptr;
    for (QTextFrame* frame : doc.rootFrame()->childFrames())
        if (auto* t = qobject_cast<QTextTable*>(frame)) table = t;
    ASSERT_NE(table, nullptr);
    // Marks the cell holding "2", second row and second column.
    table->cellAt(1, 1).firstCursorPosition().block().setUserState(7);
    layOutMarkdownStreamed(doc, tabled + u"ter the table"_qs, style, {}, state);
    // Of the two finished blocks only the intro counts as settled, though the table is kept built
    // as well.
    EXPECT_EQ(state.settle, 1) << "a document of its own ends before the table";
    ASSERT_EQ(doc.rootFrame()->childFrames().size(), 1);
    // The table is looked up again rather than through the earlier pointer, which would dangle if
    // the layout had replaced it.
    EXPECT_EQ(qobject_cast<QTextTable*>(doc.rootFrame()->childFrames().front())->cellAt(1, 1).firstCursorPosition().block().userState(), 7)
        << "the table was built again";

    // A code block a blank line has ended stays built when the next block is still unfinished;
    // a list can still take in the lines after a blank one, so it is built again.
    int built = 0;
    MarkdownLayoutOptions counting;
    counting.preBuilder = [&built](QTextCursor& at, const MdCodeBlock& code, const MarkdownStyle& s) {
        ++built;
        defaultMarkdownPreBuilder(at, code, s);
    };
    // What the second layout should return as kept code blocks, and how often it should call the
    // builder.
    struct Case {
        QString before, after;
        int kept, builtAgain;
    };
    // The same code twice: on its own it is kept and not built again (1, 0), inside a list item it
    // is built again with the list (0, 1).
    for (const Case& c : {Case{u"Intro.\n\n```\ncode\n```\n\nAf"_qs, u"Intro.\n\n```\ncode\n```\n\nAfter"_qs, 1, 0},
                          Case{u"Intro.\n\n- item\n\n  ```\n  code\n  ```\n\nAf"_qs, u"Intro.\n\n- item\n\n  ```\n  code\n  ```\n\nAfter"_qs, 0, 1}}) {
        SCOPED_TRACE(c.after.toStdString());
        layOutMarkdownStreamed(doc, c.before, style, counting, state);
        // Reset after the first layout, so only the builder calls of the second are counted.
        built = 0;
        EXPECT_EQ(layOutMarkdownStreamed(doc, c.after, style, counting, state), c.kept);
        EXPECT_EQ(built, c.builtAgain);
    }
}

// A text of no block (a reply's first chunk may be a line break) lays out as nothing, first or
// after blocks were kept, and the stream goes on from it.
TEST(MarkdownStreamedLayoutKeeps, ATextOfNoBlockLaysOutEmpty)
{
    const MarkdownStyle style = proseMarkdownStyleSheet(AppPalette::light());
    for (const QString& blank : {QString(), u"\n"_qs, u"  \n\n"_qs}) {
        SCOPED_TRACE(blank.toStdString());
        QTextDocument doc;
        MarkdownStreamState state;
        // Starts with one finished and one open block, so the blank text has to clear away
        // something already built.
        layOutMarkdownStreamed(doc, u"Kept.\n\nOpen"_qs, style, {}, state);
        layOutMarkdownStreamed(doc, blank, style, {}, state);
        // Trimmed because a document has at least one block even when empty, and line breaks may
        // remain.
        EXPECT_TRUE(doc.toPlainText().trimmed().isEmpty());
        layOutMarkdownStreamed(doc, blank + u"Next"_qs, style, {}, state);
        EXPECT_EQ(doc.toPlainText().trimmed(), u"Next"_qs);
    }
}

// A code block's lines but the last stay built while it streams; the line reached is laid out
// again (the whole text's pixels are checked above).
TEST(MarkdownStreamedLayoutKeeps, ACodeBlockKeepsItsFinishedLines)
{
    const MarkdownStyle style = proseMarkdownStyleSheet(AppPalette::light());
    QTextDocument doc;
    MarkdownStreamState state;
    // Ends in the middle of the third code line: two lines are finished, "con" is open.
    const QString start = u"Intro.\n\n```ts\nconst a = 1;\nconst b = 2;\ncon"_qs;
    layOutMarkdownStreamed(doc, start, style, {}, state);
    // Finds a line by its text anew after each layout. If it is missing, the invalid block
    // returned has the user state -1, so the check fails without a crash.
    const auto lineBlock = [&doc](const QString& text) {
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
            if (b.text() == text) return b;
        return QTextBlock();
    };
    ASSERT_TRUE(lineBlock(u"const a = 1;"_qs).isValid());
    lineBlock(u"const a = 1;"_qs).setUserState(7);
    lineBlock(u"const b = 2;"_qs).setUserState(8);
    // Each addition begins with the one before it, so every text continues the last: the open line
    // grows, ends, the fence closes, and a paragraph follows.
    for (const QString& more : {u"st c"_qs, u"st c = 3;\n"_qs, u"st c = 3;\n```"_qs, u"st c = 3;\n```\n\nDone."_qs}) {
        SCOPED_TRACE(more.toStdString());
        layOutMarkdownStreamed(doc, start + more, style, {}, state);
        EXPECT_EQ(lineBlock(u"const a = 1;"_qs).userState(), 7) << "a finished line was built again";
        QTextDocument whole;
        layOutMarkdown(whole, start + more, style, {});
        // Keeping lines must not leave stale or doubled ones behind, so text and block count are
        // checked against a fresh layout.
        EXPECT_EQ(doc.toPlainText(), whole.toPlainText());
        EXPECT_EQ(doc.blockCount(), whole.blockCount());
    }
}

// A finished table goes into a document of its own once the code block after it has begun (its
// fence line complete): the chunks of the code lay out the code alone (the stacked pixels are
// checked above).
TEST(MarkdownStreamedLayoutKeeps, AFinishedTableMovesOutWhenCodeFollowsIt)
{
    const MarkdownStyle style = proseMarkdownStyleSheet(AppPalette::light());
    // Counts the tables directly under the root frame. The cast gives null for other frames, such
    // as the box of a code block.
    const auto tables = [](QTextDocument& doc) {
        int n = 0;
        for (QTextFrame* frame : doc.rootFrame()->childFrames()) n += qobject_cast<QTextTable*>(frame) != nullptr;
        return n;
    };
    const QString table = u"Intro.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"_qs;
    for (const QString& code : {u"```\nfirst line\nsec"_qs, u"```ts\nfi"_qs}) {
        SCOPED_TRACE(code.toStdString());
        const QString text = table + code;
        QTextDocument open;
        MarkdownStreamState state;
        // First without the last character, then complete, so the text arrives as a stream and not
        // in one go.
        layOutMarkdownStreamed(open, text.chopped(1), style, {}, state);
        layOutMarkdownStreamed(open, text, style, {}, state);
        // Two blocks are settled, the intro and the table; the code is still open.
        EXPECT_EQ(state.settle, 2) << "the table stays with the code";
        QTextDocument piece;
        ASSERT_TRUE(layOutMarkdownSettledPiece(piece, text, style, {}, state));
        // The next chunk is where the open document gives up the moved blocks: the table is then
        // in the piece alone.
        layOutMarkdownStreamed(open, text + u"nd"_qs, style, {}, state);
        EXPECT_EQ(tables(piece), 1);
        EXPECT_EQ(tables(open), 0);
        // Skips the fence line and expects the code with the new characters: "fi" and "nd" must
        // read "find".
        EXPECT_TRUE(open.toPlainText().contains(code.mid(code.indexOf(u'\n') + 1) + u"nd"_qs)) << open.toPlainText().toStdString();
    }
}

} // namespace
