/*
 * Looks for a picture in memory, then on disk, then on the network, and leaves file access and
 * decoding to a worker. load() peeks, gets bytes from stored(), decodes them and keeps the result;
 * stored() lets simultaneous callers share one fetchOnce(). file() takes the same route with
 * reduce off, which uses separate in-flight keys and disk names. The public coroutines hold
 * shared_from_this() while suspended, so the object must be owned by a shared_ptr.
 */
#include "app/core/image/network_image_cache.h"

#include "app/core/image/cover_thumbnail_image.h"
#include "app/core/image/image_utils.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/worker.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

constexpr int kNetworkImageJpegQuality = 90;
constexpr int64_t kNetworkImageTimeoutMs = 20'000;

HttpClientOptions networkImageHttpOptions(HttpClientOptions o)
{
    // Zero counts as unset and becomes 20 seconds; any other value from the caller stays.
    if (o.connectTimeoutMs == 0) o.connectTimeoutMs = kNetworkImageTimeoutMs;
    if (o.receiveTimeoutMs == 0) o.receiveTimeoutMs = kNetworkImageTimeoutMs;
    return o;
}

std::optional<QByteArray> readNetworkImageFile(const QString& path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    return in.readAll();
}

void writeNetworkImageFile(const QString& path, const QByteArray& bytes)
{
    // QSaveFile replaces the target only on commit, so a reader never meets a half-written
    // picture. A failure is not reported: the caller still has its bytes and only the disk copy is
    // lacking.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return;
    out.write(bytes);
    out.commit();
}

// The shared_ptr parameter lives in the coroutine frame and keeps the cache alive until the load
// ends.
Task<void> networkImagePrefetch(std::shared_ptr<NetworkImageCache> cache, ImageLoad request)
{
    co_await cache->load(std::move(request));
}

} // namespace

NetworkImageCache::NetworkImageCache(QString directory, HttpClientOptions http)
    : directory_(std::move(directory)), http_(networkImageHttpOptions(std::move(http)))
{
    QDir().mkpath(directory_);
}

NetworkImageCache::~NetworkImageCache() = default;

// The prefix separates the two ways of decoding at one size: "84|url" for covering and "t84|url"
// for a thumbnail, whose long side is limited.
QString NetworkImageCache::memoryKey(const QString& url, int decodePx, bool coverThumbnail)
{
    return (coverThumbnail ? QStringLiteral("t") : QString()) + QString::number(decodePx) + QLatin1Char('|') + url;
}

// Hashing turns an address of any length and characters into a fixed-length file name. The prefix
// keeps a reduced copy from being served where the original bytes are wanted.
QString NetworkImageCache::pathFor(const QString& url, bool reduce) const
{
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
    return directory_ + (reduce ? QStringLiteral("/img-") : QStringLiteral("/raw-")) + QString::fromLatin1(digest);
}

namespace {

// Shrinks in up to two passes and never enlarges. The first asks the reader to decode at the
// smaller size, which can save memory; the second catches pictures whose size was not known
// beforehand. At size 100 a 1000 x 500 picture becomes 200 x 100, so both sides cover the square.
// As the target is square, an EXIF quarter turn does not change the scale.
QImage decodeReaderCovering(QImageReader& reader, int size)
{
    reader.setAutoTransform(true);
    const QSize natural = reader.size();
    if (size > 0 && natural.isValid() && !natural.isEmpty()) {
        const QSize covering = natural.scaled(size, size, Qt::KeepAspectRatioByExpanding);
        if (covering.width() < natural.width()) reader.setScaledSize(covering);
    }
    QImage image = reader.read();
    if (image.isNull() || size <= 0) return image;
    const QSize covering = image.size().scaled(size, size, Qt::KeepAspectRatioByExpanding);
    if (covering.width() < image.width())
        image = image.scaled(covering, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

QImage NetworkImageCache::decodeCovering(const QByteArray& bytes, int size)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    return decodeReaderCovering(reader, size);
}

QImage NetworkImageCache::decodeFileCovering(const QString& path, int size)
{
    QImageReader reader(path);
    return decodeReaderCovering(reader, size);
}

QByteArray NetworkImageCache::diskCopy(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    const QSize natural = reader.size();
    if (!natural.isValid() || !reader.canRead()) return {};
    // Small pictures keep their original bytes, so they are not compressed a second time; only the
    // header has been examined here.
    if (natural.width() <= kDiskMaxPx && natural.height() <= kDiskMaxPx) return bytes;
    QImage image = reader.read();
    if (image.isNull()) return {};
    // The whole picture fits inside the limit: 2000 x 1000 becomes 512 x 256.
    image = image.scaled(kDiskMaxPx, kDiskMaxPx, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray out;
    QBuffer sink(&out);
    sink.open(QIODevice::WriteOnly);
    // JPEG has no alpha channel, so any transparency left after scaling selects PNG. An alpha
    // channel that is fully opaque still goes to JPEG.
    const bool alpha = imageHasTransparency(image);
    QImageWriter writer(&sink, alpha ? "png" : "jpeg");
    if (!alpha) writer.setQuality(kNetworkImageJpegQuality);
    if (!writer.write(alpha ? image : image.convertToFormat(QImage::Format_RGB32))) return {};
    return out;
}

std::optional<QImage> NetworkImageCache::peek(const QString& url, int decodePx, bool coverThumbnail) const
{
    if (const QImage* hit = memory_.object(memoryKey(url, decodePx, coverThumbnail))) return *hit;
    return std::nullopt;
}

Task<QImage> NetworkImageCache::load(ImageLoad request)
{
    // Keeps the cache alive across the awaits below, even if the caller drops its last reference.
    auto self = shared_from_this();
    if (request.url.isEmpty()) co_return QImage();
    const bool thumbnail = request.coverThumbnail;
    if (std::optional<QImage> hit = peek(request.url, request.decodePx, thumbnail)) co_return *hit;
    // Named before awaiting: GCC 12 may destroy a temporary of a co_await operand twice.
    Task<std::optional<QByteArray>> storing = stored(request.url, request.headers, true);
    std::optional<QByteArray> bytes = co_await std::move(storing);
    if (!bytes) co_return QImage();
    const int px = request.decodePx;
    // The lambda owns the bytes and copies the rest, so the worker shares no state with this
    // object. The ratio of 1.0 makes px the physical short side; when px is below 1 there is no
    // thumbnail and the bytes are decoded by decodeCovering instead.
    auto decode = [b = std::move(*bytes), px, thumbnail] {
        if (thumbnail)
            if (const std::optional<CoverThumbnailImage> cover = CoverThumbnailImage::of(QString(), 1.0, px)) return cover->loadImage(b);
        return decodeCovering(b, px);
    };
    Task<QImage> decoding = runOnWorker(std::move(decode));
    QImage image = co_await std::move(decoding);
    if (image.isNull()) co_return image;
    // Kept before the signal goes out, so a receiver that peeks at once finds the picture. Memory
    // hits and failed loads emit nothing.
    keep(memoryKey(request.url, px, thumbnail), image);
    emit ready(request.url, px);
    co_return image;
}

void NetworkImageCache::keep(const QString& key, const QImage& image)
{
    // The cost is in KiB, matching the budget, and at least 1 so that tiny pictures count too: 84
    // x 84 at 4 bytes a pixel costs 27. QCache takes ownership, and drops a picture that exceeds
    // the whole budget at once.
    memory_.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
}

QString NetworkImageCache::fileKey(const FileImageLoad& request)
{
    // The path is appended after the arg() calls, so a percent sign in it is not taken for a
    // placeholder. Example: "f84|1200|5000|/a.png".
    return QStringLiteral("f%1|%2|%3|").arg(request.decodePx).arg(request.size).arg(request.modifiedAtMs) + request.path;
}

std::optional<QImage> NetworkImageCache::peekFile(const FileImageLoad& request) const
{
    if (const QImage* hit = memory_.object(fileKey(request))) return *hit;
    return std::nullopt;
}

// Concurrent misses are not merged as in load(): each decodes for itself and the later one
// replaces the entry. Nothing is emitted, and a failed decode is not remembered.
Task<QImage> NetworkImageCache::loadFile(FileImageLoad request)
{
    auto self = shared_from_this();
    if (request.path.isEmpty()) co_return QImage();
    if (std::optional<QImage> hit = peekFile(request)) co_return *hit;
    auto decode = [path = request.path, px = request.decodePx] { return decodeFileCovering(path, px); };
    // Named before awaiting: GCC 12 may destroy a temporary of a co_await operand twice.
    Task<QImage> decoding = runOnWorker(std::move(decode));
    QImage image = co_await std::move(decoding);
    if (!image.isNull()) keep(fileKey(request), image);
    co_return image;
}

void NetworkImageCache::prefetch(ImageLoad request)
{
    fireAndForget("networkImageCache.prefetch", networkImagePrefetch(shared_from_this(), std::move(request)));
}

Task<std::optional<QByteArray>> NetworkImageCache::file(QString url, HttpHeaders headers)
{
    auto self = shared_from_this();
    if (url.isEmpty()) co_return std::nullopt;
    Task<std::optional<QByteArray>> storing = stored(std::move(url), std::move(headers), false);
    co_return co_await std::move(storing);
}

Task<std::optional<QByteArray>> NetworkImageCache::stored(QString url, HttpHeaders headers, bool reduce)
{
    const QString key = (reduce ? QStringLiteral("img|") : QStringLiteral("raw|")) + url;
    // A caller who joins a running fetch gets its result, and the headers given here are not used.
    if (auto running = inFlight_.value(key)) co_return co_await running->done.future();
    auto fetch = std::make_shared<Fetch>();
    // Registered before the first await, so a second caller arriving during the suspension joins
    // instead of fetching again.
    inFlight_.insert(key, fetch);
    Task<std::optional<QByteArray>> fetching = fetchOnce(url, std::move(headers), reduce);
    std::optional<QByteArray> bytes = co_await std::move(fetching);
    // Removed before the waiters are completed, so a request made from then on starts afresh
    // instead of joining a finished fetch.
    inFlight_.remove(key);
    fetch->done.complete(bytes);
    co_return bytes;
}

Task<std::optional<QByteArray>> NetworkImageCache::fetchOnce(QString url, HttpHeaders headers, bool reduce)
{
    const QString path = pathFor(url, reduce);
    auto readDisk = [path] { return readNetworkImageFile(path); };
    // Named before awaiting: GCC 12 may destroy a temporary of a co_await operand twice.
    Task<std::optional<QByteArray>> reading = runOnWorker(std::move(readDisk));
    std::optional<QByteArray> onDisk = co_await std::move(reading);
    // A disk copy is returned without any check of its age, so the address is not asked again
    // while the file exists.
    if (onDisk) co_return onDisk;
    HttpRequestOptions request = HttpRequestOptions::get(url);
    request.headers = std::move(headers);
    ++requestsSent_;
    std::optional<QByteArray> body;
    try {
        HttpClientResponse response = co_await http_.send(std::move(request));
        body = std::move(response.body);
    } catch (const std::exception&) {
        // Nothing is written on failure, so a later call tries the network again.
        co_return std::nullopt;
    }
    QByteArray keep = *body;
    if (reduce) {
        auto reduceCopy = [b = *body] { return diskCopy(b); };
        Task<QByteArray> reducing = runOnWorker(std::move(reduceCopy));
        keep = co_await std::move(reducing);
    }
    // Empty means an empty body or, when reducing, bytes that are no picture; neither reaches the
    // disk.
    if (keep.isEmpty()) co_return std::nullopt;
    auto writeDisk = [path, keep] { writeNetworkImageFile(path, keep); };
    Task<void> writing = runOnWorker(std::move(writeDisk));
    // Awaited before returning, so once stored() drops its in-flight entry the next caller can
    // already find the file.
    co_await std::move(writing);
    co_return keep;
}

const Provider<std::shared_ptr<NetworkImageCache>> networkImageCacheProvider{
    "networkImageCache", [](Ref&) {
        return std::make_shared<NetworkImageCache>(
            QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/network_images"));
    }};
