/*
 * Tests the store that downloads message attachments into an inbox folder per agent. A fake HTTP
 * service on this computer serves the files and records its requests, so the tests can check both
 * what landed on disk and what was never asked for. Paths relative to the service are fetched from
 * its origin, while absolute links first have their host's address judged. File naming and pruning
 * are tested on their own through static methods.
 */
#include "app/features/local_agents/logic/connection/inbound_media_store.h"

#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/qt_print.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>

#include <gtest/gtest.h>

using testsupport::FakeChatService;
using testsupport::FakeResponse;
using testsupport::runTask;

TEST(InboundMediaStoreTest, NamesAreSanitisedAndStayInsideTheInbox)
{
    struct Case {
        const char* name;
        const char* url;
        const char* expected;
    };
    // The expected names have two parts: a prefix taken from the last segment of the decoded URL
    // path, or the attachment's index when that gives nothing usable, then the given name with its
    // slashes turned into underscores. So "..%2F..%2Fevil.sh" yields only "evil". With the prefix
    // in front, even the name ".." becomes the plain file name "0-..".
    const std::vector<Case> cases{
        {"photo.png", "https://cdn.example.com/f/abc123.png", "abc123-photo.png"},
        {"", "https://cdn.example.com/f/abc123.png", "abc123-abc123.png"},
        {"", "https://cdn.example.com/", "0-attachment"},
        {"../../etc/passwd", "/files/x.bin", "x-.._.._etc_passwd"},
        {"a.txt", "/files/..%2F..%2Fevil.sh", "evil-a.txt"},
        {"a.txt", "/files/..%5Cup.txt", "0-a.txt"},
        {"..", "https://cdn.example.com/", "0-.."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InboundMediaStore::safeName(QString::fromUtf8(c.name), 0, QString::fromUtf8(c.url)),
                  QString::fromUtf8(c.expected))
            << c.url;
    // The name has 74 characters and its last 60 are kept, that is 56 times n plus ".pdf". Cutting
    // from the front preserves the extension, and the index prefix comes on top of the 60.
    const QString longName = QString(70, 'n') + ".pdf";
    EXPECT_EQ(InboundMediaStore::safeName(longName, 3, "https://cdn.example.com/"), "3-" + longName.right(60));
}

TEST(InboundMediaStoreTest, LandsFromTheServiceOriginWithinTheSizeCap)
{
    FakeChatService fake;
    testsupport::TempDir dir;
    // A small cap keeps the fixture quick; the real 100 MiB cap runs the same code.
    constexpr int64_t cap = 300'000;
    const QByteArray exact(cap, 'x');
    fake.route("GET", "/files/exact.bin").reply(FakeResponse::status(200, exact));
    // One byte past the cap, next to a file of exactly the cap, pins the limit as inclusive.
    fake.route("GET", "/files/over.bin").reply(FakeResponse::status(200, exact + "y"));
    // A partial response must not be stored as if it were the whole file, even though its status
    // is in the 2xx range.
    fake.route("GET", "/files/partial.bin").reply(FakeResponse::status(206, "abc"));
    fake.route("GET", "/files/same.txt").reply(FakeResponse::status(200, "same"));
    // The origin is given a trailing slash and the media paths a leading one, so joining them has
    // to work with both.
    InboundMediaStore store(dir.path(), fake.origin() + "/", cap);
    const QList<LandedMedia> landed = runTask(store.land(
        {InboundMedia{"file", "/files/exact.bin", "exact.bin", {}}, InboundMedia{"file", "/files/over.bin", "over.bin", {}},
         InboundMedia{"file", "/files/partial.bin", "p.bin", {}}, InboundMedia{"file", "/files/same.txt", "n.txt", {}},
         InboundMedia{"file", "/files/same.txt", "n.txt", {}},
         InboundMedia{"image", fake.origin() + "/files/same.txt", "loop.png", {}},
         InboundMedia{"image", "http://169.254.169.254/latest", "meta", {}}},
        "u-agent"));
    // Of seven attachments three land: exact.bin and the two copies of same.txt. One that fails is
    // left out of the list and does not stop those after it.
    ASSERT_EQ(landed.size(), 3);
    EXPECT_EQ(QFileInfo(landed[0].path).size(), cap);
    EXPECT_NE(landed[1].path, landed[2].path); // same-name attachments keep both files
    EXPECT_TRUE(QFileInfo::exists(landed[1].path) && QFileInfo::exists(landed[2].path));
    const QString inbox = store.inboxFor("u-agent");
    // The name an oversized download would have had, so this shows that no truncated file stays
    // behind.
    EXPECT_FALSE(QFileInfo::exists(inbox + "/over-over.bin"));
    for (const LandedMedia& m : landed)
        EXPECT_EQ(QFileInfo(m.path).absolutePath(), QFileInfo(inbox).absoluteFilePath());
    // Neither the loopback link nor the metadata address was asked for.
    EXPECT_EQ(fake.requests("GET", "/files/same.txt").size(), 2u);
}

TEST(InboundMediaStoreTest, TheInboxKeepsItsNewestFortyFiles)
{
    testsupport::TempDir dir;
    QDir().mkpath(dir.file("u"));
    for (int i = 0; i < 41; ++i) {
        QFile f(dir.file(QString("u/f%1").arg(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        // Written out before the time is set, because data still buffered would reach the disk on
        // close and move the modification time to now.
        f.flush();
        // Times one second apart give a definite age order, which files created in a quick loop
        // might not have; f0 is the oldest and so the one to go.
        ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(1'700'000'000 + i), QFileDevice::FileModificationTime));
        f.close();
    }
    InboundMediaStore::prune(dir.file("u"));
    EXPECT_EQ(QDir(dir.file("u")).entryList(QDir::Files).size(), 40);
    EXPECT_FALSE(QFileInfo::exists(dir.file("u/f0")));
}

// Names are judged by the address they resolve to, and the download goes to that address.
TEST(InboundMediaStoreTest, ALinkIsJudgedByItsResolvedAddressAndFetchedFromIt)
{
    FakeChatService fake;
    testsupport::TempDir dir;
    fake.route("GET", "/pic.png").reply(FakeResponse::status(200, "picture"));
    const QString port = QString::number(fake.port());
    // Names that the lookup answers with this computer's loopback address.
    const FetchHostResolver loopback = [](QString) -> Task<QList<QHostAddress>> {
        co_return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)};
    };
    // This store and the one below share the resolver and differ in their address policy, so the
    // policy alone decides whether the request is made.
    InboundMediaStore guarded(dir.path(), fake.origin(), InboundMediaStore::kMaxBytes, {.resolver = loopback, .addressPolicy = classifyAddress});
    const QList<LandedMedia> refused = runTask(guarded.land(
        {InboundMedia{"image", "http://media.example:" + port + "/pic.png", "pic.png", {}}}, "u-agent"));
    EXPECT_TRUE(refused.isEmpty());
    EXPECT_TRUE(fake.requests("GET", "/pic.png").empty()) << "nothing was asked of the local address";

    // Where the address may be reached, the request goes to it, the site named in Host.
    InboundMediaStore reaching(dir.path(), fake.origin(), InboundMediaStore::kMaxBytes,
                               {.resolver = loopback, .addressPolicy = [](const QHostAddress&) { return HostBlock::none; }});
    const QList<LandedMedia> landed = runTask(reaching.land(
        {InboundMedia{"image", "http://cdn.example:" + port + "/pic.png", "pic.png", {}}}, "u-agent"));
    ASSERT_EQ(landed.size(), 1);
    // The connection goes to the resolved address, yet the Host header keeps the name and port
    // from the link, which a server hosting several sites needs to pick the right one.
    EXPECT_EQ(fake.lastRequest("GET", "/pic.png").headers.value("Host"), "cdn.example:" + port.toUtf8());
}

// A name as the system resolves it: this computer's own name, which its hosts file gives the
// loopback address, is never fetched, though nothing in how it is written says so.
TEST(InboundMediaStoreTest, ALinkWhoseNameResolvesToThisComputerIsNotFetched)
{
    const QString own = QHostInfo::localHostName();
    if (own.isEmpty() || !QHostInfo::fromName(own).addresses().contains(QHostAddress(QHostAddress::LocalHost)))
        GTEST_SKIP() << "this computer's name does not resolve to 127.0.0.1";
    FakeChatService fake;
    testsupport::TempDir dir;
    fake.route("GET", "/pic.png").reply(FakeResponse::status(200, "picture"));
    // No resolver or policy is passed, so this runs the store's defaults with a real lookup.
    InboundMediaStore store(dir.path(), fake.origin());
    const QString link = "http://" + own + ":" + QString::number(fake.port()) + "/pic.png";
    EXPECT_TRUE(runTask(store.land({InboundMedia{"image", link, "pic.png", {}}}, "u-agent")).isEmpty()) << link.toStdString();
    EXPECT_TRUE(fake.requests("GET", "/pic.png").empty()) << "nothing was asked of this computer";
}
