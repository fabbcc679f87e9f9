#pragma once
// The one cache of pictures from the network (avatars, favicons, the start-up prefetch): each
// address is fetched once, its copy kept on disk at most 512 x 512, decoded on a worker at the
// size a view asks for and kept in memory by (address, size).
//
//   QImage face = co_await cache->load({.url = url, .decodePx = 84});
//   if (auto ready = cache->peek(url, 84)) paintNow(*ready);   // no fade-in for warm images
//   std::optional<QByteArray> svg = co_await cache->file(url, headers);

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/http/http_client.h"
#include "platform/state/state.h"
#endif

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

struct ImageLoad {
    QString url;          // absolute http(s) address
    HttpHeaders headers;  // sent with the one request of the address
    int decodePx = 0;     // decoded so the picture covers decodePx x decodePx; 0: the stored copy as is
    // Decoded as a cover thumbnail instead: the short side at decodePx, the long side at most
    // 16 times that, never enlarged.
    bool coverThumbnail = false;
};

// A picture file on this computer, named with what tells a changed file apart: its size and
// modification time (a file listing has both).
struct FileImageLoad {
    QString path;
    qint64 size = 0;
    qint64 modifiedAtMs = 0;
    int decodePx = 0; // decoded so the picture covers decodePx x decodePx
};

class NetworkImageCache : public QObject, public std::enable_shared_from_this<NetworkImageCache> {
    Q_OBJECT
public:
    static constexpr int kDiskMaxPx = 512;
    static constexpr int kMemoryBudgetKb = 64 * 1024;

    explicit NetworkImageCache(QString directory, HttpClientOptions http = {});
    ~NetworkImageCache() override;

    // The decoded picture; null when it cannot be fetched or decoded. Never throws.
    Task<QImage> load(ImageLoad request);
    // A picture already decoded at that size.
    std::optional<QImage> peek(const QString& url, int decodePx, bool coverThumbnail = false) const;
    // A local picture decoded on a worker; kept in memory under its path, size and time, so a
    // changed file is decoded again. Null when it does not decode. Never throws.
    Task<QImage> loadFile(FileImageLoad request);
    std::optional<QImage> peekFile(const FileImageLoad& request) const;
    // Starts a load nobody awaits; `ready` tells when it is in.
    void prefetch(ImageLoad request);
    // The address's bytes as served (vector icons), fetched once and kept on disk; nullopt on
    // failure. Headers count only for the first fetch.
    Task<std::optional<QByteArray>> file(QString url, HttpHeaders headers = {});

    // Network requests this cache has sent.
    int requestsSent() const { return requestsSent_; }

    // Decodes bytes to cover size x size (0: as they are); null when they are no picture.
    static QImage decodeCovering(const QByteArray& bytes, int size);
    static QImage decodeFileCovering(const QString& path, int size);
    // The bytes to keep on disk: unchanged when within 512 x 512, else scaled down to fit
    // (PNG when transparent, JPEG otherwise); empty when they are no picture.
    static QByteArray diskCopy(const QByteArray& bytes);

signals:
    void ready(const QString& url, int decodePx);

private:
    struct Fetch {
        Completer<std::optional<QByteArray>> done;
    };
    Task<std::optional<QByteArray>> stored(QString url, HttpHeaders headers, bool reduce);
    Task<std::optional<QByteArray>> fetchOnce(QString url, HttpHeaders headers, bool reduce);
    QString pathFor(const QString& url, bool reduce) const;
    static QString memoryKey(const QString& url, int decodePx, bool coverThumbnail);
    static QString fileKey(const FileImageLoad& request);
    void keep(const QString& key, const QImage& image);

    QString directory_;
    HttpClient http_;
    QHash<QString, std::shared_ptr<Fetch>> inFlight_;
    QCache<QString, QImage> memory_{kMemoryBudgetKb};
    int requestsSent_ = 0;
};

// The application's cache, under the cache folder; tests override it with a temporary one.
extern const Provider<std::shared_ptr<NetworkImageCache>> networkImageCacheProvider;
