// The chat's inline syntaxes and the preview flattening.
#include "app/core/markdown/markdown_syntaxes.h"

#include "app/core/models/message.h"
#include "tests/support/qt_print.h"

#include <gtest/gtest.h>

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the global
// namespace beside MdInline. Moved into the unnamed namespace below, it would no longer be picked
// up when a failed comparison prints its nodes.
void PrintTo(const MdInline& n, std::ostream* os)
{
    *os << "{" << n.text.toStdString() << "|" << n.href.toStdString() << "}";
}

namespace {

using Nodes = std::vector<MdInline>;

MdInline plain(const char* t) { return MdInline{QString::fromUtf8(t), {}}; }
MdInline link(const char* t, const char* href) { return MdInline{QString::fromUtf8(t), QString::fromUtf8(href)}; }

Nodes run(const InlineSyntaxList& list, const char* text) { return applyInlineSyntaxes(QString::fromUtf8(text), list); }

// The true switches slash commands on, as for messages written by others; the web address cases
// pass false and get "/deploy" back as plain text. Without a mention syntax the list simply has no
// mentions to link.
InlineSyntaxList othersSyntaxes(std::unique_ptr<MentionSyntax> mention = nullptr)
{
    return chatInlineSyntaxes(std::move(mention), true);
}

Message mentioning(std::vector<MentionFragment> mentions)
{
    Message m;
    for (auto& f : mentions)
        m.fragments.push_back(Fragment(f));
    return m;
}

TEST(MarkdownSyntaxesTest, MentionsLinkTheLongestNameAndNotAfterALetter)
{
    // Two names where one starts the other, one mention without a user id and one with an empty
    // name. The empty name must not turn every bare "@" into a link.
    auto list = othersSyntaxes(MentionSyntax::forMessage(mentioning(
        {MentionFragment{u"u1"_qs, u"Ann"_qs}, MentionFragment{u"u2"_qs, u"Ann Lee"_qs},
         MentionFragment{std::nullopt, u"Bo"_qs}, MentionFragment{u"u9"_qs, u""_qs}})));
    // "@Ann" fits at the same place, but the longer name has to win: the target is u2, and " Lee"
    // does not fall into the plain text.
    EXPECT_EQ(run(list, "@Ann Lee hi"), (Nodes{link("@Ann Lee", "mention:u2"), plain(" hi")}));
    // The first "@Ann" follows a letter, as in a mail address, so it stays inside the plain run
    // before the second one.
    EXPECT_EQ(run(list, "x@Ann and @Ann"), (Nodes{plain("x@Ann and "), link("@Ann", "mention:u1")}));
    // Without a user id the target falls back to the display name, giving "mention:Bo".
    EXPECT_EQ(run(list, "(@Bo)"), (Nodes{plain("("), link("@Bo", "mention:Bo"), plain(")")}));
    // A message whose mentions carry no name yields a null syntax rather than an empty one, which
    // callers can hand straight to chatInlineSyntaxes.
    EXPECT_EQ(MentionSyntax::forMessage(mentioning({MentionFragment{u"u9"_qs, std::nullopt}})), nullptr);
}

TEST(MarkdownSyntaxesTest, LaterMentionOfTheSameNameReplacesTheTarget)
{
    auto list = othersSyntaxes(MentionSyntax::forMessage(
        mentioning({MentionFragment{u"u1"_qs, u"Ann"_qs}, MentionFragment{u"u7"_qs, u"Ann"_qs}})));
    EXPECT_EQ(run(list, "@Ann"), (Nodes{link("@Ann", "mention:u7")}));
    EXPECT_TRUE(isMentionHref(u"mention:u7"_qs));
    EXPECT_FALSE(isMentionHref(std::nullopt));
    EXPECT_FALSE(isMentionHref(u"command:/x"_qs));
}

TEST(MarkdownSyntaxesTest, SlashCommands)
{
    auto list = othersSyntaxes();
    // A command is lower case and starts the text or follows a space; after a letter or a quote it
    // stays plain, and so does a path with a second slash. "/approve" also takes its decision into
    // the link, where "session always" counts as one decision of two words, and the spacing is
    // kept as typed.
    struct Case {
        const char* text;
        Nodes expected;
    } cases[] = {
        {"/deploy", {link("/deploy", "command:/deploy")}},
        {"run /deploy now", {plain("run "), link("/deploy", "command:/deploy"), plain(" now")}},
        {"a/deploy", {plain("a/deploy")}},
        {"'/deploy'", {plain("'/deploy'")}},
        {"\"/deploy\"", {plain("\"/deploy\"")}},
        {"see /usr/bin", {plain("see /usr/bin")}},
        {"/approve allow-once", {link("/approve allow-once", "command:/approve allow-once")}},
        {"/approve  session always x", {link("/approve  session always", "command:/approve  session always"), plain(" x")}},
        {"/Deploy", {plain("/Deploy")}},
        {"http://x/deploy", {plain("http://x/deploy")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(list, c.text), c.expected) << c.text;
}

TEST(MarkdownSyntaxesTest, BackQuotedCommandsUpToFourWords)
{
    auto list = othersSyntaxes();
    // The back quotes are consumed with the command, so the node's text is shorter than the input
    // it came from.
    EXPECT_EQ(run(list, "try `/model gpt fast`"),
              (Nodes{plain("try "), link("/model gpt fast", "command:/model gpt fast")}));
    // Five words: no back-quoted command, and a slash right after a back quote is no command.
    EXPECT_EQ(run(list, "`/a b c d e`"), (Nodes{plain("`/a b c d e`")}));
}

TEST(MarkdownSyntaxesTest, WebAddresses)
{
    auto list = chatInlineSyntaxes(nullptr, false);
    struct Case {
        const char* text;
        Nodes expected;
    } cases[] = {
        {"see https://a.b/c.", {plain("see "), link("https://a.b/c", "https://a.b/c"), plain(".")}},
        {"http://localhost", {plain("http://localhost")}},
        {"(see https://a.b/c)", {plain("(see "), link("https://a.b/c", "https://a.b/c"), plain(")")}},
        {"https://w.org/A_(b)", {link("https://w.org/A_(b)", "https://w.org/A_(b)")}},
        {"(https://a.b/c.)", {plain("("), link("https://a.b/c", "https://a.b/c"), plain(".)")}},
        {"FTP://X.Y/f?", {link("FTP://X.Y/f", "FTP://X.Y/f"), plain("?")}},
        {"https://a.b/é x", {link("https://a.b/é", "https://a.b/%C3%A9"), plain(" x")}},
        {"/deploy", {plain("/deploy")}}, // commands only for others' messages
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(list, c.text), c.expected) << c.text;
    // The search follows the same rules as the links: it passes over localhost and cuts "). " off
    // the address it returns.
    EXPECT_EQ(UrlAutolinkSyntax::firstUrlIn(u"a http://localhost b https://x.y/z). c"_qs), u"https://x.y/z"_qs);
    EXPECT_EQ(UrlAutolinkSyntax::firstUrlIn(u"nothing here"_qs), std::nullopt);
}

TEST(MarkdownSyntaxesTest, FlatteningForPreviews)
{
    // Block marks, link targets and double marks go, and line breaks collapse into single spaces.
    // Single asterisks stay, and an image leaves its alt text, or nothing when that is empty.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"# Title\n\n- **one**\n- [two](https://x.y)", "Title one two"},
        {"![](a.png) text", "text"},
        {"a\n---\nb", "a b"},
        {"> quoted `code` ~~gone~~ *single*", "quoted code gone *single*"},
        {"1. first\n2. second", "first second"},
        {"![alt](x.png)", "alt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(flattenMarkdownForPreview(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
}

TEST(MarkdownSyntaxesTest, AdversarialInputFinishes)
{
    auto list = othersSyntaxes(MentionSyntax::forNames({{u"Ann"_qs, u"mention:u1"_qs}}));
    // Long runs of text that almost match or match over and over, where a pattern that backtracks
    // or rescans from each position would take far too long.
    const QString inputs[] = {
        QString(u"http://a."_qs).repeated(7000),
        u"http://"_qs + QString(u"a-"_qs).repeated(32000),
        QString(u"/a "_qs).repeated(21000),
        u"`"_qs + QString(u"/a b "_qs).repeated(13000),
        QString(u"@An"_qs).repeated(21000),
        QString(u"[x](("_qs).repeated(13000),
    };
    for (const QString& input : inputs) {
        Nodes nodes = applyInlineSyntaxes(input, list);
        QString joined;
        for (const auto& n : nodes)
            joined += n.text;
        // Joined node text may be shorter than the input, since back quotes around commands are
        // dropped, but it must never grow.
        EXPECT_LE(joined.size(), input.size());
        EXPECT_FALSE(flattenMarkdownForPreview(input).isNull());
    }
}

} // namespace
