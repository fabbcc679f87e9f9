/*
 * Drives a network image cache against a fake HTTP service and a temporary folder, checking what
 * is fetched, what is kept on disk and what size comes back. The fixture owns both the service and
 * the folder, so caches made within one test work over the same files. Requests recorded by the
 * service show whether a load reached the network or was answered from a copy. Pictures are
 * encoded in memory, and each load yields a task that is run to its result before being checked.
 */
#include "app/core/image/network_image_cache.h"

#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

QByteArray encodedImage(int w, int h, const char* format, QColor color = Qt::red)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Asks the reader for the size alone, so the pixels need not be decoded. The reader opens the
// unopened buffer for reading by itself.
QSize encodedSize(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    return QImageReader(&buffer).size();
}

class NetworkImageCacheTest : public ::testing::Test {
protected:
    void serve(const QString& path, QByteArray bytes, QByteArray mime = "image/png")
    {
        fake_.route("GET", path).reply(FakeResponse::status(200, std::move(bytes), std::move(mime)));
    }
    std::shared_ptr<NetworkImageCache> makeCache() { return std::make_shared<NetworkImageCache>(dir_.path()); }
    size_t hits(const QString& path) const { return fake_.requests("GET", path).size(); }

    FakeChatService fake_;
    TempDir dir_;
};

TEST_F(NetworkImageCacheTest, EachAddressIsFetchedOnceAcrossSizesConcurrentLoadsAndNewCaches)
{
    serve("/files/a.png", encodedImage(300, 200, "png"));
    const QString url = fake_.origin() + "/files/a.png";
    auto cache = makeCache();

    // Two loads at once share one request.
    Task<QImage> first = cache->load({.url = url, .decodePx = 84});
    // Both tasks exist before either result is waited for. Running the first to its end here would
    // test a cache hit instead of a shared request.
    Task<QImage> second = cache->load({.url = url, .decodePx = 84});
    EXPECT_FALSE(runTask(std::move(first)).isNull());
    EXPECT_FALSE(runTask(std::move(second)).isNull());
    EXPECT_FALSE(runTask(cache->load({.url = url, .decodePx = 192})).isNull());
    EXPECT_TRUE(cache->peek(url, 84).has_value());
    // The lookup goes by address and size together: 84 and 192 were loaded, 56 was not, so nothing
    // is found although larger versions exist.
    EXPECT_FALSE(cache->peek(url, 56).has_value());

    // A new cache over the same folder reads the disk copy.
    auto later = makeCache();
    EXPECT_FALSE(runTask(later->load({.url = url, .decodePx = 56})).isNull());
    EXPECT_EQ(hits("/files/a.png"), 1u);
    EXPECT_EQ(cache->requestsSent() + later->requestsSent(), 1);
}

TEST_F(NetworkImageCacheTest, SendsTheRequestHeadersAndDecodesToCoverTheAskedSize)
{
    serve("/files/wide.png", encodedImage(400, 200, "png"));
    HttpHeaders headers;
    headers.add("Cookie", "token=t1");
    const QImage image = runTask(makeCache()->load({.url = fake_.origin() + "/files/wide.png", .headers = headers, .decodePx = 96}));
    // The shorter side is brought to the asked size and the shape is kept: 200 becomes 96, a
    // factor of 0.48, so 400 becomes 192.
    EXPECT_EQ(image.size(), QSize(192, 96));
    EXPECT_EQ(fake_.lastRequest("GET", "/files/wide.png").headers.value("Cookie"), "token=t1");
}

TEST_F(NetworkImageCacheTest, DiskCopiesAreAtMost512Square)
{
    // The longer side is limited to 512: 1024 by 2048 is divided by four to 256 by 512, and 2000
    // by 1000 becomes 512 by 256. A picture already within the limit is not encoded again.
    struct Case {
        QSize size;
        const char* format;
        QSize kept;
    } cases[] = {
        {{400, 300}, "png", {400, 300}},
        {{1024, 2048}, "jpeg", {256, 512}},
        {{2000, 1000}, "png", {512, 256}},
    };
    for (const Case& c : cases) {
        const QByteArray original = encodedImage(c.size.width(), c.size.height(), c.format);
        const QByteArray kept = NetworkImageCache::diskCopy(original);
        EXPECT_EQ(encodedSize(kept), c.kept) << c.size.width();
        if (c.kept == c.size) EXPECT_EQ(kept, original); // small pictures stay byte for byte
    }
    EXPECT_TRUE(NetworkImageCache::diskCopy("not a picture").isEmpty());
}

TEST_F(NetworkImageCacheTest, FailuresGiveANullImageAndAreTriedAgainLater)
{
    // The replies are given in order, so the second load can succeed only if the 404 was not
    // remembered as the answer for this address.
    fake_.route("GET", "/files/later.png").replies({FakeResponse::status(404), FakeResponse::status(200, encodedImage(8, 8, "png"), "image/png")});
    serve("/files/text.png", "hello", "text/plain");
    auto cache = makeCache();
    const QString url = fake_.origin() + "/files/later.png";
    EXPECT_TRUE(runTask(cache->load({.url = url, .decodePx = 56})).isNull());
    EXPECT_FALSE(runTask(cache->load({.url = url, .decodePx = 56})).isNull());
    // Status 200 is not enough: a body that cannot be decoded gives a null image too, as does an
    // empty address.
    EXPECT_TRUE(runTask(cache->load({.url = fake_.origin() + "/files/text.png"})).isNull());
    EXPECT_TRUE(runTask(cache->load({.url = ""})).isNull());
}

TEST_F(NetworkImageCacheTest, FilesAreKeptAsServedAndFetchedOnceWhateverTheHeaders)
{
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
    serve("/icon.svg", svg, "image/svg+xml");
    auto cache = makeCache();
    const QString url = fake_.origin() + "/icon.svg";
    EXPECT_EQ(runTask(cache->file(url)), svg);
    HttpHeaders other;
    other.add("Cookie", "changed=1");
    // Different headers do not cause a second request, so the stored file is found by address
    // alone.
    EXPECT_EQ(runTask(cache->file(url, other)), svg);
    EXPECT_EQ(hits("/icon.svg"), 1u);
}

} // namespace
