// Prose detection and the stranded-emphasis repair.
#include "app/core/markdown/prose_markdown.h"

#include "tests/support/qt_print.h"

#include <gtest/gtest.h>

namespace {

TEST(ProseMarkdownTest, Detection)
{
    // A mark standing alone is not enough, and neither are single asterisks around a word. A
    // heading may be indented by up to three spaces; with four it no longer counts. Numbered items
    // need a dot, so "1)" is not taken for a list.
    struct Case {
        const char* text;
        bool markdown;
    } cases[] = {
        {"*", false},           {"`", false},          {"a`b", true},           {"x ~~ y", true},
        {"**b**", true},        {"__b__", true},       {"[a](b)", true},        {"## Head", true},
        {"   # Head", true},    {"    # Head", false}, {"#Head", false},        {"- item", true},
        {"  * item", true},     {"1. first", true},    {"1) first", false},     {"*single*", false},
        {"plain\n> quote", true}, {"just words.", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(looksLikeMarkdown(QString::fromUtf8(c.text)), c.markdown) << c.text;
}

TEST(ProseMarkdownTest, StrandedEmphasisRepair)
{
    // An emphasis mark alone on its line is joined to the end of the line before, and the blanks
    // between them go: "x\n   __  " becomes "x__". It stays put when there is no text line
    // directly above, inside a code fence, or when indented by four spaces.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"no newline **", "no newline **"},
        {"**Bold start  \n**\nafter", "**Bold start**\nafter"},
        {"**\nfirst", "**\nfirst"},
        {"a\n\n**\nb", "a\n\n**\nb"},
        {"x\n   __  ", "x__"},
        {"x\n~~", "x~~"},
        {"```\na\n**\n```\nb\n**", "```\na\n**\n```\nb**"},
        {"  ~~~\na\n**\n  ~~~", "  ~~~\na\n**\n  ~~~"},
        {"a\n    **", "a\n    **"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalizeStrandedEmphasis(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
}

TEST(ProseMarkdownTest, AdversarialInputFinishes)
{
    const QString inputs[] = {QString(u" "_qs).repeated(65536), QString(u"[["_qs).repeated(32768) + u"]("_qs,
                              QString(u"\n**"_qs).repeated(21000), QString(u"\n```"_qs).repeated(16000)};
    for (const QString& input : inputs) {
        // The answer is dropped on purpose; what counts here is that the call returns in
        // reasonable time.
        looksLikeMarkdown(input);
        EXPECT_FALSE(normalizeStrandedEmphasis(input).isNull());
    }
}

} // namespace
