/*
 * Turns a remote file URL into a local path, downloading on the first open and answering from disk
 * afterwards. Every lookup first resolves the URL, and the resolved form keys both the slot folder
 * and the three hashes that track running downloads. getOrFetch() joins or starts a download,
 * fetch() does the disk and network work, and report() thins out the progress signals. Data goes
 * into a ".part" file that is renamed once complete, so isCached() can tell finished files from
 * unfinished ones.
 */
#include "app/core/files/open_file_cache.h"

#include "app/core/network/env.h"
#include "platform/async/fire_and_forget.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <stdexcept>

const Provider<std::shared_ptr<OpenFileCache>> openFileCacheProvider{"openFileCache", [](Ref&) {
    // accessToken stays unset here, so headersFor() gives this instance's requests no
    // Authorization header.
    return std::make_shared<OpenFileCache>(OpenFileCacheOptions{.root = QDir(QDir::tempPath()).filePath(QStringLiteral("open_files")),
                                                                .mediaOrigin = Env::mediaOrigin()});
}};

OpenFileCache::OpenFileCache(OpenFileCacheOptions options) : options_(std::move(options)), http_(options_.http) {}

OpenFileCache::~OpenFileCache() = default;

QString OpenFileCache::resolve(const QString& url) const { return Env::resolveFileUrlFor(options_.mediaOrigin, url); }

// Hashing gives a folder name of 40 hex digits whatever the URL's length or characters. Callers
// pass the resolved URL, so a relative and an absolute spelling of one file share a slot.
QString OpenFileCache::hashFor(const QString& resolvedUrl)
{
    return QString::fromLatin1(QCryptographicHash::hash(resolvedUrl.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString OpenFileCache::safeName(const QString& name)
{
    QString base = name.trimmed();
    // lastIndexOf gives -1 when there is no separator, so the + 1 then keeps the whole name.
    // "a/b:c.txt" becomes "b:c.txt" here and "b_c.txt" after the loop.
    base = base.mid(std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\'))) + 1);
    for (QChar& c : base)
        if (c.unicode() < 0x20 || QStringLiteral("\\/:*?<>|\"").contains(c)) c = QLatin1Char('_');
    if (base.size() <= 120) return base;
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // Shortening keeps the extension: 200 characters ending in ".pdf" become the first 116 plus
    // ".pdf", 120 in all. A tail of 120 or more characters from the last dot is not kept as an
    // extension.
    const QString ext = dot > 0 && base.size() - dot < 120 ? base.mid(dot) : QString();
    return base.left(120 - ext.size()) + ext;
}

QString OpenFileCache::fileNameFor(const QString& resolvedUrl, const std::optional<QString>& fileName)
{
    // path() leaves out the query, so "photo.jpg?v=1.2" yields ".jpg" and not ".2".
    const QString last = QUrl(resolvedUrl).path().section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : safeName(last.mid(dot));
    if (fileName && !fileName->trimmed().isEmpty()) {
        const QString name = safeName(*fileName);
        // "." and ".." would name the slot folder or its parent instead of a file in it. The name
        // can also be empty here, as for "dir/"; such cases fall through to "file" plus the URL's
        // extension.
        if (!name.isEmpty() && name != u"." && name != u"..") {
            // A dot at position 0 does not count as an extension, so ".notes" still takes the
            // URL's.
            const bool ownExt = name.lastIndexOf(QLatin1Char('.')) > 0;
            return ownExt || ext.isEmpty() ? name : name + ext;
        }
    }
    return QStringLiteral("file") + ext;
}

QString OpenFileCache::slotFor(const QString& resolved) const { return QDir(options_.root).filePath(hashFor(resolved)); }

QString OpenFileCache::blobFor(const QString& resolved, const std::optional<QString>& fileName) const
{
    return QDir(slotFor(resolved)).filePath(fileNameFor(resolved, fileName));
}

QString OpenFileCache::blobPath(const QString& url, const std::optional<QString>& fileName) const
{
    return blobFor(resolve(url), fileName);
}

HttpHeaders OpenFileCache::headersFor(const QString& resolvedUrl) const
{
    HttpHeaders headers;
    if (!options_.accessToken) return headers;
    // The origin is compared before accessToken() is called, so a foreign URL never causes the
    // token to be read.
    if (!isSameOrigin(QUrl(resolvedUrl), QUrl(options_.mediaOrigin))) return headers;
    if (const std::optional<QString> token = options_.accessToken(); token && !token->isEmpty())
        headers.set("Authorization", "Bearer " + token->toUtf8());
    return headers;
}

// The parameters are taken by value because the coroutine outlives the caller's temporaries once
// it suspends.
Task<QString> OpenFileCache::getOrFetch(QString url, std::optional<QString> fileName)
{
    const QString resolved = resolve(url);
    if (resolved.isEmpty()) throw std::runtime_error("no file address");
    if (const auto it = inFlight_.constFind(resolved); it != inFlight_.constEnd()) {
        // The copied pointer keeps the completer alive after the first caller removes it from
        // inFlight_. Joining goes by URL alone, so this caller receives the path built from the
        // first caller's fileName.
        const std::shared_ptr<Completer<QString>> shared = *it;
        co_return co_await shared->future();
    }
    auto done = std::make_shared<Completer<QString>>();
    // Registered before the first co_await, so that a second open arriving during the download
    // finds it.
    inFlight_.insert(resolved, done);
    progress_.insert(resolved, {0, 0});
    emit progressChanged(resolved);
    try {
        const QString path = co_await fetch(resolved, fileName);
        done->complete(path);
    } catch (...) {
        // The error is stored instead of leaving the coroutine here, so the cleanup below still
        // runs and each waiter gets the same exception.
        done->completeError(std::current_exception());
    }
    inFlight_.remove(resolved);
    progress_.remove(resolved);
    lastReported_.remove(resolved);
    emit progressChanged(resolved);
    // Emitted after a failure too, so a listener has to ask isCached() for the actual state.
    emit cachedChanged(resolved);
    co_return co_await done->future();
}

Task<QString> OpenFileCache::fetch(QString resolved, std::optional<QString> fileName)
{
    const QString slot = slotFor(resolved);
    const QString blob = blobFor(resolved, fileName);
    // A hit needs this exact file name, whereas isCached() accepts any finished file in the slot.
    if (QFileInfo(blob).isFile()) co_return blob;
    if (!QDir().mkpath(slot)) throw std::runtime_error("cannot create the cache folder");
    HttpRequestOptions request = HttpRequestOptions::get(resolved);
    request.headers = headersFor(resolved);
    ++requestsSent_;
    std::unique_ptr<HttpResponseStream> stream = co_await http_.openStream(request);
    if (stream->status() < 200 || stream->status() > 299) {
        stream->cancel();
        throw std::runtime_error("the file answered " + std::to_string(stream->status()));
    }
    // A missing or malformed header reads as 0, which means the total is unknown and turns off the
    // length check below.
    const int64_t total = stream->headers().value("Content-Length").toLongLong();
    const QString part = blob + QStringLiteral(".part");
    QFile out(part);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write the cache file");
    int64_t received = 0;
    while (std::optional<QByteArray> chunk = co_await stream->next()) {
        if (out.write(*chunk) != chunk->size()) throw std::runtime_error("cannot write the cache file");
        received += chunk->size();
        report(resolved, received, total);
    }
    // Closing flushes buffered data before the file gets its final name.
    out.close();
    if (total > 0 && received != total) throw std::runtime_error("the file arrived cut short");
    // QFile::rename does not overwrite, so an existing blob has to go first.
    QFile::remove(blob);
    if (!QFile::rename(part, blob)) throw std::runtime_error("cannot keep the cache file");
    co_return blob;
}

void OpenFileCache::report(const QString& resolved, int64_t received, int64_t total)
{
    const auto last = lastReported_.constFind(resolved);
    // The first chunk is reported, then each step of at least kProgressStep, and the end when the
    // total is known. With 1,000,000 bytes in chunks of 100,000, signals go out at 100,000,
    // 400,000, 700,000 and 1,000,000.
    if ((total <= 0 || received < total) && last != lastReported_.constEnd() && received - *last < kProgressStep) return;
    lastReported_.insert(resolved, received);
    progress_.insert(resolved, {received, total});
    emit progressChanged(resolved);
}

bool OpenFileCache::isCached(const QString& url) const
{
    const QString resolved = resolve(url);
    if (resolved.isEmpty()) return false;
    const QDir slot(slotFor(resolved));
    for (const QFileInfo& entry : slot.entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
        if (!entry.fileName().endsWith(QStringLiteral(".part"))) return true;
    return false;
}

void OpenFileCache::seedFromLocalFile(const QString& url, const std::optional<QString>& fileName, const QString& localPath)
{
    const QString resolved = resolve(url);
    // Does nothing when the slot already holds a finished file, which is why the rename below
    // needs no prior remove.
    if (resolved.isEmpty() || isCached(url) || !QFileInfo(localPath).isFile()) return;
    const QString blob = blobFor(resolved, fileName);
    if (!QDir().mkpath(QFileInfo(blob).absolutePath())) return;
    const QString part = blob + QStringLiteral(".part");
    // QFile::copy refuses an existing target, so a leftover ".part" would block the seeding.
    QFile::remove(part);
    if (!QFile::copy(localPath, part) || !QFile::rename(part, blob)) return;
    emit cachedChanged(resolved);
}
