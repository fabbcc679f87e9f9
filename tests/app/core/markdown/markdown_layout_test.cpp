// Laying Markdown out into a document: blocks, inline syntaxes outside code and links, raw
// HTML as text and the code-block hook.
#include "app/core/markdown/markdown_layout.h"
#include "app/core/markdown/prose_markdown.h"

#include "app/core/theme/app_palette.h"
#include "tests/support/qt_print.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>

#include <gtest/gtest.h>

namespace {

// A link as the tests compare it: the shown text and the target, and no other part of the format.
struct Anchor {
    QString text;
    QString href;
    bool operator==(const Anchor&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints text and
// target of each link instead of raw bytes.
void PrintTo(const Anchor& a, std::ostream* os) { *os << "{" << a.text.toStdString() << "|" << a.href.toStdString() << "}"; }

// Collects the links in document order by walking the fragments of each block. A fragment is a run
// of one character format, so a link with mixed formats comes as several.
std::vector<Anchor> anchorsOf(const QTextDocument& doc)
{
    std::vector<Anchor> out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.charFormat().isAnchor())
                continue;
            // Joins the pieces of one link by their equal target. The check against the block's
            // first fragment keeps a link that opens a block apart from one that ended the block
            // before.
            if (!out.empty() && out.back().href == f.charFormat().anchorHref() && it != b.begin())
                out.back().text += f.text();
            else
                out.push_back(Anchor{f.text(), f.charFormat().anchorHref()});
        }
    }
    return out;
}

class MarkdownLayoutTest : public ::testing::Test {
protected:
    MarkdownStyle style = proseMarkdownStyleSheet(AppPalette::light());
    // One known name: "@Ann" becomes a link to mention:u1.
    InlineSyntaxList syntaxes = chatInlineSyntaxes(MentionSyntax::forNames({{u"Ann"_qs, u"mention:u1"_qs}}), true);
    QTextDocument doc;

    // Tests call this several times on the one document and judge each text alone, so they rely on
    // each layout replacing the content before it.
    void lay(const QString& text, MarkdownPreBuilder pre = {})
    {
        MarkdownLayoutOptions options;
        options.syntaxes = &syntaxes;
        options.preBuilder = std::move(pre);
        layOutMarkdown(doc, text, style, options);
    }
    QString plain() const { return doc.toPlainText(); }
};

TEST_F(MarkdownLayoutTest, SyntaxesRunOutsideCodeAndLinks)
{
    // A code span that is a command as a whole becomes a link, as `/model fast` does. `code
    // /deploy` does not start with the slash and stays plain, as does everything in the fence.
    lay(u"hi @Ann, see https://a.b/c and `code /deploy` or [/x](https://l.m) then `/model fast`\n\n"
        "```\n/deploy https://q.r\n```"_qs);
    // The whole list is compared, so a link too many fails as well. "/x" keeps the target written
    // for it and does not turn into a command.
    EXPECT_EQ(anchorsOf(doc), (std::vector<Anchor>{{u"@Ann"_qs, u"mention:u1"_qs},
                                                  {u"https://a.b/c"_qs, u"https://a.b/c"_qs},
                                                  {u"/x"_qs, u"https://l.m"_qs},
                                                  {u"/model fast"_qs, u"command:/model fast"_qs}}));
    EXPECT_TRUE(plain().contains(u"code /deploy"_qs));
    EXPECT_TRUE(plain().contains(u"/deploy https://q.r"_qs));
}

TEST_F(MarkdownLayoutTest, RawHtmlIsShownAsText)
{
    // Covers both forms of raw HTML: tags inside a paragraph, and a block that starts with a tag.
    lay(u"<b>bold?</b> <img src=x onerror=alert(1)>\n\n<div>\n<script>x()</script>\n</div>"_qs);
    EXPECT_TRUE(plain().contains(u"<b>bold?</b>"_qs)) << plain().toStdString();
    EXPECT_TRUE(plain().contains(u"<img src=x onerror=alert(1)>"_qs));
    EXPECT_TRUE(plain().contains(u"<script>x()</script>"_qs));
    // Showing the tags is not enough: the word between them must not have become bold too.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            EXPECT_FALSE(it.fragment().charFormat().fontWeight() > 600 && it.fragment().text().contains(u"bold"_qs));
}

TEST_F(MarkdownLayoutTest, BlocksBecomeHeadingsListsQuotesRulesAndCode)
{
    lay(u"# Title\n\nPara **strong** *em* ~~del~~ &amp; line\nbreak\n\n- one\n- two\n\n3. three\n\n> quoted\n\n---\n\n"
        "| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n"_qs);
    const QString text = plain();
    EXPECT_TRUE(text.startsWith(u"Title"_qs));
    EXPECT_TRUE(text.contains(u"Para strong em del & line\nbreak"_qs));
    // "lists" counts blocks that stand in a list, not the lists themselves: one, two, three and
    // done make 4.
    int lists = 0, quotes = 0, rules = 0, checked = 0;
    int numbered = 0;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        if (b.textList()) {
            ++lists;
            // The number is part of the block's own text, and it starts at the 3 that was written,
            // not at 1.
            numbered += b.text() == u"3. three"_qs;
        }
        rules += markdownBoxKindOf(b.blockFormat()) == MarkdownBoxKind::rule;
        checked += b.blockFormat().marker() == QTextBlockFormat::MarkerType::Checked;
    }
    for (QTextFrame* f : doc.rootFrame()->childFrames())
        quotes += markdownBoxKindOf(f->frameFormat()) == MarkdownBoxKind::quote;
    EXPECT_EQ(lists, 4);
    EXPECT_EQ(numbered, 1);
    EXPECT_EQ(quotes, 1);
    EXPECT_EQ(rules, 1);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(doc.begin().begin().fragment().charFormat().fontWeight(), 700);
}

TEST_F(MarkdownLayoutTest, PreBuilderReceivesTheCodeBlock)
{
    std::vector<MdCodeBlock> seen;
    // The builder replaces the default box completely: the code appears in the document only as
    // far as the builder inserts it.
    lay(u"before\n\n```cpp\nint x;\n\n```\n\nafter"_qs, [&](QTextCursor& at, const MdCodeBlock& code, const MarkdownStyle& s) {
        seen.push_back(code);
        insertMarkdownCodeFrame(at, s);
        at.insertText(u"[highlighted]"_qs);
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].info, u"cpp"_qs);
    // Every code line ends with a newline, the blank one too, so "int x;" and an empty line give
    // two. The helper below takes off just the last.
    EXPECT_EQ(seen[0].text, u"int x;\n\n"_qs);
    EXPECT_EQ(seen[0].textWithoutTrailingNewline(), u"int x;\n"_qs);
    // Block boundaries read as newlines in plain text. They are removed because their number
    // around the frame is not under test.
    EXPECT_EQ(plain().remove(u'\n'), u"before[highlighted]after"_qs);
}

// A code line of its own block keeps its height when empty, as an empty line among lines does;
// a box of no code at all takes no room for its line.
TEST_F(MarkdownLayoutTest, EmptyCodeLinesKeepTheirHeight)
{
    // The fixed width makes heights comparable: the lines are too short to wrap, so only the
    // number and height of the lines count.
    const auto height = [this](const QString& text) {
        lay(text);
        doc.setTextWidth(300);
        return doc.size().height();
    };
    struct Case {
        QString empty, filled;
    };
    // The empty line stands in the middle, at the start and before a further empty line. Its
    // partner has an "x" there.
    for (const Case& c : {Case{u"```\na\n\nb\n```"_qs, u"```\na\nx\nb\n```"_qs}, Case{u"```\n\na\n```"_qs, u"```\nx\na\n```"_qs},
                          Case{u"```\na\n\n\n```"_qs, u"```\na\nx\n\n```"_qs}}) {
        SCOPED_TRACE(c.empty.toStdString());
        EXPECT_EQ(height(c.empty), height(c.filled));
    }
    EXPECT_LT(height(u"```\n```"_qs), height(u"```\nx\n```"_qs));
}

TEST_F(MarkdownLayoutTest, DefaultCodeBlockDropsOneTrailingNewlineAndDraws)
{
    // The code text is "a", newline, newline. Dropping one newline leaves two lines, "a" and an
    // empty one, hence the two blocks checked below.
    lay(u"```\na\n\n```"_qs);
    ASSERT_EQ(doc.rootFrame()->childFrames().size(), 1);
    EXPECT_EQ(markdownBoxKindOf(doc.rootFrame()->childFrames()[0]->frameFormat()), MarkdownBoxKind::codeBlock);
    EXPECT_EQ(plain().trimmed(), u"a"_qs) << "one of the two newlines kept, inside the block";
    QTextFrame* box = doc.rootFrame()->childFrames()[0];
    EXPECT_EQ(box->firstCursorPosition().block().text(), u"a"_qs);
    EXPECT_EQ(box->firstCursorPosition().block().next(), box->lastCursorPosition().block()) << "each line a block of the box";
    EXPECT_EQ(box->lastCursorPosition().block().text(), QString());
    doc.setTextWidth(300);
    QImage image(300, 200, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    drawMarkdownDocument(painter, doc, style);
    painter.end();
    // Halfway across and near the top: inside the box but far right of the single letter, so the
    // pixel shows the fill. The image starts white to tell the two apart.
    EXPECT_EQ(image.pixelColor(150, 6), style.codeBlockFill);
}

TEST_F(MarkdownLayoutTest, AnyInputLaysOutWithoutThrowing)
{
    // Deep nesting, openers that are never closed, a table of 3000 columns, thousands of fences,
    // and character references that name no valid character.
    const QString inputs[] = {
        QString(u"> "_qs).repeated(400) + u"x"_qs,
        QString(u"- "_qs).repeated(400) + u"x"_qs,
        QString(u"*a _b "_qs).repeated(10000),
        QString(u"[a]("_qs).repeated(12000),
        QString(u"|a"_qs).repeated(3000) + u"\n"_qs + QString(u"|-"_qs).repeated(3000),
        QString(u"```\n"_qs).repeated(5000),
        QString(QChar(0)) + u"&#0; &#xD800; &bogus;"_qs,
    };
    for (const QString& input : inputs) {
        EXPECT_NO_THROW(lay(input));
        EXPECT_FALSE(plain().isEmpty());
    }
}

} // namespace
