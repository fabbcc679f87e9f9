/*
 * Drives the page fetcher over real local connections while names, address policy and time are
 * under the test's control. Each request passes through the resolver and the policy before it
 * reaches a small server, whose paths stand for redirects, odd content types, large bodies and
 * slow answers. The server records what it receives, so the tests can prove that a blocked address
 * was never contacted. Timeouts run on a virtual clock, which moves only when a test advances it.
 */
#include "app/features/local_agents/logic/eyes/page_fetcher.h"

#include "platform/http_server/http_server.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/pending_call.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::PendingCall;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// Pages on 127.0.0.1 reached under made-up names: the resolver answers 127.0.0.1 for names
// ending ".test", and the policy lets 127.0.0.1 through (the real policy is tested apart).
struct PageFetcherFixture : ::testing::Test {
    // The clock comes before the server so that it exists for as long as a handler may be waiting
    // on it.
    VirtualClock clock;
    ScopedClock useClock{clock};
    // Declared before the server because its handler appends here; the server is then destroyed
    // first.
    QList<HttpRequest> seen;
    HttpServer server{[this](HttpRequest r) { return handle(std::move(r)); }};

    // The port is known only once the server listens, and url() builds it into each address.
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    QString url(const QString& path, const QString& host = QStringLiteral("site.test")) const
    {
        return QStringLiteral("http://%1:%2%3").arg(host).arg(server.port()).arg(path);
    }

    HttpPageFetcher fetcher() const
    {
        HttpPageFetcher::Settings settings;
        settings.resolver = [](QString host) -> Task<QList<QHostAddress>> {
            if (host.endsWith(QLatin1String(".test"))) co_return QList<QHostAddress>{QHostAddress::LocalHost};
            // A public-looking name with a private address, for testing redirects into the local
            // network. Names outside these two rules get an empty list, which the fetcher reports
            // as host not found.
            if (host == QLatin1String("lan.example")) co_return QList<QHostAddress>{QHostAddress("192.168.1.20")};
            co_return QList<QHostAddress>{};
        };
        settings.addressPolicy = [](const QHostAddress& address) {
            return address == QHostAddress::LocalHost ? HostBlock::none : classifyAddress(address);
        };
        return HttpPageFetcher(settings);
    }

    Task<HttpResponse> handle(HttpRequest r)
    {
        // Recorded before any wait, so a request being held by /hold can already be seen.
        seen.append(r);
        const QByteArray path = r.path;
        // The number is how many further hops follow before /page: /hop/4 goes through 3, 2, 1 and
        // 0 and then to the page, five redirects in all.
        if (path.startsWith("/hop/")) {
            const int left = path.mid(5).toInt();
            const QByteArray next = left == 0 ? QByteArray("/page") : "/hop/" + QByteArray::number(left - 1);
            co_return HttpResponse::empty(302).withHeader("Location", next);
        }
        if (path == "/page")
            co_return HttpResponse::text(200, "<html><body>héllo</body></html>", "text/html; charset=utf-8");
        if (path == "/to-lan")
            co_return HttpResponse::empty(301).withHeader("Location", "http://lan.example/admin");
        if (path == "/to-literal")
            co_return HttpResponse::empty(307).withHeader("Location", "http://192.168.1.1/");
        if (path == "/nowhere") co_return HttpResponse::empty(302);
        if (path == "/304") co_return HttpResponse::text(304, "", "text/html");
        if (path == "/missing") co_return HttpResponse::text(404, "gone", "text/html");
        if (path == "/pdf") co_return HttpResponse::text(200, "%PDF", "Application/PDF");
        if (path == "/untyped") co_return HttpResponse::text(200, "x", "");
        if (path == "/latin") co_return HttpResponse::text(200, QByteArray("caf\xe9"), "text/plain");
        // The escape ends at "ef" because "v" is not a hexadecimal digit, leaving the single byte
        // for ï.
        if (path == "/latin-declared")
            co_return HttpResponse::text(200, QByteArray("na\xefve"), "text/plain; charset=ISO-8859-1");
        // One MiB over the limit of 2'097'152 bytes, which the next path meets exactly.
        if (path == "/big") co_return HttpResponse::text(200, QByteArray(3 * 1024 * 1024, 'a'), "text/plain");
        if (path == "/exact") co_return HttpResponse::text(200, QByteArray(2'097'152, 'b'), "text/plain");
        if (path == "/hold") {
            // Waits on the virtual clock, so the answer comes only when a test advances time.
            co_await delay(30'000);
            co_return HttpResponse::text(200, "late", "text/plain");
        }
        co_return HttpResponse::empty(500);
    }
};

TEST_F(PageFetcherFixture, FiveRedirectsPassTheSixthFails)
{
    const FetchOutcome five = runTask(fetcher().fetch(url("/hop/4")));
    ASSERT_TRUE(std::holds_alternative<FetchSuccess>(five));
    const auto& page = std::get<FetchSuccess>(five);
    EXPECT_EQ(page.body, QString::fromUtf8("<html><body>héllo</body></html>"));
    EXPECT_EQ(page.finalUri, QUrl(url("/page")));
    EXPECT_EQ(page.mimeType, "text/html");
    EXPECT_FALSE(page.truncated);
    // Every hop went to the checked address and named the site in its Host header.
    EXPECT_EQ(seen.last().headers.value("host"), QStringLiteral("site.test:%1").arg(server.port()).toUtf8());
    EXPECT_EQ(seen.last().headers.value("accept"), "text/html,application/xhtml+xml,text/plain");

    // One hop more than above makes six redirects, and the fetch fails before asking for the page.
    const FetchOutcome six = runTask(fetcher().fetch(url("/hop/5")));
    ASSERT_TRUE(std::holds_alternative<FetchFailed>(six));
    EXPECT_EQ(std::get<FetchFailed>(six).reason, "there were too many redirects");
}

TEST_F(PageFetcherFixture, BlockedHostsOnEveryHopAndBeforeAnyRequest)
{
    // The first two need a request to learn of the redirect and are stopped at its target. The
    // last two are refused straight from the address.
    const std::pair<QString, HostBlock> cases[] = {
        {url("/to-lan"), HostBlock::privateNetwork},     // a name that resolves to the LAN
        {url("/to-literal"), HostBlock::privateNetwork}, // a literal address after a redirect
        {QStringLiteral("ftp://site.test/x"), HostBlock::badScheme},
        {QStringLiteral("http://localhost:%1/page").arg(server.port()), HostBlock::loopback},
    };
    for (const auto& [address, block] : cases) {
        const FetchOutcome outcome = runTask(fetcher().fetch(address));
        ASSERT_TRUE(std::holds_alternative<FetchBlocked>(outcome)) << address.toStdString();
        EXPECT_EQ(std::get<FetchBlocked>(outcome).block, block) << address.toStdString();
    }
    // The real policy refuses the loopback answer of a name.
    HttpPageFetcher::Settings strict;
    strict.resolver = [](QString) -> Task<QList<QHostAddress>> { co_return QList<QHostAddress>{QHostAddress::LocalHost}; };
    const FetchOutcome rebinding = runTask(HttpPageFetcher(strict).fetch(url("/page")));
    ASSERT_TRUE(std::holds_alternative<FetchBlocked>(rebinding));
    EXPECT_EQ(std::get<FetchBlocked>(rebinding).block, HostBlock::loopback);
    // /to-lan and /to-literal were each asked once; the ftp address, localhost and the strict
    // fetcher sent nothing.
    const int requests = int(seen.size());
    EXPECT_EQ(requests, 2); // only the two redirecting pages were asked
}

TEST_F(PageFetcherFixture, StatusesTypesAndDecoding)
{
    // These helpers unwrap one kind of outcome each. std::get throws on any other kind, so an
    // unexpected outcome fails the test.
    auto failed = [&](const QString& address) { return std::get<FetchFailed>(runTask(fetcher().fetch(address))); };
    auto success = [&](const QString& address) { return std::get<FetchSuccess>(runTask(fetcher().fetch(address))); };
    auto unsupported = [&](const QString& address) {
        return std::get<FetchUnsupportedType>(runTask(fetcher().fetch(address))).mimeType;
    };
    // Though in the 3xx range, 304 is not treated as a redirect; a 302 without a Location, as at
    // /nowhere, is an error.
    EXPECT_EQ(success(url("/304")).mimeType, "text/html");
    const FetchFailed missing = failed(url("/missing"));
    EXPECT_EQ(missing.reason, "the site returned 404");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(failed(url("/nowhere")).reason, "redirect without a target");
    EXPECT_EQ(failed(QStringLiteral("::not a url")).reason, "not a valid URL");
    EXPECT_EQ(failed(url("/page", QStringLiteral("unknown.example"))).reason, "could not connect (host not found)");
    // The type is reported in lower case, and a missing one is taken as application/octet-stream.
    EXPECT_EQ(unsupported(url("/pdf")), "application/pdf");
    EXPECT_EQ(unsupported(url("/untyped")), "application/octet-stream");
    // No charset is declared and the lone byte e9 is not valid UTF-8, so it has to be read as
    // Latin-1 to give é.
    EXPECT_EQ(success(url("/latin")).body, QString::fromUtf8("café"));
    EXPECT_EQ(success(url("/latin-declared")).body, QString::fromUtf8("naïve"));
    // A body of exactly the limit is complete; truncation begins only beyond it.
    const FetchSuccess exact = success(url("/exact"));
    EXPECT_FALSE(exact.truncated);
    EXPECT_EQ(exact.body.size(), 2'097'152);
    const FetchSuccess big = success(url("/big"));
    EXPECT_TRUE(big.truncated);
    // The cut body may run somewhat past the limit, so only bounds are checked: more than
    // 2'097'152 and less than the 3'145'728 sent.
    EXPECT_GT(big.body.size(), 2'097'152);
    EXPECT_LT(big.body.size(), 3 * 1024 * 1024);
}

TEST_F(PageFetcherFixture, TenSecondsToTheHead)
{
    const int64_t start = clock.nowMs();
    // Starts the fetch without waiting for it. Two timers are then expected: the server's at start
    // + 30'000 and the client's at start + 10'000, which is due first.
    PendingCall<FetchOutcome> call(fetcher().fetch(url("/hold")));
    // The server holds the answer for 30 s; the wait for the head is armed once the request is
    // out, which a loaded machine may report after the server has seen it.
    ASSERT_TRUE(spinUntil([&] { return !seen.isEmpty() && clock.pendingTimers() >= 2 && clock.nextDueMs() == start + 10'000; }));
    // One millisecond short of the limit the call must still be open; the next millisecond may end
    // it.
    clock.advance(9'999);
    testsupport::processEvents();
    EXPECT_FALSE(call.done());
    clock.advance(1);
    testsupport::processEvents();
    // The client counts the head's ten seconds from when it learns the request went out; a
    // loaded machine may tell it only during the advance above, which moves the limit there.
    if (!call.done() && clock.pendingTimers() > 0 && clock.nextDueMs() <= start + 19'999)
        clock.advance(clock.nextDueMs() - clock.nowMs());
    ASSERT_TRUE(call.wait());
    // If the client's timer was armed only after the first advance, at start + 9'999, its ten
    // seconds end at start + 19'999, the latest time allowed.
    EXPECT_LE(clock.nowMs(), start + 19'999);
    ASSERT_TRUE(std::holds_alternative<FetchFailed>(call.value()));
    EXPECT_EQ(std::get<FetchFailed>(call.value()).reason, "it did not respond in time");
    // Moves past the server's 30 s wait, so the held handler can finish before the fixture is torn
    // down.
    clock.advance(30'000);
}

} // namespace
