/*
 * Checks link previews from the HTML of a page to the card on a draft or a sent message. The
 * parsing and annex tests call plain functions, while the draft tests run the notifier with a real
 * HTTP client against a local TLS server. Debounce and send limits run on a virtual clock, but
 * replies travel over real sockets, so a test first advances the clock and then spins until the
 * network has caught up. Request counts carry on through a test, so each expected number includes
 * the fetches before it.
 */
#include "app/features/chat/logic/writing_aids/bubble_annexes.h"
#include "app/features/chat/logic/writing_aids/link_preview.h"

#include "platform/async/fire_and_forget.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/tls_test_server.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::runTask;
using testsupport::spinUntil;
using testsupport::TlsReply;
using testsupport::TlsTestServer;

TEST(LinkPreviewParseTest, TakesMetaThenTitleCapsInUtf16AndResolvesTheImage)
{
    const QUrl page("https://site.example/a/b");
    // The og:title wins over the title element and is trimmed. The page address serves to resolve
    // relative links, whereas the fragment carries the third argument, the address that was asked
    // for.
    auto p = parseLinkPreviewHtml(R"(<head><meta property="og:title" content=" Hello "><title>other</title></head>)", page,
                                  "https://req.example");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->title, "Hello");
    EXPECT_EQ(p->url, "https://req.example");
    EXPECT_FALSE(p->description || p->imageUrl || p->siteName);

    // 199 letters and one emoji are 200 characters but 201 UTF-16 units, and the caps count units.
    const QString longTitle = QString(199, 'x') + QString::fromUtf8("🙂");
    p = parseLinkPreviewHtml("<title>" + longTitle + "</title><meta name=\"og:image\" content=\"/i.png\">"
                             "<meta property=\"og:description\" content=\"" + QString(500, 'd') + "\">"
                             "<meta property=\"og:site_name\" content=\"" + QString(90, 's') + "\">",
                             page, "u");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->title->size(), kLinkPreviewTitleMax);
    EXPECT_EQ(p->description->size(), kLinkPreviewDescriptionMax);
    EXPECT_EQ(p->siteName->size(), kLinkPreviewSiteNameMax);
    EXPECT_EQ(p->imageUrl, "https://site.example/i.png");

    p = parseLinkPreviewHtml(R"(<title>t</title><meta property="og:image" content="data:image/png;base64,AA">)", page, "u");
    // A data: address is not taken as an image, but the preview itself survives without one.
    EXPECT_FALSE(p->imageUrl);
    // Found by property with an empty content: no fall back to the name form.
    p = parseLinkPreviewHtml(R"(<title>t</title><meta property="og:image" content=""><meta name="og:image" content="/x">)", page, "u");
    EXPECT_FALSE(p->imageUrl);
    // A title is the one required part: without it, or with blanks alone, there is no preview.
    EXPECT_FALSE(parseLinkPreviewHtml("<p>no title</p>", page, "u"));
    EXPECT_FALSE(parseLinkPreviewHtml("<title>  </title>", page, "u"));
}

TEST(LinkPreviewParseTest, ProfileLinksAndTheAnnexesTheyDecide)
{
    const QString id = "usr_" + QString(26, 'A');
    EXPECT_EQ(firstAccountLinkUserId("see halvorn://u/" + id + " now"), id);
    EXPECT_EQ(firstAccountLinkUserId("https://halvorn.app/u/" + id), id);
    // The 26 characters after "usr_" must be upper case, and the host on the next line is compared
    // with regard to case, so neither counts as a profile link.
    EXPECT_FALSE(firstAccountLinkUserId("halvorn://u/usr_" + QString(26, 'a')));
    EXPECT_FALSE(firstAccountLinkUserId("https://HALVORN.app/u/" + id));
    // Whitespace around the link does not matter, but a single other word makes the text more than
    // a bare link.
    EXPECT_TRUE(isBareAccountLink("  halvorn://u/" + id + " \n"));
    EXPECT_FALSE(isBareAccountLink("hi halvorn://u/" + id));
    // A preview is redundant when its link leads to the same user as the card already shown.
    // Without a card there is nothing to repeat.
    EXPECT_TRUE(linkPreviewRedundantWithUserCard(id, "https://halvorn.app/u/" + id));
    EXPECT_FALSE(linkPreviewRedundantWithUserCard(std::nullopt, "https://halvorn.app/u/" + id));

    // Writes each slot as "kind:spaceAbove:maxWidth". The kind is the number of the enum value, so
    // reordering that enum changes the expected strings below.
    const auto kinds = [](const BubbleAnnexes& a) {
        QStringList out;
        for (const BubbleAnnexSlot& s : a.order())
            out << QString::number(int(s.kind)) + ":" + QString::number(s.spaceAbove) + ":" + QString::number(s.maxWidth);
        return out;
    };
    Message bare;
    bare.fragments = {TextFragment{"halvorn://u/" + id}, LinkPreviewFragment{"https://halvorn.app/u/" + id, "Ann"}};
    const BubbleAnnexes onlyCard = BubbleAnnexes::of(bare, "halvorn://u/" + id, false);
    // The text is nothing but the profile link and the preview points at the same user, so both
    // give way to a single card slot. As the first slot it has no space above it.
    EXPECT_EQ(kinds(onlyCard), QStringList{"3:0:320"});

    Message quoted;
    quoted.replyTo = ReplyRef{"m1", {}, {}, {}};
    quoted.fragments = {TextFragment{"look https://a.example"}, LinkPreviewFragment{"https://a.example", "A"}};
    // The first slot has no space above it and each later one has 8. The preview comes last, with
    // a width limit of 420.
    EXPECT_EQ(kinds(BubbleAnnexes::of(quoted, "look https://a.example", false)), (QStringList{"0:0:0", "1:8:0", "5:8:420"}));
}

namespace {

// The order of the members matters: the virtual clock is installed before the client is built, the
// server exists before its TLS settings are read, and the container comes before the draft and the
// listener taken from it. The listener stays subscribed to the draft for the whole test.
struct LinkPreviewDraftFixture : ::testing::Test {
    VirtualClock clock;
    ScopedClock useClock{clock};
    TlsTestServer tls;
    std::shared_ptr<LinkPreviewFetcher> fetcher = std::make_shared<LinkPreviewFetcher>(
        std::make_shared<HttpClient>(HttpClientOptions{.sslConfiguration = tls.clientSslConfiguration()}));
    ProviderContainer scope{{linkPreviewFetcherProvider.overrideWithValue(fetcher)}};
    std::shared_ptr<LinkPreviewDraftNotifier> draft = scope.read(linkPreviewDraftProvider("c1").notifier);
    ProviderSubscription keep = scope.listen(linkPreviewDraftProvider("c1"), [](const std::optional<LinkPreviewFragment>&) {});

    QString url(const char* path) { return tls.url(path); }
};

} // namespace

TEST_F(LinkPreviewDraftFixture, DebouncesShowsDismissesAndResetsTheCard)
{
    tls.route("/a", TlsReply::html("<title>Page A</title>"));
    draft->onTextChanged("see " + url("/a"));
    // The debounce is 700 ms: after 699 no request has gone out, and one more millisecond starts
    // it.
    clock.advance(699);
    EXPECT_TRUE(tls.requests().isEmpty());
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return draft->state().has_value(); }));
    EXPECT_EQ(draft->state()->title, "Page A");

    draft->dismiss();
    EXPECT_FALSE(draft->state());
    draft->onTextChanged("see " + url("/a") + " more");
    clock.advance(1000);
    // A dismissed link stays dismissed while it remains in the text, so the longer text causes no
    // second request even after a full second.
    EXPECT_EQ(tls.requests().size(), 1);
    // Text without the link makes the draft forget the dismissal. The same link typed again is
    // then fetched anew, which brings the count to 2.
    draft->onTextChanged("gone");
    draft->onTextChanged(url("/a"));
    clock.advance(700);
    ASSERT_TRUE(spinUntil([&] { return draft->state().has_value(); }));
    EXPECT_EQ(tls.requests().size(), 2);

    // A card shown is attached at once and the draft goes back to empty.
    const auto sent = runTask(draft->resolveForSend(url("/a")));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->title, "Page A");
    EXPECT_FALSE(draft->state());
    EXPECT_FALSE(draft->currentUrl());

    // Plain http is never fetched.
    const QString plain = QStringLiteral("http://127.0.0.1:%1/a").arg(tls.serverPort());
    draft->onTextChanged(plain);
    clock.advance(700);
    EXPECT_FALSE(runTask(draft->resolveForSend(plain)));
    EXPECT_EQ(tls.requests().size(), 2);
}

TEST_F(LinkPreviewDraftFixture, ASendWaitsAtMostTheBoundForASlowPage)
{
    // The server takes the request but sends no reply, so the wait can end only through the time
    // limit.
    tls.route("/slow", [] { TlsReply r; r.silent = true; return r; }());
    tls.route("/fast", TlsReply::html("<title>Fast</title>"));

    // Sent before the debounce ends: the fetch starts at send time and its result is attached.
    auto fast = draft->resolveForSend(url("/fast"));
    EXPECT_EQ(runTask(std::move(fast))->title, "Fast");

    auto slow = draft->resolveForSend("x " + url("/slow"));
    // The request arrives before anything awaits the task, so the send is already under way here.
    // The count is 2 because /fast came first. Waiting for it ensures that the clock moves while
    // the fetch is pending.
    ASSERT_TRUE(spinUntil([&] { return tls.requests().size() == 2; }));
    bool done = false;
    // Starts with a value, so that the empty result at the end must have been written by the
    // waiter.
    std::optional<LinkPreviewFragment> got{LinkPreviewFragment{"sentinel"}};
    // The coroutine takes the task by value and so owns it for as long as it runs. The lambda
    // captures nothing, because its closure is gone after this statement while the coroutine lives
    // on. The flag and the result are references into the test, which therefore waits for done
    // before it ends.
    auto waiter = [](Task<std::optional<LinkPreviewFragment>> t, bool& flag,
                     std::optional<LinkPreviewFragment>& out) -> Task<void> {
        out = co_await std::move(t);
        flag = true;
    }(std::move(slow), done, got);
    fireAndForget("test.slowSend", std::move(waiter));
    // The send waits 1200 ms at most: still pending at 1199, finished one millisecond later with
    // no preview and no error.
    clock.advance(1199);
    EXPECT_FALSE(done);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_FALSE(got);
}

TEST_F(LinkPreviewDraftFixture, ANewFetchStopsTheOneItReplaces)
{
    tls.route("/slow", [] { TlsReply r; r.silent = true; return r; }());
    // Both pages stay silent, so their requests can end only by being dropped, which is what
    // abandoned() counts.
    tls.route("/other", [] { TlsReply r; r.silent = true; return r; }());
    tls.route("/fast", TlsReply::html("<title>Fast</title>"));

    // The draft's link changes while its page is loading.
    draft->onTextChanged("see " + url("/slow"));
    clock.advance(700);
    ASSERT_TRUE(spinUntil([&] { return tls.requests().size() == 1; }));
    draft->onTextChanged("see " + url("/other"));
    clock.advance(700);
    ASSERT_TRUE(spinUntil([&] { return tls.requests().size() == 2; }));
    // Dropping a connection reaches the server through the socket, so the count is awaited rather
    // than read once.
    EXPECT_TRUE(spinUntil([&] { return tls.abandoned() == 1; })) << "the first page's request still runs";

    // A send of another link than the one loading.
    const auto sent = runTask(draft->resolveForSend("now " + url("/fast")));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->title, "Fast");
    // The send fetches /fast in place of the draft's /other, so a second request is dropped. The
    // draft must also end up empty, with no late card for the link that was left.
    EXPECT_TRUE(spinUntil([&] { return tls.abandoned() == 2; })) << "the draft's request still runs after the send";
    EXPECT_FALSE(draft->state());
}
