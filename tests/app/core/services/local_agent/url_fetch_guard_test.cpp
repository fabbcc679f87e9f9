/*
 * Checks which addresses a fetch may go to, first from the URL text alone and then with the
 * answers of a name lookup. The classification table puts values on both sides of each range's
 * edge, so a wrong prefix length shows up. The lookup tests pass a fake resolver that records the
 * names it was asked for and returns a list the test sets beforehand. A target carries either a
 * reason to block or the checked address to connect to, and an empty answer gives neither.
 */
#include "app/core/services/local_agent/url_fetch_guard.h"

#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

TEST(UrlFetchGuard, ClassifiesAddressesAsWritten)
{
    const std::pair<const char*, HostBlock> cases[] = {
        {"ftp://example.com/", HostBlock::badScheme},
        {"file:///etc/passwd", HostBlock::badScheme},
        {"http:///x", HostBlock::badScheme},
        {"http://localhost/", HostBlock::loopback},
        {"http://LOCALHOST:8080/", HostBlock::loopback},
        {"https://api.localhost/", HostBlock::loopback},
        {"http://127.0.0.2/", HostBlock::loopback},
        {"http://0.0.0.0/", HostBlock::loopback},
        {"http://172.15.0.1/", HostBlock::none},
        {"http://172.32.0.1/", HostBlock::none},
        {"http://172.31.255.255/", HostBlock::privateNetwork},
        {"http://10.1.2.3/", HostBlock::privateNetwork},
        {"http://192.168.1.1/", HostBlock::privateNetwork},
        {"http://100.63.0.1/", HostBlock::none},
        {"http://100.128.0.1/", HostBlock::none},
        {"http://100.64.0.1/", HostBlock::privateNetwork},
        {"http://169.254.169.254/latest", HostBlock::linkLocal},
        {"http://[::1]/", HostBlock::loopback},
        {"http://[::]/", HostBlock::loopback},
        {"http://[::ffff:10.1.2.3]/", HostBlock::privateNetwork},
        {"http://[fd00::1]/", HostBlock::privateNetwork},
        {"http://[febf::1]/", HostBlock::linkLocal},
        {"http://[fec0::1]/", HostBlock::none},
        {"https://example.com/", HostBlock::none},
    };
    for (const auto& [url, block] : cases) EXPECT_EQ(classifyFetchHost(QUrl(url)), block) << url;
}

TEST(UrlFetchGuard, EveryResolvedAnswerIsCheckedAndTheCheckedOneIsConnected)
{
    QList<QHostAddress> answers;
    QStringList asked;
    // The coroutine reads its captures through this closure, so the resolver and both lists must
    // outlive the task. The host is taken by value and therefore lives in the coroutine itself.
    FetchHostResolver resolver = [&](QString host) -> Task<QList<QHostAddress>> {
        asked << host;
        co_return QList<QHostAddress>(answers);
    };
    // The first answer is public and the second private. One blocked answer is enough to block the
    // target, wherever it stands in the list.
    answers = {QHostAddress("93.184.216.34"), QHostAddress("192.168.0.10")};
    CheckedFetchTarget rebinding = runTask(checkFetchTarget(QUrl("https://evil.example/"), resolver, classifyAddress));
    EXPECT_EQ(rebinding.block, HostBlock::privateNetwork);
    EXPECT_EQ(asked, QStringList{"evil.example"});

    answers = {QHostAddress("127.0.0.1")};
    EXPECT_EQ(runTask(checkFetchTarget(QUrl("http://loop.example/"), resolver, classifyAddress)).block,
              HostBlock::loopback);
    answers = {QHostAddress("fe80::1")};
    EXPECT_EQ(runTask(checkFetchTarget(QUrl("http://ll.example/"), resolver, classifyAddress)).block,
              HostBlock::linkLocal);

    answers = {QHostAddress("93.184.216.34"), QHostAddress("2606:2800:220:1::1")};
    CheckedFetchTarget fine = runTask(checkFetchTarget(QUrl("https://example.com/"), resolver, classifyAddress));
    EXPECT_EQ(fine.block, HostBlock::none);
    // The first answer is handed on, so the caller can connect to the very address that was
    // checked and needs no second lookup.
    EXPECT_EQ(fine.address, QHostAddress("93.184.216.34"));

    answers = {};
    CheckedFetchTarget unknown = runTask(checkFetchTarget(QUrl("https://nowhere.example/"), resolver, classifyAddress));
    // No answers means no reason to block, but the address is null. The block value alone does not
    // tell that there is something to connect to.
    EXPECT_EQ(unknown.block, HostBlock::none);
    EXPECT_TRUE(unknown.address.isNull());

    // Literal addresses and localhost names are never looked up.
    asked.clear();
    EXPECT_EQ(runTask(checkFetchTarget(QUrl("http://10.0.0.1/"), resolver, classifyAddress)).block,
              HostBlock::privateNetwork);
    EXPECT_EQ(runTask(checkFetchTarget(QUrl("http://localhost/"), resolver, classifyAddress)).block,
              HostBlock::loopback);
    EXPECT_TRUE(asked.isEmpty());
}

TEST(UrlFetchGuard, TheSystemResolverAnswersLiteralAddresses)
{
    const QList<QHostAddress> addresses = runTask(systemFetchHostResolver()(QStringLiteral("127.0.0.1")));
    // The size is asserted first because first() needs a list that is not empty.
    ASSERT_EQ(addresses.size(), 1);
    EXPECT_EQ(addresses.first(), QHostAddress::LocalHost);
}

} // namespace
