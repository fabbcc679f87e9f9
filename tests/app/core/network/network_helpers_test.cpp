/*
 * Checks the small network helpers: path segment encoding, endpoint derivation, the stored device
 * id and the capped page fetch. The first three are called directly on plain values or a temporary
 * preference file. The fetch tests share a fixture that pairs a local TLS server with a client
 * configured for it, under a virtual clock. They script the server's routes, run a fetch to its
 * end, then compare the page with the requests the server recorded.
 */
#include "app/core/network/capped_html_fetch.h"
#include "app/core/network/device_id.h"
#include "app/core/network/env.h"
#include "app/core/network/path_segment.h"

#include "platform/prefs/preference_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/tls_test_server.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::runTask;
using testsupport::TlsReply;
using testsupport::TlsTestServer;

TEST(PathSegment, EncodesEverythingOutsideTheUnreservedSetAndRefusesDotSegments)
{
    EXPECT_EQ(encodePathSegment("chat-1_a.b~"), "chat-1_a.b~");
    // The percent sign is encoded too, as %25, so text that already looks encoded is not taken for
    // an escape later.
    EXPECT_EQ(encodePathSegment("a/b?c#d e%"), "a%2Fb%3Fc%23d%20e%25");
    EXPECT_EQ(encodePathSegment(QString::fromUtf8("é")), "%C3%A9");
    EXPECT_EQ(encodePathSegment("..."), "...");
    // Empty and dot segments cannot be rescued by encoding: the dot is an unreserved character,
    // and URL resolution removes "." and "..". Three dots have no such meaning and pass unchanged.
    for (const char* bad : {"", ".", ".."}) EXPECT_THROW(encodePathSegment(bad), InvalidPathSegment) << bad;
}

TEST(EnvTest, DerivesEndpointsFromTheOrigin)
{
    EXPECT_EQ(Env::apiBaseUrlFor("https://chat.example/"), "https://chat.example/v1");
    EXPECT_EQ(Env::wsBaseUrlFor("https://chat.example/"), "wss://chat.example/ws");
    EXPECT_EQ(Env::wsBaseUrlFor("http://127.0.0.1:8080"), "ws://127.0.0.1:8080/ws");
    // Just one slash is removed, so a doubled slash leaves one behind.
    EXPECT_EQ(Env::stripTrailingSlash("a//"), "a/");
    EXPECT_EQ(Env::resolveFileUrlFor("https://m.example/", "/files/a.png"), "https://m.example/files/a.png");
    EXPECT_EQ(Env::resolveFileUrlFor("https://m.example", "http://other/x"), "http://other/x");
    EXPECT_EQ(Env::resolveFileUrlFor("https://m.example", "https://other/x"), "https://other/x");
    EXPECT_EQ(Env::resolveFileUrlFor("https://m.example", ""), "");

    EXPECT_TRUE(Env::acceptedOrigin("https://chat.example"));
    EXPECT_TRUE(Env::acceptedOrigin("http://127.0.0.1:9000"));
    EXPECT_TRUE(Env::acceptedOrigin("http://localhost:9000"));
    EXPECT_TRUE(Env::acceptedOrigin("http://[::1]:9000"));
    // Plain http is accepted for loopback hosts only. The next check shows that the whole host
    // must match, since that name merely begins with a loopback address.
    EXPECT_FALSE(Env::acceptedOrigin("http://chat.example"));
    EXPECT_FALSE(Env::acceptedOrigin("http://127.0.0.1.evil.example"));
    EXPECT_FALSE(Env::acceptedOrigin("ftp://127.0.0.1"));
}

TEST(DeviceId, IsCreatedOnceAndKept)
{
    testsupport::TempDir dir;
    PreferenceStore prefs(dir.file("p.ini"));
    const QString first = getDeviceId(prefs);
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(getDeviceId(prefs), first);
    // A second store opened on the same file must read the same id, so the id has already reached
    // the file while the first store is still open.
    EXPECT_EQ(getDeviceId(*std::make_unique<PreferenceStore>(dir.file("p.ini"))), first);
    EXPECT_EQ(prefs.getString("device_id"), first);
}

namespace {

// The client takes its TLS settings from the server, so the server must be declared first. The
// virtual clock comes before both, which lets a test drive their timeouts by hand.
struct PageFixture : ::testing::Test {
    VirtualClock clock;
    ScopedClock useClock{clock};
    TlsTestServer tls;
    HttpClient client{{.sslConfiguration = tls.clientSslConfiguration()}};

    std::optional<CappedHtmlPage> fetch(const QString& url, HopHeaders headersFor = {})
    {
        return runTask(fetchCappedHtml(url, std::nullopt, &client, std::move(headersFor)));
    }
};

} // namespace

TEST_F(PageFixture, FollowsUpToFiveRedirectsOverHttpsOnly)
{
    // The loop makes r0 to r5 redirect, then r5 is replaced by a page. Starting at r0, that gives
    // five redirects and six requests, exactly at the limit.
    for (int i = 0; i < 6; ++i) tls.route("/r" + QByteArray::number(i), TlsReply::redirect("/r" + QByteArray::number(i + 1)));
    tls.route("/r5", TlsReply::html("<title>five</title>"));
    auto page = fetch(tls.url("/r0"));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->html, "<title>five</title>");
    EXPECT_EQ(page->uri.path(), "/r5");
    EXPECT_EQ(tls.requests().size(), 6);
    EXPECT_EQ(tls.requests()[0].headers.value("Accept"), "text/html,application/xhtml+xml");
    EXPECT_TRUE(tls.requests()[0].headers.value("User-Agent").startsWith("Mozilla/5.0 (iPhone"));

    // With r5 redirecting again, the page lies behind a sixth redirect, and the fetch gives up
    // instead of returning it.
    tls.route("/r5", TlsReply::redirect("/r6"));
    tls.route("/r6", TlsReply::html("too far"));
    EXPECT_FALSE(fetch(tls.url("/r0")).has_value());

    tls.route("/plain", TlsReply::redirect("http://127.0.0.1:1/x"));
    tls.route("/nowhere", TlsReply::redirect(""));
    EXPECT_FALSE(fetch(tls.url("/plain")).has_value());
    EXPECT_FALSE(fetch(tls.url("/nowhere")).has_value());
    // The count is taken first to show that these addresses are refused before anything is sent,
    // and not merely answered without a page.
    const qsizetype before = tls.requests().size();
    EXPECT_FALSE(fetch(QStringLiteral("http://127.0.0.1:%1/r5").arg(tls.serverPort())).has_value());
    EXPECT_FALSE(fetch("ftp://127.0.0.1/x").has_value());
    EXPECT_FALSE(fetch("not a url").has_value());
    EXPECT_EQ(tls.requests().size(), before);
}

TEST_F(PageFixture, StopsAtTheCapAndToleratesBadBytes)
{
    QByteArray big(1024 * 1024, 'a');
    tls.route("/big", TlsReply::html(big));
    auto page = fetch(tls.url("/big"));
    ASSERT_TRUE(page.has_value());
    // The body is plain ASCII, so characters and bytes count alike. The result may run past the
    // cap, but it must stop short of the full 1,048,576 bytes.
    EXPECT_GE(page->html.size(), kCappedHtmlBytes);
    EXPECT_LT(page->html.size(), big.size());

    tls.route("/bad", TlsReply::html("ok \xff\xfe end"));
    page = fetch(tls.url("/bad"));
    ASSERT_TRUE(page.has_value());
    // Each of the two invalid bytes becomes one replacement character, whose UTF-8 form is ef bf
    // bd, and the text around them survives.
    EXPECT_EQ(page->html, QString::fromUtf8("ok \xef\xbf\xbd\xef\xbf\xbd end"));

    tls.route("/missing", TlsReply::html("<html>not here</html>", 404));
    tls.route("/empty", TlsReply::html(""));
    EXPECT_FALSE(fetch(tls.url("/missing")).has_value());
    EXPECT_FALSE(fetch(tls.url("/empty")).has_value());
}

TEST_F(PageFixture, ResolvesRelativeLocationsAndAddsHeadersPerHop)
{
    tls.route("/a/start", TlsReply::redirect("next?x=1"));
    tls.route("/a/next", TlsReply::html("done"));
    // The callback runs for each hop with that hop's address, so the second request carries its
    // own path. Its Accept value takes the place of the default one.
    auto page = fetch(tls.url("/a/start"), [](const QUrl& hop) {
        HttpHeaders h;
        h.set("X-Hop", hop.path().toUtf8());
        h.set("Accept", "text/html");
        return h;
    });
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->uri.toString(), tls.url("/a/next?x=1"));
    EXPECT_EQ(tls.requests()[1].headers.value("X-Hop"), "/a/next");
    EXPECT_EQ(tls.requests()[1].headers.value("Accept"), "text/html");
}

TEST_F(PageFixture, FailuresAndCancellationGiveNoPage)
{
    tls.route("/hang", [] { TlsReply r; r.silent = true; return r; }());
    HttpCancelToken token;
    auto pending = fetchCappedHtml(tls.url("/hang"), token, &client);
    // Waiting until the server has the request makes the cancellation hit a fetch in flight, not
    // one that has yet to start.
    ASSERT_TRUE(testsupport::spinUntil([&] { return tls.requests().size() == 1; }));
    token.cancel();
    EXPECT_FALSE(runTask(std::move(pending)).has_value());

    auto timedOut = fetchCappedHtml(tls.url("/hang"), std::nullopt, &client);
    // The server can see the request before the client hears it went out and arms its
    // receive timer; the timer is the only one pending once it is armed.
    ASSERT_TRUE(testsupport::spinUntil([&] { return tls.requests().size() == 2 && clock.pendingTimers() == 1; }));
    // The two steps add up to 8,000 ms. Events are handled at 7,999, and the last millisecond then
    // brings the receive timer due, which ends the fetch without a page.
    clock.advance(7'999);
    testsupport::processEvents();
    clock.advance(1);
    EXPECT_FALSE(runTask(std::move(timedOut)).has_value());

    // Without a trusted authority the default client refuses the certificate.
    EXPECT_FALSE(runTask(fetchCappedHtml(tls.url("/a"))).has_value());
}
