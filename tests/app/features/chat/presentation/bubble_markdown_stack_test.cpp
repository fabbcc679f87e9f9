// A bubble's Markdown stacked: tables as wide as their cells' unwrapped text (the columns a layout
// of the whole document without a width limit gives, however often and at whatever widths the
// stack measures it again), and a document laid out once drawing as one laid out again at the
// width it is shown at.
#include "app/features/chat/presentation/transcript/bubble_markdown_stack.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The document's tables, a quoted one included.
std::vector<QTextTable*> tablesOf(QTextFrame* frame)
{
    std::vector<QTextTable*> out;
    for (QTextFrame* child : frame->childFrames()) {
        // A table is listed but not entered, while any other frame, such as a quote's, is searched
        // for the tables inside it.
        if (auto* table = qobject_cast<QTextTable*>(child)) out.push_back(table);
        else for (QTextTable* inner : tablesOf(child)) out.push_back(inner);
    }
    return out;
}

// The columns read from the document laid out whole without a width limit.
std::vector<QList<QTextLength>> unwrappedColumns(const QString& text)
{
    Message m;
    m.senderId = QStringLiteral("agent");
    // A separate document, so the expected widths owe nothing to the columns the stack fixes on
    // its own.
    QTextDocument doc;
    std::vector<BubbleMarkdownCode> codes;
    // The arguments must match those of the test's own layouts, or fonts and so text widths could
    // differ.
    layOutBubbleMarkdown(doc, text, m, false, AppPalette::light(), false, codes);
    // About a million pixels, so no line of these cells wraps. Asking for the ideal width next
    // makes the layout finish; without it, blocks could still have no lines to read.
    doc.setTextWidth(1 << 20);
    (void)doc.idealWidth();
    std::vector<QList<QTextLength>> out;
    for (QTextTable* table : tablesOf(doc.rootFrame())) {
        // A column's fixed width includes padding and border on both sides, plus 2 pixels to
        // spare. Padding 6 and border 1 would give 16.
        const double pad = 2 * table->format().cellPadding() + 2 * table->format().border() + 2;
        QList<QTextLength> widths;
        for (int col = 0; col < table->columns(); ++col) {
            double widest = 0;
            for (int row = 0; row < table->rows(); ++row) {
                const QTextTableCell cell = table->cellAt(row, col);
                // A cell may hold several blocks; the position check stops the walk before it runs
                // on into the next cell.
                for (QTextBlock b = cell.firstCursorPosition().block(); b.isValid() && b.position() <= cell.lastPosition(); b = b.next())
                    for (int i = 0; i < b.layout()->lineCount(); ++i) widest = std::max(widest, b.layout()->lineAt(i).naturalTextWidth());
            }
            // Rounded up, so the column is not narrower than its text: 41.3 with a pad of 16
            // becomes 58.
            widths.append(QTextLength(QTextLength::FixedLength, std::ceil(widest + pad)));
        }
        out.push_back(widths);
    }
    return out;
}

// The lines of the document's code boxes, one block each, in order (a quoted box included).
using CodeBoxes = std::vector<std::vector<std::string>>;
CodeBoxes codeBoxLines(QTextFrame* frame)
{
    CodeBoxes out;
    for (QTextFrame* child : frame->childFrames()) {
        if (markdownBoxKindOf(child->frameFormat()) == MarkdownBoxKind::codeBlock) {
            std::vector<std::string> lines;
            for (QTextBlock b = child->firstCursorPosition().block(); b.isValid() && b.position() <= child->lastPosition(); b = b.next())
                lines.push_back(b.text().toStdString());
            out.push_back(lines);
        } else {
            for (std::vector<std::string>& inner : codeBoxLines(child)) out.push_back(std::move(inner));
        }
    }
    return out;
}

// The stream after `chunk` and the whole of `chunk`, each stacked at the bubble's width.
struct StreamedAgainstWhole {
    StreamedAgainstWhole(BubbleMarkdownStream& stream, const QString& chunk, const Message& m)
    {
        layOutBubbleMarkdownStreamed(stream, chunk, m, false, AppPalette::light(), false);
        for (BubbleMarkdownPiece& piece : stream.settled) pieces.push_back(&piece);
        pieces.push_back(&stream.open);
        streamed = stackBubbleMarkdown(pieces, 640, 11);
        layOutBubbleMarkdown(*whole.doc, chunk, m, false, AppPalette::light(), false, whole.codes);
        once = stackBubbleMarkdown({&whole}, 640, 11);
    }
    std::vector<BubbleMarkdownPiece*> pieces;
    BubbleMarkdownStack streamed;
    BubbleMarkdownPiece whole{std::make_shared<QTextDocument>()};
    BubbleMarkdownStack once;
};

TEST(BubbleMarkdownStack, TableColumnsAreTheCellsUnwrappedWidthsAtEveryWidth)
{
    const std::vector<QString> texts = {
        u"| File | Lines | State |\n|---|---|---|\n| `src/app.ts` | 120 | **done** |\n| `tools/build.py` | 48 | *next* |"_qs,
        u"Before.\n\n| Left | Centre | Right |\n|:---|:---:|---:|\n| a [link](https://example.com) | 東京の天気 | ~~old~~ 😀 |\n\n"
        "```ts\nexport const x = 1; // a long line of code that the unwrapped layout would lay out too\n```\n\n"
        "| One |\n|---|\n| A long cell that wraps when the bubble is narrow, longer than any bubble is wide at all |"_qs,
        u"> | quoted | table |\n> |---|---|\n> | 1 | 2 |"_qs,
        // The same text in a bold header and a plain cell: measured apart.
        u"| A | wide |\n|---|---|\n| wide | B |"_qs,
    };
    Message m;
    m.senderId = QStringLiteral("agent");
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        BubbleMarkdownPiece piece{std::make_shared<QTextDocument>()};
        layOutBubbleMarkdown(*piece.doc, text, m, false, AppPalette::light(), false, piece.codes);
        const std::vector<QList<QTextLength>> expected = unwrappedColumns(text);
        for (const int width : {640, 180, 640}) {
            const BubbleMarkdownStack stack = stackBubbleMarkdown({&piece}, width, 11);
            std::vector<QList<QTextLength>> columns;
            for (QTextTable* table : tablesOf(piece.doc->rootFrame())) columns.push_back(table->format().columnWidthConstraints());
            ASSERT_FALSE(columns.empty());
            EXPECT_EQ(columns, expected) << "at " << width;

            // Measured again and again, the stack stands as a document measured once at this width.
            BubbleMarkdownPiece fresh{std::make_shared<QTextDocument>()};
            layOutBubbleMarkdown(*fresh.doc, text, m, false, AppPalette::light(), false, fresh.codes);
            const BubbleMarkdownStack once = stackBubbleMarkdown({&fresh}, width, 11);
            EXPECT_EQ(stack.height, once.height) << "at " << width;
            EXPECT_EQ(stack.width, once.width) << "at " << width;
            ASSERT_EQ(stack.wideTables.size(), once.wideTables.size()) << "at " << width;
            for (size_t i = 0; i < stack.wideTables.size(); ++i) {
                EXPECT_EQ(stack.wideTables[i].cells, once.wideTables[i].cells) << "at " << width;
                EXPECT_EQ(stack.wideTables[i].overflow, once.wideTables[i].overflow) << "at " << width;
            }
        }
    }
}

// A document the stack lays out once, at the widest text, and shows narrower draws what it draws
// laid out again at the width shown: the same lines, and nothing spanning the wider width.
TEST(BubbleMarkdownStack, ADocumentLaidOutOnceDrawsAsLaidOutAgainAtTheShownWidth)
{
    const std::vector<QString> texts = {
        u"Short."_qs,
        u"A first paragraph.\n\nA second one, a little longer than the first.\n\nThird."_qs,
        u"A paragraph long enough to wrap at every width the bubble is tried at, so that its widest "
        "line is one the wrapping chose and not a whole paragraph, and the narrower layout must break "
        "it at the same words."_qs,
        u"- one\n- two, a longer item\n  - nested\n\n1. first\n2. second\n\n- [ ] open task\n- [x] done task"_qs,
        u"Intro.\n\n```ts\nconst a = 1;\n```"_qs,
        u"| File | Lines |\n|---|---|\n| `a.ts` | 120 |\n| `build.py` | 48 |"_qs,
        u"Before.\n\n> A quoted line.\n\nAfter."_qs,
        u"Above.\n\n---\n\nBelow."_qs,
        u"# A heading\n\nBody *in italics, ending in staff* and **bold**."_qs,
        u"An *italic f* *fff* *If*"_qs,
        u"https://example.com/a/very/long/address/without/any/space/in/it/that/breaks/anywhere/at/all"_qs,
        u"Supercalifragilisticexpialidocious-and-then-some-more-letters-without-a-break"_qs,
        u"שלום עולם, זו שורה בעברית."_qs,
        u"Left to right with עברית inside it."_qs,
        u"| ימין | שמאל |\n|---|---|\n| א | b |"_qs,
        u"東京の天気は晴れです。😀 emoji and `inline code` and a [link](https://example.com)."_qs,
        u"A line  \nbroken by hand\\\nand again."_qs,
    };
    Message m;
    m.senderId = QStringLiteral("agent");
    const MarkdownStyle& style = bubbleMarkdownStyle(AppPalette::light(), false, false);
    // Drawn wider than the widest text, then with everything selected (as the transcript draws a
    // selection): a box or a selection drawn to the wider width shows.
    const auto draw = [&](QTextDocument& doc, int width, int shown, double height) {
        QImage image(width + 40, 2 * static_cast<int>(std::ceil(height)) + 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QAbstractTextDocumentLayout::Selection all;
        all.cursor = QTextCursor(&doc);
        all.cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        all.format.setBackground(QColor(0x80, 0xC0, 0xFF));
        QPainter p(&image);
        drawMarkdownDocument(p, doc, style);
        p.translate(0, std::ceil(height) + 10);
        showBubbleMarkdownSelected(doc, shown);
        drawMarkdownDocument(p, doc, style, {}, {all});
        return image;
    };
    const auto built = [&](const QString& text) {
        BubbleMarkdownPiece piece{std::make_shared<QTextDocument>()};
        piece.doc->setDocumentMargin(0);
        layOutBubbleMarkdown(*piece.doc, text, m, false, AppPalette::light(), false, piece.codes);
        return piece;
    };
    int narrower = 0;
    for (const QString& text : texts) {
        for (const int width : {640, 300, 140}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(text).arg(width).toStdString());
            BubbleMarkdownPiece once = built(text);
            const BubbleMarkdownStack stack = stackBubbleMarkdown({&once}, width, 11);
            BubbleMarkdownPiece twice = built(text);
            const BubbleMarkdownStack again = stackBubbleMarkdown({&twice}, width, 11);
            twice.doc->setTextWidth(again.width);
            if (stack.width < width) ++narrower;
            ASSERT_EQ(stack.width, again.width);
            EXPECT_EQ(stack.height, twice.doc->size().height());
            const double height = std::max(stack.height, twice.doc->size().height());
            EXPECT_TRUE(draw(*once.doc, width, stack.width, height) == draw(*twice.doc, width, again.width, height));
        }
    }
    EXPECT_GT(narrower, 20) << "most cases show the document narrower than it was laid out";
}

// A streamed code block keeps its finished lines; one longer than a box shows is cut as the whole
// text's box is, chunk after chunk.
TEST(BubbleMarkdownStream, ACodeBlockLongerThanShownStreamsAsLaidOutWhole)
{
    Message m;
    m.senderId = QStringLiteral("agent");
    QString text = QStringLiteral("Intro.\n\n```ts\n");
    for (int i = 0; text.size() < kCodeBlockShownChars + 4000; ++i) text += QStringLiteral("const line%1 = %1; // of the code\n").arg(i);
    const auto boxText = [](QTextDocument& doc) {
        QTextFrame* box = doc.rootFrame()->childFrames().back();
        QTextCursor c = box->firstCursorPosition();
        c.setPosition(box->lastPosition(), QTextCursor::KeepAnchor);
        return c.selection().toPlainText();
    };
    BubbleMarkdownStream stream;
    for (qsizetype end = kCodeBlockShownChars - 2000; end <= text.size(); end += 1500) {
        const QString chunk = text.left(end);
        layOutBubbleMarkdownStreamed(stream, chunk, m, false, AppPalette::light(), false);
        QTextDocument whole;
        std::vector<BubbleMarkdownCode> codes;
        layOutBubbleMarkdown(whole, chunk, m, false, AppPalette::light(), false, codes);
        ASSERT_EQ(boxText(*stream.open.doc), boxText(whole)) << "after " << end << " characters";
        ASSERT_EQ(stream.open.codes.size(), 1u);
        EXPECT_EQ(stream.open.codes.front().source, codes.front().source);
    }
}

// A table streamed a character at a time: the cell the text ends in grows in place, and its column
// widens as the whole text's table has it.
TEST(BubbleMarkdownStream, ATableCellGrowingInPlaceWidensItsColumn)
{
    Message m;
    m.senderId = QStringLiteral("agent");
    const QString text = u"Intro.\n\n| A | B |\n|---|---|\n| 1 | a cell much wider than its header"_qs;
    const auto columns = [](const std::vector<BubbleMarkdownPiece*>& pieces) {
        std::vector<QList<QTextLength>> out;
        for (BubbleMarkdownPiece* piece : pieces)
            for (QTextTable* table : tablesOf(piece->doc->rootFrame())) out.push_back(table->format().columnWidthConstraints());
        return out;
    };
    BubbleMarkdownStream stream;
    for (qsizetype end = text.indexOf(u"| 1") + 4; end <= text.size(); ++end) {
        StreamedAgainstWhole at(stream, text.left(end), m);
        ASSERT_EQ(columns(at.pieces), columns({&at.whole})) << "after " << end << " characters";
        ASSERT_EQ(at.streamed.width, at.once.width) << "after " << end << " characters";
        ASSERT_EQ(at.streamed.height, at.once.height) << "after " << end << " characters";
    }
}

// A code block streamed a character at a time keeps one box from its first line on: each chunk
// stacks as the whole text does, with the same code boxes.
TEST(BubbleMarkdownStream, ACodeBoxStreamedFromItsFirstLineStaysOneBox)
{
    Message m;
    m.senderId = QStringLiteral("agent");
    const QString text = u"Intro.\n\n```ts\nconst a = 1;\nconst b = 2;\n```\n\nDone."_qs;
    BubbleMarkdownStream stream;
    for (qsizetype end = text.indexOf(u"```ts") + 6; end <= text.size(); ++end) {
        StreamedAgainstWhole at(stream, text.left(end), m);
        ASSERT_EQ(at.streamed.height, at.once.height) << "after " << end << " characters";
        ASSERT_EQ(at.streamed.codes.size(), at.once.codes.size()) << "after " << end << " characters";
        for (size_t i = 0; i < at.once.codes.size(); ++i) {
            EXPECT_EQ(at.streamed.codes[i].source, at.once.codes[i].source) << "after " << end << " characters";
            EXPECT_EQ(at.streamed.codes[i].box, at.once.codes[i].box) << "after " << end << " characters";
        }
    }
}

// A code box shows the code's lines as written, one block each, whatever the highlighter marks at
// a line's end (a comment, a string, a number); a blank last line the code has stays. Streamed a
// character at a time, the boxes hold what the whole text's do.
TEST(BubbleMarkdownStream, CodeBoxesHoldTheCodesLinesAsWritten)
{
    const struct {
        QString text;
        CodeBoxes boxes;
    } cases[] = {
        // A reply with a line comment ending its code's middle line.
        {u"Here:\n\n```ts\nexport function greet(name: string): string {\n  return `Hello, ${name}!`;\n}\n```\n\n"
         "```python\ndef build(target, jobs=3):\n    return run([\"cmake\", \"--build\", target, f\"-j{jobs}\"])\n```\n\n"
         "```cpp\nint main(int argc, char** argv) {\n    return run(argc, argv); // the entry\n}\n```\n\nRun `/review` next."_qs,
         {{"export function greet(name: string): string {", "  return `Hello, ${name}!`;", "}"},
          {"def build(target, jobs=3):", "    return run([\"cmake\", \"--build\", target, f\"-j{jobs}\"])"},
          {"int main(int argc, char** argv) {", "    return run(argc, argv); // the entry", "}"}}},
        // The transcript tour's code: a comment and a docstring ending lines.
        {u"```ts\nexport function greet(name: string): string {\n  return `Hello, ${name}!`; // shown in the header\n}\n```\n\n"
         "```python\ndef build(target, jobs=3):\n    \"\"\"Builds one target.\"\"\"\n    return 1\n```"_qs,
         {{"export function greet(name: string): string {", "  return `Hello, ${name}!`; // shown in the header", "}"},
          {"def build(target, jobs=3):", "    \"\"\"Builds one target.\"\"\"", "    return 1"}}},
        // Comments ending lines in other grammars, one running over lines, and a blank last line.
        {u"```sh\nls # all\ncd /tmp\n```\n\n```cpp\n/* one\n   two */\nint a; // x\n\n```\n\n> ```python\n> x = 1  # one\n> ```"_qs,
         {{"ls # all", "cd /tmp"}, {"/* one", "   two */", "int a; // x", ""}, {"x = 1  # one"}}},
    };
    Message m;
    m.senderId = QStringLiteral("agent");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QTextDocument doc;
        std::vector<BubbleMarkdownCode> codes;
        layOutBubbleMarkdown(doc, c.text, m, false, AppPalette::light(), false, codes);
        EXPECT_EQ(codeBoxLines(doc.rootFrame()), c.boxes);

        BubbleMarkdownStream stream;
        for (qsizetype end = 1; end <= c.text.size(); ++end) {
            const QString chunk = c.text.left(end);
            layOutBubbleMarkdownStreamed(stream, chunk, m, false, AppPalette::light(), false);
            CodeBoxes streamed;
            for (BubbleMarkdownPiece& piece : stream.settled)
                for (std::vector<std::string>& box : codeBoxLines(piece.doc->rootFrame())) streamed.push_back(std::move(box));
            for (std::vector<std::string>& box : codeBoxLines(stream.open.doc->rootFrame())) streamed.push_back(std::move(box));
            QTextDocument whole;
            std::vector<BubbleMarkdownCode> wholeCodes;
            layOutBubbleMarkdown(whole, chunk, m, false, AppPalette::light(), false, wholeCodes);
            ASSERT_EQ(streamed, codeBoxLines(whole.rootFrame())) << "after " << end << " characters";
        }
    }
}

} // namespace
