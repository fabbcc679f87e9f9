// A mini app's identity read from its page: title and icon rules, the platform's error pages,
// and the link rules the entries key on.
#include "app/core/services/zandel/zandel_identity_fetch.h"
#include "app/core/text/zandel_link.h"

#include <gtest/gtest.h>

namespace {

// Each head is parsed inside the same small document, with the page address as the base for
// relative icon links.
TEST(ZandelIdentityPage, NameAndIconFollowTheDeclaredOrder)
{
    const QUrl page("https://board.apps.halvorn.app/app/index.html");
    const QString longTitle(200, QChar('t'));
    struct Case {
        QString head;
        QString name;
        QString icon;
    };
    // A whitespace title lets og:title through, trimmed, but an empty title element still keeps
    // application-name out. The 200-character title is cut to 160. An error-page title drops the
    // icon along with the name. A rel of icon beats an earlier apple-touch-icon in whatever letter
    // case, and fav.ico resolves against /app/index.html to /app/fav.ico. A data: icon gives none,
    // and a blank href is passed over for the next link.
    const Case cases[] = {
        {"<title>  </title><meta property='og:title' content=' From meta '>", "From meta", ""},
        {"<title></title><meta name='application-name' content='App name'>", "", ""},
        {"<meta name='application-name' content='App name'>", "App name", ""},
        {"<title>" + longTitle + "</title>", longTitle.left(160), ""},
        {"<title>404 Not found \u00B7 Halvorn Zandel</title><link rel='icon' href='/i.png'>", "", ""},
        {"<title>T</title><link rel='apple-touch-icon' href='/touch.png'><link rel='Shortcut Icon' href='fav.ico'>", "T",
         "https://board.apps.halvorn.app/app/fav.ico"},
        {"<title>T</title><link rel='apple-touch-icon-precomposed' href='//cdn.example/p.png'>", "T", "https://cdn.example/p.png"},
        {"<title>T</title><link rel='icon' href='data:image/png;base64,AAAA'>", "T", ""},
        {"<title>T</title><link rel='icon' href='  '><link rel='icon' href='/second.png'>", "T",
         "https://board.apps.halvorn.app/second.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head.left(80).toStdString());
        const ZandelIdentity id = parseZandelIdentityHtml("<html><head>" + c.head + "</head><body></body></html>", page);
        EXPECT_EQ(id.name, c.name);
        EXPECT_EQ(id.iconUrl, c.icon);
    }
    // The status number must come first and the platform's name last; outer spaces and the space
    // after the dot don't matter.
    EXPECT_TRUE(isZandelPlatformErrorTitle(" 502 Bad gateway \u00B7Halvorn Zandel "));
    EXPECT_FALSE(isZandelPlatformErrorTitle("502 Bad gateway \u00B7 Halvorn Zandel beta"));
    EXPECT_FALSE(isZandelPlatformErrorTitle("Status 502 \u00B7 Halvorn Zandel"));
}

TEST(ZandelLinkKeys, BareLinksAndHostKeys)
{
    const QString url = "https://board.apps.halvorn.app/x";
    EXPECT_TRUE(isBareZandelLink("  " + url + "  "));
    EXPECT_FALSE(isBareZandelLink("see " + url + "."));
    // Bare means the whole trimmed text is the link, so even a closing full stop disqualifies it.
    EXPECT_FALSE(isBareZandelLink(url + "."));
    EXPECT_EQ(zandelHostKey(" HTTPS://Board.Apps.Halvorn.App/x "), std::optional<QString>("board.apps.halvorn.app"));
    EXPECT_FALSE(zandelHostKey("not a url").has_value());
    // A mailto address parses as a URL but has no host, so it yields no key.
    EXPECT_FALSE(zandelHostKey("mailto:someone").has_value());
}

} // namespace
