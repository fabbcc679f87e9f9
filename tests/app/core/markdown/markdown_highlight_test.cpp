// The editor's line and inline highlighting: classification, markers, nothing nested, and the
// runs always adding up to the text.
#include "app/core/markdown/markdown_highlight.h"

#include "app/core/theme/app_palette.h"
#include "tests/support/qt_print.h"

#include <gtest/gtest.h>

namespace {

using R = MdHighlightRole;

// "role:text" per run, joined by "|".
QString shape(const QString& text)
{
    QStringList parts;
    for (const auto& run : markdownHighlightRuns(text, AppPalette::light())) {
        // Indexed by the numeric value of the role, so the order must match the enum. A role added
        // in the middle would shift the names, and one added at the end would read past the array.
        static const char* names[] = {"base", "marker", "heading", "quote", "bold", "code", "link"};
        parts << QString::fromLatin1(names[static_cast<int>(run.role)]) + u':' + run.text;
    }
    return parts.join(u'|');
}

TEST(MarkdownHighlightTest, LinesAndInlineConstructs)
{
    // A heading needs one to six hashes and then a space, so seven hashes stay plain. A marker run
    // takes in the spaces after it, as in "##   ". With three stars on each side, the outer star
    // stays plain and the inner two mark bold. Each line break is a run of its own, and a heading
    // line ending in a carriage return is left plain.
    struct Case {
        const char* text;
        const char* shape;
    } cases[] = {
        {"#word", "base:#word"},
        {"####### seven", "base:####### seven"},
        {"##   word", "marker:##   |heading:word"},
        {">text", "base:>text"},
        {"> ", "marker:> "},
        {"  - item", "base:  |marker:- |base:item"},
        {"12. step", "marker:12. |base:step"},
        {"1) no", "base:1) no"},
        {"**word** rest", "marker:**|bold:word|marker:**|base: rest"},
        {"*single* _one_", "base:*single* _one_"},
        {"***a***", "base:*|marker:**|bold:a|marker:**|base:*"},
        {"**[l](u)**", "marker:**|bold:[l](u)|marker:**"},
        {"`a`b`c`", "code:`a`|base:b|code:`c`"},
        {"[site](https://x)", "marker:[|link:site|marker:]|marker:(|marker:https://x|marker:)"},
        {"# **b**", "marker:# |marker:**|bold:b|marker:**"},
        {"> `c`", "marker:> |code:`c`"},
        {"## x\r", "base:## x\r"},
        {"a\n\nb", "base:a|base:\n|base:\n|base:b"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shape(QString::fromUtf8(c.text)), QString::fromUtf8(c.shape)) << c.text;
}

TEST(MarkdownHighlightTest, StylesFollowTheLine)
{
    const AppPalette& p = AppPalette::light();
    const auto heading = markdownHighlightRuns(u"# **b**"_qs, p);
    // The four runs are the hash with its space, the opening stars, the letter and the closing
    // stars. The test stops here on another count, since the indexes below would be out of range.
    ASSERT_EQ(heading.size(), 4u);
    EXPECT_EQ(heading[0].style.foreground, p.textTertiary());
    EXPECT_EQ(heading[1].style.weight, 700) << "markers inside a heading are bold";
    EXPECT_EQ(heading[1].style.foreground, p.textTertiary());
    const auto quote = markdownHighlightRuns(u"> q"_qs, p);
    EXPECT_TRUE(quote.back().style.italic);
    EXPECT_EQ(quote.back().style.foreground, p.textSecondary());
    const auto code = markdownHighlightRuns(u"`c`"_qs, p);
    EXPECT_TRUE(code[0].style.monospace);
    // The colour is written alpha first: 0x80 is about half opaque over a light grey. fromRgba
    // keeps that alpha, which building a QColor straight from the number would drop.
    EXPECT_EQ(code[0].style.background, QColor::fromRgba(0x80F0F0F0));
}

TEST(MarkdownHighlightTest, RunsAddUpToTheTextForAnyInput)
{
    // Long rows of openers that are never closed are the hard case: a search to the end of the
    // text from each one would take time growing with the square of the length. The first input
    // adds Windows line ends, whose carriage returns must survive.
    const QString inputs[] = {
        u"# a\r\n> b\r\n- c **d** `e` [f](g)\r\n"_qs,
        QString(u"**"_qs).repeated(32768),
        QString(u"[a]("_qs).repeated(16384),
        QString(u"`"_qs).repeated(65536),
        QString(u"# "_qs).repeated(32768),
        QString(u"- **x\n"_qs).repeated(12000),
    };
    for (const QString& input : inputs) {
        QString joined;
        for (const auto& run : markdownHighlightRuns(input, AppPalette::dark()))
            joined += run.text;
        // Comparing the joined runs with the input catches characters that were dropped, repeated
        // or moved.
        EXPECT_EQ(joined, input);
    }
}

} // namespace
