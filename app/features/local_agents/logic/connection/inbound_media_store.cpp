#include "app/features/local_agents/logic/connection/inbound_media_store.h"

#include "app/core/network/env.h"
#include "platform/http/url_fetch_guard.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace {

constexpr Logger kInboxLog("local_agents.inbox");

QString lastUrlSegment(const QString& url)
{
    const QUrl parsed(url);
    if (!parsed.isValid())
        return {};
    const QStringList segments = parsed.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return segments.isEmpty() ? QString() : segments.last();
}

// Replaces one character by one, so the length stays the same; control characters below 0x20 are
// covered too.
QString replaceReserved(QString text)
{
    for (QChar& c : text) {
        if (QStringLiteral("\\/:*?\"<>|").contains(c) || c.unicode() < 0x20)
            c = QLatin1Char('_');
    }
    return text;
}

} // namespace

InboundMediaStore::InboundMediaStore(QString inboxRoot, QString fileOrigin, int64_t maxBytes, OutsideReach outside)
    : inboxRoot_(std::move(inboxRoot)), fileOrigin_(Env::stripTrailingSlash(fileOrigin)), maxBytes_(maxBytes),
      outside_(std::move(outside)), http_(std::make_unique<HttpClient>()),
      direct_(std::make_unique<HttpClient>(HttpClientOptions{.proxy = QNetworkProxy(QNetworkProxy::NoProxy)}))
{
}

InboundMediaStore::~InboundMediaStore() = default;

// Creates the folder when needed and throws when that fails, which land() turns into an empty
// result. The user id is cleaned so that it stays a single folder name.
QString InboundMediaStore::inboxFor(const QString& userId) const
{
    const QString folder = QDir(inboxRoot_).filePath(replaceReserved(userId));
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the inbox " + folder.toStdString());
    return folder;
}

// For the name "report.pdf", the link "/f/ab12.pdf" and position 0, the segment "ab12.pdf" gives
// the prefix "ab12" and the result "ab12-report.pdf".
QString InboundMediaStore::safeName(const QString& name, int position, const QString& url)
{
    const QString segment = lastUrlSegment(url);
    QString base = name.trimmed();
    if (base.isEmpty())
        base = segment.isEmpty() ? QStringLiteral("attachment") : segment;
    base = replaceReserved(base);
    // The right end is kept, so the file extension survives the cut.
    if (base.size() > 60)
        base = base.right(60);
    // The prefix comes from the link too, so it is cleaned the same way: a decoded "/" or "\"
    // must not shape the path.
    QString prefix = replaceReserved(segment.section(QLatin1Char('.'), 0, 0));
    if (prefix.size() > 40)
        prefix = prefix.left(40);
    // A link without a path, or a last segment that begins with a dot, leaves no prefix; the
    // position in the batch takes its place.
    if (prefix.isEmpty() || prefix == QLatin1String("..") || prefix == QLatin1String("."))
        prefix = QString::number(position);
    QString result = prefix + QLatin1Char('-') + base;
    if (result.startsWith(QLatin1Char('.')))
        result[0] = QLatin1Char('_');
    return result;
}

// QDir::Time sorts newest first, so everything from index 40 on is the oldest: with 43 files,
// indexes 40 to 42 go. Hidden files count as well.
void InboundMediaStore::prune(const QString& folder)
{
    QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Time);
    for (qsizetype i = kKeepFiles; i < files.size(); ++i)
        QFile::remove(files[i].absoluteFilePath());
}

// The parameters are taken by value because the coroutine still needs them after it has been
// suspended.
Task<QList<LandedMedia>> InboundMediaStore::land(QList<InboundMedia> media, QString userId)
{
    QList<LandedMedia> landed;
    if (media.isEmpty())
        co_return landed;
    QString inbox;
    try {
        inbox = inboxFor(userId);
    } catch (const std::exception& e) {
        kInboxLog.w("no inbox, so no attachment lands", e);
        co_return landed;
    }
    QSet<QString> used;
    for (int i = 0; i < media.size(); ++i) {
        const InboundMedia& m = media[i];
        if (m.url.isEmpty())
            continue;
        const bool outside = m.url.startsWith(QLatin1String("http://")) || m.url.startsWith(QLatin1String("https://"));
        std::optional<HttpRequestOptions> request;
        if (outside) {
            Task<std::optional<HttpRequestOptions>> checking = outsideRequest(m.url);
            request = co_await checking;
            if (!request) {
                kInboxLog.w("an attachment link to a private or local address was not fetched");
                continue;
            }
        } else {
            request = HttpRequestOptions::get(fileOrigin_ + m.url);
        }
        QString name = safeName(m.name, i, m.url);
        // Two attachments of one message with the same name keep both files.
        for (int n = 2; used.contains(name); ++n)
            name = QStringLiteral("%1-%2").arg(n).arg(safeName(m.name, i, m.url));
        used.insert(name);
        const QString target = QDir(inbox).filePath(name);
        // A last check that the finished path lies directly in the inbox; a name that led
        // elsewhere is skipped before anything is fetched.
        if (QFileInfo(target).absolutePath() != QFileInfo(inbox).absoluteFilePath())
            continue;
        bool ok = false;
        try {
            Task<bool> downloading = download(std::move(*request), target, outside);
            ok = co_await downloading;
        } catch (const std::exception& e) {
            kInboxLog.w("an attachment did not land", e);
        }
        if (ok)
            landed << LandedMedia{m, QFileInfo(target).absoluteFilePath()};
    }
    // Runs after the downloads, so the new files are counted among the newest.
    prune(inbox);
    co_return landed;
}

Task<std::optional<HttpRequestOptions>> InboundMediaStore::outsideRequest(QString url)
{
    // StrictMode makes QUrl refuse a malformed link instead of repairing it into something else.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!isFetchableUrl(parsed)) co_return std::nullopt;
    // The name is judged by what it resolves to, and the connection goes to that address: a
    // lookup that answers otherwise a moment later cannot lead it into the local network.
    const CheckedFetchTarget target = co_await checkFetchTarget(parsed, outside_.resolver, outside_.addressPolicy);
    if (target.block != HostBlock::none || target.address.isNull()) co_return std::nullopt;
    co_return pinnedFetchRequest(parsed, target.address);
}

Task<bool> InboundMediaStore::download(HttpRequestOptions request, QString target, bool outside)
{
    request.receiveTimeoutMs = kReceiveTimeoutMs;
    // A redirect could lead an outside link back to this computer or its network.
    request.followRedirects = !outside;
    HttpClient& client = outside ? *direct_ : *http_;
    std::unique_ptr<HttpResponseStream> stream = co_await client.openStream(request);
    // A redirect status fails here too, which is how an outside link that redirects ends. The
    // target is opened only after this check, so a refused response leaves an existing file
    // untouched.
    if (stream->status() < 200 || stream->status() > 299) {
        stream->cancel();
        co_return false;
    }
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        co_return false;
    int64_t total = 0;
    for (;;) {
        std::optional<QByteArray> chunk = co_await stream->next();
        if (!chunk)
            break;
        // Counted before the write, so the file never grows past the limit; a body of exactly
        // maxBytes_ still fits.
        total += chunk->size();
        if (total > maxBytes_) {
            stream->cancel();
            file.close();
            file.remove();
            co_return false;
        }
        // A short write, as on a full disk, removes the partial file so that it does not stay in
        // the inbox.
        if (file.write(*chunk) != chunk->size()) {
            file.close();
            file.remove();
            co_return false;
        }
    }
    file.close();
    co_return stream->status() == 200;
}
