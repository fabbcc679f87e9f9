/*
 * Covers how a fetched page becomes text for an agent: readable text and title are extracted from
 * the HTML, noisy links are reduced to their labels, and the result is judged as usable, a login
 * wall or an empty shell. The functions take plain values and share no state, so the cases are
 * tables of input and expected output. The readable length, measured without link addresses, is
 * the kind of figure the verdict weighs.
 */
#include "app/features/local_agents/logic/eyes/page_denoise.h"
#include "app/features/local_agents/logic/eyes/page_extractor.h"
#include "app/features/local_agents/logic/eyes/page_verdict.h"

#include <gtest/gtest.h>

namespace {

const QUrl kPageBase("https://news.example/story/1");

QString pageExtractionTextOf(const char* html)
{
    return extractReadable(QString::fromUtf8(html), kPageBase).text;
}

TEST(PageExtraction, BlocksHeadingsListsRowsAndAnchors)
{
    struct Case {
        const char* html;
        const char* text;
    };
    // Navigation, header, footer and form contents are dropped, and an article wins over text
    // outside it. A nested list item appears twice, once within its parent and once alone. Links
    // to a fragment or to javascript keep only their label, and a link holding just an image
    // vanishes.
    const Case cases[] = {
        {"<body><nav>menu</nav><header>top</header><footer>bottom</footer></body>", ""},
        {"<body><h2>Intro</h2><p>First  line\n of text.</p></body>", "## Intro\n\nFirst line of text."},
        {"<body><ul><li>one\n<ul><li>inner</li></ul></li></ul></body>", "- one inner\n\n- inner"},
        {"<body><table><tr><td>a</td><td>b</td><th>c</th></tr></table></body>", "a | b | c"},
        {"<body><p><a href='#top'>Top</a> and <a href='javascript:void(0)'>Run</a></p></body>", "Top and Run"},
        {"<body><p><a href='/x.png'><img src='x.png'></a>after</p></body>", "after"},
        {"<body><p>See <a href='../about'>about us</a>.</p></body>", "See [about us](https://news.example/about)."},
        {"<body><div>outside</div><article><p>inside</p><script>x()</script></article></body>", "inside"},
        {"<body><form><p>hidden</p></form><p>shown<br>too</p></body>", "shown too"},
    };
    for (const Case& c : cases) EXPECT_EQ(pageExtractionTextOf(c.html), QString::fromUtf8(c.text)) << c.html;
}

TEST(PageExtraction, TitleFromOgTitleThenTitle)
{
    EXPECT_EQ(extractReadable("<head><meta property='og:title' content=' Big News '><title>t</title></head>", kPageBase).title,
              "Big News");
    EXPECT_EQ(extractReadable("<head><title>  A\n  title </title></head>", kPageBase).title, "A title");
    // Only the label of a link counts, and outer blanks do not: "see label now" is 3 + 1 + 5 + 1 +
    // 3 = 13.
    EXPECT_EQ(readableContentLength(" see [label](https://x.example/very/long) now "), 13);
}

TEST(PageExtraction, DenoiseDropsControlAndRepeatedLinks)
{
    QStringList lines;
    for (int i = 0; i < 5; ++i) lines << QStringLiteral("[Reply](/r/%1)").arg(i);
    // Five links share the label Reply. The three inside a line of text shrink to the label, while
    // those alone on their line stay whole. Home follows the same pattern: the link on its own
    // line is kept and its repeat after "again" loses the address.
    const QString controls = QStringLiteral("post [Reply](/r/0) [Reply](/r/1) [Reply](/r/2)\n") +
                             QStringLiteral("[Reply](/r/3)\n[Reply](/r/4)\n[Home](/)\nagain [Home](/)");
    EXPECT_EQ(denoiseLinks(controls), "post Reply Reply Reply\n[Reply](/r/3)\n[Reply](/r/4)\n[Home](/)\nagain Home");
    EXPECT_EQ(denoiseLinks(QString()), QString());
    // Links without a target are left as they are, even when repeated.
    EXPECT_EQ(denoiseLinks("[empty]() [empty]()"), "[empty]() [empty]()");
}

TEST(PageExtraction, Verdicts)
{
    const QUrl page("https://site.example/article");
    const QString password = QStringLiteral("<form><input name=p type=\"password\"></form>");
    struct Case {
        int length;
        QUrl finalUri;
        QString html;
        std::optional<int> status;
        bool plain;
        PageVerdict verdict;
    };
    // Length decides many of the close cases. A 403 is a login wall at 250 characters but fine at
    // 1000, while a 401 with a sign-in link is a wall even at 1000. A password field means a wall
    // at 450 and no longer at 600. At 120 characters a script makes an empty shell, but a plain
    // paragraph is accepted. With the last flag true, 10 characters beside a script tag still
    // pass, and only the empty page is a shell.
    const Case cases[] = {
        {0, page, "", std::nullopt, true, PageVerdict::emptyShell},
        {10, page, "<script>", std::nullopt, true, PageVerdict::ok},
        {900, QUrl("https://accounts.site.example/x"), "", std::nullopt, false, PageVerdict::loginWall},
        {900, QUrl("https://site.example/login?next=1"), "", std::nullopt, false, PageVerdict::loginWall},
        {250, page, "", 403, false, PageVerdict::loginWall},
        {1000, page, "", 403, false, PageVerdict::ok},
        {1000, page, "<a href=\"/account?signin=1\">in</a>", 401, false, PageVerdict::loginWall},
        {120, page, "<script src=app.js>", std::nullopt, false, PageVerdict::emptyShell},
        {120, page, "<p>short</p>", std::nullopt, false, PageVerdict::ok},
        {450, page, password, std::nullopt, false, PageVerdict::loginWall},
        {450, page, "", std::nullopt, false, PageVerdict::ok},
        {600, page, password, std::nullopt, false, PageVerdict::ok},
        {0, page, "", std::nullopt, false, PageVerdict::emptyShell},
    };
    for (const Case& c : cases)
        EXPECT_EQ(judgePage(c.length, c.finalUri, c.html, page, c.status, c.plain), c.verdict)
            << c.length << " " << c.finalUri.toString().toStdString();
    // Asking for a sign-in page is no redirect to one.
    const QUrl login("https://site.example/login");
    EXPECT_EQ(judgePage(900, QUrl("https://site.example/login/step2"), "", login), PageVerdict::ok);
}

} // namespace
