// The opened-file cache against the fake service on loopback: one fetch per URL shared by two
// opens, ".part" never counts, safe names inside the slot, progress per 256 KiB, seeding, and
// the token only for the media origin.
#include "app/core/files/open_file_cache.h"

#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using testsupport::FakeChatService;
using testsupport::FakeResponse;
using testsupport::runTask;

// Each test gets its own folder and so starts with an empty cache. The cache is declared last and
// is destroyed before the folder and the service it uses.
struct OpenFileCacheFixture : ::testing::Test {
    FakeChatService fake;
    QTemporaryDir tmp;
    std::unique_ptr<OpenFileCache> cache;

    void SetUp() override
    {
        // The fake service acts as the media origin, so the relative URLs in these tests resolve
        // to it. The token comes from a callback, not a fixed value.
        cache = std::make_unique<OpenFileCache>(OpenFileCacheOptions{
            .root = tmp.filePath("open_files"), .mediaOrigin = fake.origin(), .accessToken = [] { return std::optional<QString>("tok"); }});
    }
};

TEST_F(OpenFileCacheFixture, TwoOpensShareOneFetchAndTheSecondLaterIsLocal)
{
    auto& route = fake.route("GET", "/files/f1/report.pdf").reply(FakeResponse::status(200, "PDFDATA", "application/pdf"));
    // Both tasks are created before either is waited for. They must end at the same path with a
    // single request on the route.
    Task<QString> a = cache->getOrFetch("/files/f1/report.pdf", QString("report.pdf"));
    Task<QString> b = cache->getOrFetch("/files/f1/report.pdf", QString("report.pdf"));
    const QString pa = runTask(std::move(a));
    const QString pb = runTask(std::move(b));
    EXPECT_EQ(pa, pb);
    EXPECT_EQ(route.calls(), 1);
    EXPECT_EQ(QFileInfo(pa).fileName(), "report.pdf");
    // The trailing slash matters: without it a sibling such as "open_files2" would pass as being
    // inside the root.
    EXPECT_TRUE(QFileInfo(pa).absoluteFilePath().startsWith(QDir(tmp.filePath("open_files")).absolutePath() + "/"));
    QFile f(pa);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "PDFDATA");
    EXPECT_TRUE(cache->isCached("/files/f1/report.pdf"));
    // A third open, after the download has finished, must not raise the request count.
    runTask(cache->getOrFetch("/files/f1/report.pdf", QString("report.pdf")));
    EXPECT_EQ(route.calls(), 1);
    // Entries exist only while a download runs, so nothing may remain once all opens are done.
    EXPECT_TRUE(cache->progress().isEmpty());
}

TEST_F(OpenFileCacheFixture, HostileNamesStayInsideTheSlot)
{
    fake.route("GET", "/files/f2/x").reply(FakeResponse::status(200, "x", "text/plain"));
    // The folder part of the suggested name is dropped and the colon becomes an underscore, which
    // turns "../../etc/pass:wd" into "pass_wd".
    const QString path = runTask(cache->getOrFetch("/files/f2/x", QString("../../etc/pass:wd")));
    EXPECT_EQ(QFileInfo(path).fileName(), "pass_wd");
    // The slot is a folder named after the hash of the resolved URL. Comparing the whole parent
    // path catches a name that climbs out of it.
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(tmp.filePath("open_files")).filePath(OpenFileCache::hashFor(cache->resolve("/files/f2/x"))));
    // Without a suggested name the stem is "file" and the extension comes from the URL; a
    // suggested name without an extension borrows it the same way. Long names are cut: 134
    // characters become 120.
    EXPECT_EQ(OpenFileCache::fileNameFor("https://h/files/a/b.pdf", std::nullopt), "file.pdf");
    EXPECT_EQ(OpenFileCache::fileNameFor("https://h/files/a/b.pdf", QString("Report")), "Report.pdf");
    EXPECT_EQ(OpenFileCache::safeName(QString(130, 'a') + ".txt").size(), 120);
}

TEST_F(OpenFileCacheFixture, FailuresLeaveNothingCachedAndAPartFileNeverCounts)
{
    // The replies are used in order: the first open fails with 500, and the later one succeeds.
    fake.route("GET", "/files/f3/a.bin").replies({FakeResponse::status(500), FakeResponse::status(200, "ok", "application/octet-stream")});
    EXPECT_THROW(runTask(cache->getOrFetch("/files/f3/a.bin", QString("a.bin"))), std::exception);
    EXPECT_FALSE(cache->isCached("/files/f3/a.bin"));
    // Plants what an interrupted download would leave beside the final path. The slot folder is
    // created first because QFile cannot do so.
    const QString blob = cache->blobPath("/files/f3/a.bin", QString("a.bin"));
    QDir().mkpath(QFileInfo(blob).absolutePath());
    QFile part(blob + ".part");
    part.open(QIODevice::WriteOnly);
    part.write("half");
    part.close();
    EXPECT_FALSE(cache->isCached("/files/f3/a.bin"));
    // The size tells the sources apart: "ok" is 2 bytes, while the planted "half" would give 4, or
    // 6 if the download were appended to it.
    EXPECT_EQ(QFileInfo(runTask(cache->getOrFetch("/files/f3/a.bin", QString("a.bin")))).size(), 2);
}

TEST_F(OpenFileCacheFixture, ProgressIsPublishedPerQuarterMebibyte)
{
    // The extra 17 bytes keep the size off a multiple of the step, so the last report covers a
    // remainder: 1048593 is four steps of 262144 plus 17.
    const QByteArray big(1024 * 1024 + 17, 'z');
    fake.route("GET", "/files/f4/big.bin").reply(FakeResponse::status(200, big, "application/octet-stream"));
    QList<int64_t> seen;
    const QString resolved = cache->resolve("/files/f4/big.bin");
    QObject::connect(cache.get(), &OpenFileCache::progressChanged, [&](const QString& url) {
        // The signal carries only the URL, so the count is looked up. contains() skips signals
        // sent when the entry is gone, where value() would give a default entry.
        if (url == resolved && cache->progress().contains(url)) seen.append(cache->progress().value(url).received);
    });
    runTask(cache->getOrFetch("/files/f4/big.bin", std::nullopt));
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), big.size());
    // The first gap, from the initial 0, is left out. Reports of the full size are exempt as well,
    // since the last gap may be as small as the remainder.
    for (qsizetype i = 2; i < seen.size(); ++i)
        if (seen[i] != big.size()) EXPECT_GE(seen[i] - seen[i - 1], OpenFileCache::kProgressStep);
}

TEST_F(OpenFileCacheFixture, ASentFileIsSeededAndNeverDownloaded)
{
    // The remote body differs from the local one, so the text read back shows which was used, and
    // the call count confirms that no request was made.
    auto& route = fake.route("GET", "/files/f5/mine.txt").reply(FakeResponse::status(200, "remote", "text/plain"));
    QFile local(tmp.filePath("mine.txt"));
    local.open(QIODevice::WriteOnly);
    local.write("local");
    local.close();
    cache->seedFromLocalFile("/files/f5/mine.txt", QString("mine.txt"), tmp.filePath("mine.txt"));
    EXPECT_TRUE(cache->isCached("/files/f5/mine.txt"));
    QFile f(runTask(cache->getOrFetch("/files/f5/mine.txt", QString("mine.txt"))));
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll(), "local");
    EXPECT_EQ(route.calls(), 0);
}

TEST_F(OpenFileCacheFixture, TheTokenGoesOnlyToTheMediaOrigin)
{
    fake.route("GET", "/files/f6/a.txt").reply(FakeResponse::status(200, "a", "text/plain"));
    runTask(cache->getOrFetch("/files/f6/a.txt", std::nullopt));
    // The relative URL resolves to the media origin, so the request carries the token; the
    // addresses below differ in host, scheme or port and get no headers at all.
    EXPECT_EQ(fake.lastRequest("GET", "/files/f6/a.txt").headers.value("Authorization"), "Bearer tok");
    EXPECT_TRUE(cache->headersFor("http://elsewhere.invalid/files/a").isEmpty());
    EXPECT_TRUE(cache->headersFor("https://127.0.0.1:" + QString::number(fake.port()) + "/x").isEmpty()); // another scheme
    // The same host on another port is another origin.
    EXPECT_TRUE(cache->headersFor("http://127.0.0.1:1/x").isEmpty());
}

} // namespace
