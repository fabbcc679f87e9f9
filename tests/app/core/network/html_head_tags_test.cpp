/*
 * Feeds small HTML snippets to the head tag reader and checks the title, the meta contents and the
 * links it returns. One test walks a table of page shapes, comparing three optional values per
 * page; the other reads a single page of links and checks their order, their split rels and the
 * lookup by rel.
 */
#include "app/core/network/html_head_tags.h"

#include <gtest/gtest.h>

namespace {

// One page and what must be read from it. An empty optional means no value, which is different
// from a present but empty string.
struct HeadTagsCase {
    const char* what;
    const char* html;
    HtmlHeadTags::Templates templates;
    std::optional<QString> title;
    std::optional<QString> ogTitle;
    std::optional<QString> description;
};

const std::optional<QString> kNone;

} // namespace

TEST(HtmlHeadTagsTest, TitleAndMetasAcrossPageShapes)
{
    using T = HtmlHeadTags::Templates;
    // A blank title gives an empty string, while a blank or missing meta content gives no value
    // and doesn't fall through to a later duplicate. A property match beats a name match even when
    // the name comes first, as "By property" does over "By name"; a name alone still counts, as in
    // "Named only".
    const HeadTagsCase cases[] = {
        {"entities are decoded in text and attributes",
         "<head><title> Fish &amp; Chips &#x2014; &lt;today&gt; </title>"
         "<meta property=\"og:title\" content=\"Caf&eacute; &quot;Nord&quot;\"></head>",
         T::skip, QString::fromUtf8("Fish & Chips \u2014 <today>"), QString::fromUtf8("Caf\u00e9 \"Nord\""), kNone},
        {"the first of duplicate metas and titles wins",
         "<title>One</title><title>Two</title><meta property=\"og:title\" content=\"First\">"
         "<meta property=\"og:title\" content=\"Second\">",
         T::skip, QString("One"), QString("First"), kNone},
        {"property wins over an earlier name",
         "<meta name=\"og:title\" content=\"By name\"><meta property=\"og:title\" content=\"By property\">"
         "<meta name=\"og:description\" content=\"Named only\">",
         T::skip, kNone, QString("By property"), QString("Named only")},
        {"the first match decides even when its content is blank",
         "<meta property=\"og:title\" content=\"  \"><meta property=\"og:title\" content=\"Later\">"
         "<meta property=\"og:description\">",
         T::skip, kNone, kNone, kNone},
        {"no head at all: tags in the body still count",
         "<p>text</p><meta property=\"og:title\" content=\"Body meta\">", T::skip, kNone, QString("Body meta"), kNone},
        {"an empty title element is present but blank", "<title>   </title>", T::skip, QString(""), kNone, kNone},
        {"an empty page", "", T::skip, kNone, kNone, kNone},
        {"template contents are skipped by default",
         "<head><template><title>Inside</title><meta property=\"og:title\" content=\"Hidden\"></template></head>", T::skip,
         kNone, kNone, kNone},
        {"template contents are read on request",
         "<head><template><title>Inside</title><meta property=\"og:title\" content=\"Hidden\"></template></head>",
         T::include, QString("Inside"), QString("Hidden"), kNone},
    };
    for (const HeadTagsCase& c : cases) {
        // Adds the case's description to any failure in this pass of the loop.
        SCOPED_TRACE(c.what);
        const HtmlHeadTags tags = HtmlHeadTags::read(QString::fromUtf8(c.html), c.templates);
        EXPECT_EQ(tags.title(), c.title);
        EXPECT_EQ(tags.meta("og:title"), c.ogTitle);
        EXPECT_EQ(tags.meta("og:description"), c.description);
    }
}

// Rels are lowercased and split on spaces and tabs, and hrefs are trimmed.
TEST(HtmlHeadTagsTest, LinksKeepOrderAndSplitRels)
{
    const HtmlHeadTags tags = HtmlHeadTags::read(
        "<link rel=\"stylesheet\" href=\"a.css\"><link rel=\"icon\" href=\"  \">"
        "<link rel=\"apple-touch-icon-precomposed\" href=\"pre.png\">"
        "<link rel=\"  Shortcut\tICON \" href=\" /fav.ico \"><link rel=\"apple-touch-icon\" href=\"touch.png\">"
        "<link rel=\"icon\" href=\"second.ico\">");
    // All six links are kept, even the icon at index 1 whose href is blank. The lookup skips that
    // one, so "icon" finds index 3 before "second.ico" at index 5. The precomposed icon at index 2
    // beats the plain touch icon at index 4, although the plain rel is asked for first.
    ASSERT_EQ(tags.links().size(), 6);
    EXPECT_EQ(tags.links()[3].rel, (QStringList{"shortcut", "icon"}));
    EXPECT_EQ(tags.links()[3].href, "/fav.ico");
    // A link without an href is passed over.
    EXPECT_EQ(tags.firstLinkHref({"icon"}), "/fav.ico");
    // Among several rels, document order decides.
    EXPECT_EQ(tags.firstLinkHref({"apple-touch-icon", "apple-touch-icon-precomposed"}), "pre.png");
    // A rel that no link carries gives no value rather than an empty string.
    EXPECT_EQ(tags.firstLinkHref({"manifest"}), std::nullopt);
}
