// The local route for names the system cannot resolve: requests to hosts under its suffix reach
// a loopback HTTPS server under their own name and pass with its pinned certificate only; what
// is not under the suffix, or a certificate with another digest, gets nothing of that trust.
#include "platform/http/http_host_route.h"

#include "platform/http/http_client.h"
#include "tests/support/fake_service/tls_test_server.h"
#include "tests/support/run_task.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace {

// Carries the outcome of one request out of the coroutine as plain data. Either status is filled
// in, or it stays 0 and failure names the kind of error, so a test can check a refusal without
// catching anything.
struct RouteReply {
    int status = 0;
    std::optional<HttpErrorKind> failure;
};

// The URL is taken by value because the coroutine resumes after the caller's argument may be gone.
// The client is local, so each request starts with a new one, made after the test has set its
// route.
Task<RouteReply> routeGet(QString url)
{
    HttpClient client({.connectTimeoutMs = 10'000, .receiveTimeoutMs = 10'000});
    RouteReply reply;
    try {
        HttpClientResponse r = co_await client.send(HttpRequestOptions::get(url));
        reply.status = r.status;
    } catch (const HttpError& e) {
        reply.failure = e.kind();
    }
    co_return reply;
}

class HttpHostRouteTest : public ::testing::Test {
protected:
    // The route is set through a free function and so outlives the test object. Clearing it here
    // also covers a test that an ASSERT ends early.
    void TearDown() override { setHttpHostRoute(std::nullopt); }
    // The digest is 32 bytes, so the pin comes out as 64 lowercase hex digits.
    QString pinOf(const testsupport::TlsTestServer& server) const
    {
        return QString::fromLatin1(server.certificates().server.digest(QCryptographicHash::Sha256).toHex());
    }
    QString addressOf(const testsupport::TlsTestServer& server) const
    {
        return QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    }
};

TEST_F(HttpHostRouteTest, ARouteNeedsASuffixALoopbackAddressWithAPortAndAWholePin)
{
    const QString pin = QString(64, u'a');
    // The two accepted rows show that the suffix may lack its leading dot, that the loopback may
    // be bracketed IPv6 and that the pin may be in capitals. Each refused row spoils one part
    // only, for example a pin of 63 digits or one with a letter outside hex.
    struct Case {
        const char* suffix;
        const char* address;
        QString pin;
        bool made;
    } cases[] = {
        {".apps.demo.invalid", "127.0.0.1:18721", pin, true},
        {"apps.demo.invalid", "[::1]:18721", pin.toUpper(), true},
        {"", "127.0.0.1:18721", pin, false},
        {".apps.demo.invalid", "192.168.1.5:18721", pin, false},
        {".apps.demo.invalid", "example.org:443", pin, false},
        {".apps.demo.invalid", "127.0.0.1", pin, false},
        {".apps.demo.invalid", "127.0.0.1:0", pin, false},
        {".apps.demo.invalid", "127.0.0.1:18721", pin.left(63), false},
        {".apps.demo.invalid", "127.0.0.1:18721", QString(64, u'g'), false},
        {".apps.demo.invalid", "127.0.0.1:18721", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(httpHostRouteFrom(c.suffix, c.address, c.pin).has_value(), c.made) << c.suffix << " " << c.address;
    // The suffix is stored in lower case with a leading dot. That dot is why
    // boardapps.demo.invalid fails below: it ends in apps.demo.invalid, but no dot stands before
    // it.
    const auto route = httpHostRouteFrom("Apps.Demo.Invalid", "127.0.0.1:18721", pin);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->suffix, ".apps.demo.invalid");
    setHttpHostRoute(route);
    EXPECT_TRUE(httpHostRouteFor(QUrl("https://board.APPS.demo.invalid/x")));
    EXPECT_FALSE(httpHostRouteFor(QUrl("http://board.apps.demo.invalid/x"))) << "plain http is never routed";
    EXPECT_FALSE(httpHostRouteFor(QUrl("https://apps.demo.invalid/x"))) << "the suffix alone is no host under it";
    EXPECT_FALSE(httpHostRouteFor(QUrl("https://boardapps.demo.invalid/x")));
}

TEST_F(HttpHostRouteTest, AHostUnderTheSuffixReachesTheServerUnderItsNameWithThePinnedCertificateOnly)
{
    // Both servers hold a certificate for the same wildcard, so a matching name cannot tell them
    // apart and only the digest differs.
    testsupport::TlsTestServer server({QStringLiteral("*.apps.route.test")});
    server.route("/page", testsupport::TlsReply::html("<title>routed</title>"));
    testsupport::TlsTestServer other({QStringLiteral("*.apps.route.test")});
    other.route("/page", testsupport::TlsReply::html("<title>other</title>"));

    setHttpHostRoute(httpHostRouteFrom(".apps.route.test", addressOf(server), pinOf(server)));
    const RouteReply routed = testsupport::runTask(routeGet("https://board.apps.route.test/page"));
    EXPECT_FALSE(routed.failure);
    EXPECT_EQ(routed.status, 200);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().headers.value("Host"), "board.apps.route.test");

    // Another server's certificate, though its authority made it for the same names, is refused.
    setHttpHostRoute(httpHostRouteFrom(".apps.route.test", addressOf(other), pinOf(server)));
    const RouteReply refused = testsupport::runTask(routeGet("https://board.apps.route.test/page"));
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(*refused.failure, HttpErrorKind::badCertificate);
    // The refusal comes before any request is sent, so the other server records none.
    EXPECT_TRUE(other.requests().isEmpty());

    // The pin does not lend its trust to the same server reached by address.
    setHttpHostRoute(httpHostRouteFrom(".apps.route.test", addressOf(server), pinOf(server)));
    const RouteReply direct = testsupport::runTask(routeGet(server.url("/page")));
    ASSERT_TRUE(direct.failure);
    EXPECT_EQ(*direct.failure, HttpErrorKind::badCertificate);
    // The one request counted is still the routed one from the start of the test.
    EXPECT_EQ(server.requests().size(), 1);
}

} // namespace
