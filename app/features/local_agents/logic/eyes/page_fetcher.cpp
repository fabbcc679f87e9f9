/*
 * Downloads a page hop by hop. Each turn of the loop in fetch checks the current address, connects
 * to the address the check returned, and then follows a redirect, reports an outcome or reads the
 * body. The helpers above it read the content type header and put transport errors into words. The
 * only state carried from hop to hop is the current address and the redirect count, so a redirect
 * target passes the same checks as the first address.
 */
#include "app/features/local_agents/logic/eyes/page_fetcher.h"

#include "platform/http/http_client.h"

#include <QNetworkProxy>
#include <QStringDecoder>

namespace {

constexpr const char* kPageFetcherUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 "
    "Safari/537.36 Edg/122.0.0.0";

// "Text/HTML; charset=utf-8" becomes "text/html". A missing header gives a type that fetch doesn't
// accept, so such a page ends as an unsupported type.
QString pageFetcherMime(const QByteArray& contentType)
{
    if (contentType.trimmed().isEmpty()) return QStringLiteral("application/octet-stream");
    return QString::fromLatin1(contentType.split(';').first()).trimmed().toLower();
}

// Starts at the second part because the first is the media type. The quotes are removed, so
// charset="UTF-8" gives utf-8; without a charset the result is empty and decodeBody tries UTF-8.
QString pageFetcherCharset(const QString& contentType)
{
    const QStringList parts = contentType.split(QLatin1Char(';'));
    for (int i = 1; i < parts.size(); ++i) {
        const QString part = parts[i].trimmed();
        if (part.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
            QString value = part.mid(8).trimmed().toLower();
            if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

// Nullopt means the error isn't an ordinary network failure, and fetch then rethrows it instead of
// returning an outcome.
std::optional<FetchFailed> pageFetcherTransportFailure(const HttpError& error)
{
    switch (error.kind()) {
    case HttpErrorKind::connectTimeout:
    case HttpErrorKind::receiveTimeout:
    case HttpErrorKind::sendTimeout:
        return FetchFailed{QStringLiteral("it did not respond in time"), std::nullopt};
    case HttpErrorKind::connectionError:
        return FetchFailed{QStringLiteral("could not connect (") +
                               (error.message().isEmpty() ? QStringLiteral("network error") : error.message()) +
                               QStringLiteral(")"),
                           std::nullopt};
    default:
        if (error.isSocketError())
            return FetchFailed{QStringLiteral("could not connect (") + error.message() + QStringLiteral(")"),
                               std::nullopt};
        return std::nullopt;
    }
}

} // namespace

HttpPageFetcher::HttpPageFetcher() : settings_(Settings()) {}

HttpPageFetcher::HttpPageFetcher(Settings settings) : settings_(std::move(settings)) {}

QString HttpPageFetcher::decodeBody(const QByteArray& bytes, const QString& contentType)
{
    const QString charset = pageFetcherCharset(contentType);
    if (charset == QLatin1String("iso-8859-1") || charset == QLatin1String("latin1")) return QString::fromLatin1(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    // Latin-1 gives a character for any byte, so this fallback can't fail, though text in another
    // charset comes out as the wrong letters.
    if (utf8.hasError()) return QString::fromLatin1(bytes);
    return text;
}

Task<FetchOutcome> HttpPageFetcher::fetch(QString address) const
{
    QUrl current(address.trimmed(), QUrl::StrictMode);
    // An address without a scheme parses as a relative URL and is refused here; none is added for
    // it.
    if (!current.isValid() || current.isRelative()) co_return FetchFailed{QStringLiteral("not a valid URL"), std::nullopt};

    HttpClientOptions options;
    options.connectTimeoutMs = settings_.timeLimitMs;
    options.receiveTimeoutMs = settings_.timeLimitMs;
    options.sslConfiguration = settings_.sslConfiguration;
    // The connection goes to the checked address itself, never through a proxy that resolves anew.
    options.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    HttpClient client(options);

    for (int redirects = 0;; ++redirects) {
        // With the default of 5, five redirects are followed in up to six requests, and a sixth
        // redirect ends the fetch.
        if (redirects > settings_.maxRedirects)
            co_return FetchFailed{QStringLiteral("there were too many redirects"), std::nullopt};
        const CheckedFetchTarget target = co_await checkFetchTarget(current, settings_.resolver, settings_.addressPolicy);
        if (target.block != HostBlock::none) co_return FetchBlocked{target.block};
        // Tested after the block, because a null address only means that the name wasn't found
        // once the target is known not to be blocked.
        if (target.address.isNull())
            co_return FetchFailed{QStringLiteral("could not connect (host not found)"), std::nullopt};

        // Uses the address that was just checked, so a second lookup of the name can't lead the
        // connection elsewhere.
        HttpRequestOptions request = pinnedFetchRequest(current, target.address);
        // Redirects and error statuses are judged below from the stream, so they mustn't arrive as
        // exceptions.
        request.acceptAnyStatus = true;
        request.headers.set("accept", "text/html,application/xhtml+xml,text/plain");
        request.headers.set("user-agent", kPageFetcherUserAgent);

        std::unique_ptr<HttpResponseStream> stream;
        std::optional<FetchFailed> failed;
        try {
            stream = co_await client.openStream(std::move(request));
        } catch (const HttpError& error) {
            failed = pageFetcherTransportFailure(error);
            if (!failed) throw;
        }
        if (failed) co_return *failed;

        const int status = stream->status();
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            const QList<QByteArray> locations = stream->headers().values("location");
            stream->cancel();
            if (locations.size() > 1)
                co_return FetchFailed{QStringLiteral("the site sent more than one redirect target"), std::nullopt};
            if (locations.isEmpty() || locations.first().trimmed().isEmpty())
                co_return FetchFailed{QStringLiteral("redirect without a target"), std::nullopt};
            // A relative target is resolved against the current hop, not the first address. The
            // next turn checks the result before connecting to it.
            current = current.resolved(QUrl::fromEncoded(locations.first().trimmed()));
            continue;
        }
        if (status >= 400) {
            stream->cancel();
            // The status travels with the reason because HttpPageReader uses it to decide whether
            // a browser render is worth trying.
            co_return FetchFailed{QStringLiteral("the site returned ") + QString::number(status), status};
        }
        const QByteArray contentType = stream->headers().value("content-type");
        const QString mime = pageFetcherMime(contentType);
        if (mime != QLatin1String("text/html") && mime != QLatin1String("application/xhtml+xml") &&
            mime != QLatin1String("text/plain")) {
            stream->cancel();
            co_return FetchUnsupportedType{mime};
        }
        QByteArray body;
        bool truncated = false;
        try {
            while (std::optional<QByteArray> chunk = co_await stream->next()) {
                body += *chunk;
                // Tested after the chunk is added, so the body may exceed the cap by part of that
                // chunk. A body of exactly maxBodyBytes isn't marked as truncated.
                if (body.size() > settings_.maxBodyBytes) {
                    truncated = true;
                    stream->cancel();
                    break;
                }
            }
        } catch (const HttpError& error) {
            failed = pageFetcherTransportFailure(error);
            if (!failed) throw;
        }
        // A transport failure halfway through discards the part already read.
        if (failed) co_return *failed;
        co_return FetchSuccess{decodeBody(body, QString::fromLatin1(contentType)), current, mime, truncated};
    }
}
