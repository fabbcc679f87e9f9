#include "platform/http/url_fetch_guard.h"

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
        // 6to4 and Teredo by the IPv4 address they lead to.
        {"http://[2002:7f00:1::]/", HostBlock::loopback},
        {"http://[2002:c0a8:101::1]/", HostBlock::privateNetwork},
        {"http://[2002:a9fe:a9fe::]/", HostBlock::linkLocal},
        {"http://[2002:5db8:d822::1]/", HostBlock::none},
        {"http://[2001:0:4136:e378:8000:63bf:80ff:fffe]/", HostBlock::loopback},
        {"http://[2001:0:4136:e378:8000:63bf:3f57:fefe]/", HostBlock::privateNetwork},
        {"http://[2001:0:a00:1:8000:63bf:a247:29dd]/", HostBlock::privateNetwork},
        {"http://[2001:0:4136:e378:8000:63bf:a247:29dd]/", HostBlock::none},
        {"http://[2001:db8::1]/", HostBlock::none},
        {"https://example.com/", HostBlock::none},
    };
    // A URL without a host gives badScheme too. For a name such as example.com, none says only
    // that nothing in its spelling is blocked, not where it resolves.
    for (const auto& [url, block] : cases) EXPECT_EQ(classifyFetchHost(QUrl(url)), block) << url;
}

TEST(UrlFetchGuard, EveryResolvedAnswerIsCheckedAndTheCheckedOneIsConnected)
{
    QList<QHostAddress> answers;
    QStringList asked;
    // Both lists are captured by reference, so a new value for answers takes effect at the next
    // lookup. They must outlive each task, which holds because runTask finishes before the test
    // goes on.
    FetchHostResolver resolver = [&](QString host) -> Task<QList<QHostAddress>> {
        asked << host;
        co_return QList<QHostAddress>(answers);
    };
    // The public address comes first and the private one second, so a check that stopped at the
    // first answer would let this name through. One blocked answer refuses the whole target.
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
    // With all answers allowed, the first is handed back, so the caller can connect to the very
    // address that was checked.
    EXPECT_EQ(fine.address, QHostAddress("93.184.216.34"));

    answers = {};
    CheckedFetchTarget unknown = runTask(checkFetchTarget(QUrl("https://nowhere.example/"), resolver, classifyAddress));
    // An unresolved name is not reported as blocked. A caller therefore has to look at the address
    // as well as the block, since here it is null.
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
    // A literal address keeps the test independent of any name server.
    const QList<QHostAddress> addresses = runTask(systemFetchHostResolver()(QStringLiteral("127.0.0.1")));
    ASSERT_EQ(addresses.size(), 1);
    EXPECT_EQ(addresses.first(), QHostAddress::LocalHost);
}

TEST(UrlFetchGuard, OnlyPublicHttpHostsAreFetched)
{
    struct Case {
        const char* url;
        bool fetchable;
    };
    const std::vector<Case> cases{
        {"https://example.com/a.png", true},
        {"http://93.184.216.34/x", true},
        {"https://[2606:4700::1111]/", true},
        {"ftp://example.com/a", false},
        {"file:///etc/passwd", false},
        {"/relative/path", false},
        {"http://localhost:8080/", false},
        {"http://api.localhost/", false},
        {"http://LOCALHOST./", false},
        {"http://127.0.0.1/", false},
        {"http://127.1/", false},
        {"http://2130706433/", false},
        {"http://0x7f000001/", false},
        {"http://0.0.0.0/", false},
        {"http://10.1.2.3/", false},
        {"http://172.16.0.1/", false},
        {"http://172.32.0.1/", true},
        {"http://192.168.1.1/", false},
        {"http://169.254.169.254/latest/meta-data", false},
        {"http://100.64.0.1/", false},
        {"http://[::1]/", false},
        {"http://[fe80::1]/", false},
        {"http://[fd00::1]/", false},
        {"http://[::ffff:127.0.0.1]/", false},
        {"http://[::ffff:8.8.8.8]/", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isFetchableUrl(QUrl(QString::fromUtf8(c.url))), c.fetchable) << c.url;
}

} // namespace
