#pragma once
// The opened-file cache: one slot folder per remote file (SHA-1 of its URL) under the temporary
// folder, each URL fetched once (two opens share the download, ".part" while it is written),
// progress reported per 256 KiB, and a file the user sent seeded so it never comes back down.
// The access token goes only to the service's own media origin.
//
//   OpenFileCache cache({.root = tmp + "/open_files", .mediaOrigin = Env::mediaOrigin()});
//   QString path = co_await cache.getOrFetch(url, "report.pdf");   // throws on failure

#ifndef Q_MOC_RUN
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/http/http_client.h"
#include "platform/state/state.h"
#endif

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct OpenFileCacheOptions {
    QString root;         // the cache folder ("open_files" in the temporary folder)
    QString mediaOrigin;  // relative URLs resolve against it; the only origin that gets the token
    std::function<std::optional<QString>()> accessToken; // none: no token is sent
    HttpClientOptions http;
};

struct OpenFetchProgress {
    int64_t received = 0;
    int64_t total = 0;
    bool operator==(const OpenFetchProgress&) const = default;
};

class OpenFileCache : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kProgressStep = 262144;

    explicit OpenFileCache(OpenFileCacheOptions options);
    ~OpenFileCache() override;

    QString resolve(const QString& url) const;
    const QString& root() const { return options_.root; }
    static QString hashFor(const QString& resolvedUrl);
    // "report.pdf", "file.pdf" for a nameless .pdf URL; a name without extension takes the URL's.
    static QString fileNameFor(const QString& resolvedUrl, const std::optional<QString>& fileName);
    static QString safeName(const QString& name);
    QString blobPath(const QString& url, const std::optional<QString>& fileName) const;

    // The local copy, fetched first when missing; throws HttpError or std::runtime_error.
    Task<QString> getOrFetch(QString url, std::optional<QString> fileName);
    bool isCached(const QString& url) const;
    // Copies a file just sent under its remote URL.
    void seedFromLocalFile(const QString& url, const std::optional<QString>& fileName, const QString& localPath);

    // Fetches in progress, by resolved URL.
    const QHash<QString, OpenFetchProgress>& progress() const { return progress_; }
    int requestsSent() const { return requestsSent_; }
    // Headers of a fetch: the bearer token only for the media origin.
    HttpHeaders headersFor(const QString& resolvedUrl) const;

signals:
    void progressChanged(const QString& resolvedUrl);
    void cachedChanged(const QString& resolvedUrl);

private:
    Task<QString> fetch(QString resolved, std::optional<QString> fileName);
    // The slot folder of a resolved URL and the file in it.
    QString slotFor(const QString& resolved) const;
    QString blobFor(const QString& resolved, const std::optional<QString>& fileName) const;
    void report(const QString& resolved, int64_t received, int64_t total);

    OpenFileCacheOptions options_;
    HttpClient http_;
    QHash<QString, std::shared_ptr<Completer<QString>>> inFlight_;
    QHash<QString, OpenFetchProgress> progress_;
    QHash<QString, int64_t> lastReported_;
    int requestsSent_ = 0;
};

// The application's one cache, in the temporary folder; tests override it.
extern const Provider<std::shared_ptr<OpenFileCache>> openFileCacheProvider;
