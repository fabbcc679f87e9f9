#include "app/features/chat/logic/transcript/code_highlight.h"

#include <gtest/gtest.h>

namespace {

// Joins the pieces of one class with "|" in span order, so "def|return" means two separate keyword
// spans.
QString spanText(const HighlightedCode& h, const QString& cls)
{
    QStringList parts;
    for (const CodeSpan& s : h.spans)
        if (s.cls == cls) parts << h.text.mid(s.start, s.length);
    return parts.join('|');
}

TEST(CodeBlockTextTest, LanguageNeedsSomethingAfterThePrefix)
{
    EXPECT_EQ(codeBlockLanguage("language-python"), QString("python"));
    // A bare prefix gives no language at all, not an empty name.
    EXPECT_EQ(codeBlockLanguage("language-"), std::nullopt);
    EXPECT_EQ(codeBlockLanguage("lang-python"), std::nullopt);
    EXPECT_EQ(codeBlockLanguage(""), std::nullopt);
}

TEST(CodeBlockTextTest, CopyDropsOneTrailingLineBreakAndKeepsTabs)
{
    EXPECT_EQ(codeForCopy("a\tb\n"), "a\tb");
    // Only the last line break goes, so a blank line that belongs to the code survives copying.
    EXPECT_EQ(codeForCopy("a\n\n"), "a\n");
    EXPECT_EQ(codeForCopy("a"), "a");
    // Display widens a tab to eight spaces, while copying above keeps the tab itself.
    EXPECT_EQ(codeForDisplay("\tx"), "        x");
}

TEST(CodeHighlightTest, HighlightsWithTheLanguagesGrammar)
{
    const auto h = highlightCode("def f(x):\n    return \"hi\"  # note\n", "python");
    EXPECT_EQ(spanText(*h, "keyword"), "def|return");
    EXPECT_EQ(spanText(*h, "string"), "\"hi\"");
    EXPECT_EQ(spanText(*h, "comment"), "# note");
}

TEST(CodeHighlightTest, FenceAliasesAndUnknownLanguages)
{
    // Checked first, since the equality below would also hold if both names resolved to nothing.
    EXPECT_FALSE(resolvedCodeGrammar("ts").isEmpty());
    EXPECT_EQ(resolvedCodeGrammar("ts"), resolvedCodeGrammar("javascript"));
    EXPECT_TRUE(resolvedCodeGrammar("no-such-language").isEmpty());
    EXPECT_TRUE(highlightCode("const x = 1;", "no-such-language")->spans.empty());
    EXPECT_TRUE(highlightCode("const x = 1;", "")->spans.empty());
    EXPECT_FALSE(highlightCode("const x = 1;", "tsx")->spans.empty());
}

// A code that goes on from the lines of one highlighted before is highlighted from its first
// changed line, with the grammar's state after the lines before (a comment left open) and their
// spans as they were: the same as the code highlighted afresh. "ts", "tsx" and "javascript" share
// a grammar but not a cache entry.
TEST(CodeHighlightTest, ACodeGoingOnFromAnEarlierOneHighlightsAsAfresh)
{
    const QString start = "const a = 1; /* opened\nstill comment\nclosed */ const b = \"s\";\nfunc";
    const QString whole = start + "tion f() { return a; }\n// done\nlet c = 2;";
    // The same first two lines (the second inside the comment), then other ones.
    const QString edited = "const a = 1; /* opened\nstill comment\nclosed */ let b = 9;\nfunction f() { return a; }\n// done\nlet c = 2;";
    int unique = 0;
    for (const QString& code : {whole, edited}) {
        SCOPED_TRACE(code.toStdString());
        highlightCode(QString("other%1();\nx = 1;").arg(unique++), "javascript"); // shares no line with it
        const auto fresh = highlightCode(code, "javascript");
        ASSERT_FALSE(fresh->spans.empty());
        highlightCode(start + QString::number(unique++), "tsx"); // the lines it goes on from
        const auto again = highlightCode(code, "ts");
        ASSERT_EQ(again->spans.size(), fresh->spans.size());
        for (size_t i = 0; i < fresh->spans.size(); ++i) {
            EXPECT_EQ(again->spans[i].start, fresh->spans[i].start) << i;
            EXPECT_EQ(again->spans[i].length, fresh->spans[i].length) << i;
            EXPECT_EQ(again->spans[i].cls, fresh->spans[i].cls) << i;
        }
        EXPECT_EQ(again->highlightedChars, fresh->highlightedChars);
    }
    EXPECT_EQ(spanText(*highlightCode(whole, "ts"), "comment"), "/* opened|still comment|closed */|// done");
}

TEST(CodeHighlightTest, OffsetsCountUtf16UnitsAfterWideCharacters)
{
    // The "#" stands at UTF-16 offset 10. Counted in UTF-8 bytes it would be 13 and in code points
    // 9, so either mistake would cut out the wrong text.
    const auto h = highlightCode(QString::fromUtf8("s = \"\u00e9\U0001F600\" # ok"), "python");
    EXPECT_EQ(spanText(*h, "comment"), "# ok");
}

TEST(CodeHighlightTest, HugeAndHostileBlocksStayBounded)
{
    // 1 MiB of code: only the budget goes through the grammar; the rest stays plain.
    QString big;
    while (big.size() < 1024 * 1024) big += "int value = compute(42); // again\n";
    const auto h = highlightCode(big, "cpp");
    EXPECT_LE(h->highlightedChars, kCodeHighlightBudgetChars);
    EXPECT_EQ(h->text.size(), big.size());
    // Spans may only lie in the part that went through the grammar, even though the text keeps its
    // full length.
    for (const CodeSpan& s : h->spans) EXPECT_LE(s.start + s.length, kCodeHighlightBudgetChars);
    // A single enormous line and an unterminated comment never reach the grammar's worst case.
    const auto longLine = highlightCode(QString(200'000, 'a') + "/*", "c");
    EXPECT_TRUE(longLine->spans.empty());
    // Each line closes one comment and opens another, so the open-comment state has to carry
    // across 20'000 line ends. Unlike the single long line above, this input must still yield
    // spans.
    const auto open = highlightCode("/*\n" + QString("*/ /* x\n").repeated(20000), "c");
    EXPECT_FALSE(open->spans.empty());
    EXPECT_LE(open->highlightedChars, kCodeHighlightBudgetChars);
}

TEST(CodeHighlightTest, InvalidUtf8AndEmptyInputDraw)
{
    static const char bytes[] = "x = \"\xff\xfe\" # c";
    // The explicit length leaves out the terminating zero byte, which would otherwise become part
    // of the code.
    const QString broken = QString::fromUtf8(QByteArray(bytes, sizeof bytes - 1));
    EXPECT_NO_THROW(highlightCode(broken, "python"));
    EXPECT_TRUE(highlightCode("", "python")->text.isEmpty());
}

TEST(CodeThemeTest, BothThemesHaveTheirRootsAndKeywordColours)
{
    EXPECT_EQ(codeThemeBackground(CodeTheme::atomOneDark), QColor(0x28, 0x2c, 0x34));
    EXPECT_EQ(codeThemeBackground(CodeTheme::github), QColor(Qt::white));
    EXPECT_NE(codeThemeStyle(CodeTheme::atomOneDark, "keyword").color, codeThemeStyle(CodeTheme::github, "keyword").color);
    EXPECT_TRUE(codeThemeStyle(CodeTheme::atomOneDark, "comment").italic);
    // An unknown class gives a style without a colour, so the caller has to supply its own.
    EXPECT_FALSE(codeThemeStyle(CodeTheme::github, "no-such-class").color.has_value());
}

} // namespace
