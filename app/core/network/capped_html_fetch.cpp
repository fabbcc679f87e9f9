/*
 * Fetches the first part of an HTML page, following redirects itself so that each new address can
 * be checked before it is requested. fetchCappedHtml checks the start URL, picks the caller's
 * client or a temporary one, and turns HTTP errors and standard exceptions into nullopt. fetchWith
 * makes one request per hop: a redirect is drained and its target becomes the next hop, a 2xx
 * answer goes through readCapped, and other statuses end the fetch.
 */
#include "app/core/network/capped_html_fetch.h"

#include "platform/log/logger.h"

namespace {

constexpr Logger pageLog{"network.page"};
constexpr int kMaxRequests = 6;

const QByteArray kUserAgent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.5 Mobile/15E148 Safari/604.1";

bool isHttps(const QUrl& url)
{
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && !url.host().isEmpty();
}

Task<void> drain(HttpResponseStream& stream)
{
    // The caller has already decided from the status, so an error while discarding the body
    // changes nothing and is swallowed.
    try {
        while (true) {
            // Named: GCC 12 may destroy a temporary of a co_await expression twice.
            Task<std::optional<QByteArray>> reading = stream.next();
            if (!(co_await reading)) break;
        }
    } catch (...) {
    }
}

// Chunks until the buffer holds the cap or more; the chunk that crosses it stays whole.
Task<QByteArray> readCapped(HttpResponseStream& stream)
{
    QByteArray buffer;
    // A failure in mid-body keeps the bytes that came before it: the start of a page is still of
    // use. If none came, fetchWith sees an empty buffer and gives nullopt.
    try {
        while (true) {
            Task<std::optional<QByteArray>> reading = stream.next();
            std::optional<QByteArray> chunk = co_await reading;
            if (!chunk) break;
            buffer += *chunk;
            if (buffer.size() >= kCappedHtmlBytes) {
                stream.cancel();
                break;
            }
        }
    } catch (...) {
    }
    co_return buffer;
}

Task<std::optional<CappedHtmlPage>> fetchWith(QUrl hop, std::optional<HttpCancelToken> cancelToken, HttpClient& client,
                                              HopHeaders headersFor)
{
    for (int request = 0; request < kMaxRequests; ++request) {
        // Options are built afresh for each hop, so headers that headersFor gave for one host are
        // not carried over to the next.
        HttpRequestOptions options = HttpRequestOptions::get(QString::fromUtf8(hop.toEncoded()));
        options.headers.set("User-Agent", kUserAgent);
        options.headers.set("Accept", "text/html,application/xhtml+xml");
        if (headersFor) {
            const HttpHeaders extra = headersFor(hop);
            for (const auto& [name, value] : extra.fields()) options.headers.set(name, value);
        }
        options.acceptAnyStatus = true;
        // The client must not follow redirects itself, or the https check on each target below
        // would be bypassed.
        options.followRedirects = false;
        options.sendTimeoutMs = 5'000;
        options.receiveTimeoutMs = 8'000;
        options.cancelToken = cancelToken;

        std::unique_ptr<HttpResponseStream> stream = co_await client.openStream(std::move(options));
        const int status = stream->status();
        if (status >= 300 && status <= 399) {
            co_await drain(*stream);
            const QList<QByteArray> locations = stream->headers().values("location");
            // A missing, repeated or empty location leaves no single target to follow.
            if (locations.size() != 1 || locations.first().isEmpty()) co_return std::nullopt;
            QUrl next = hop.resolved(QUrl::fromEncoded(locations.first()));
            if (!isHttps(next)) co_return std::nullopt;
            hop = next;
            continue;
        }
        if (status >= 200 && status <= 299) {
            QByteArray body = co_await readCapped(*stream);
            if (body.isEmpty()) co_return std::nullopt;
            // By now hop is the URL that answered, not the one the caller asked for.
            co_return CappedHtmlPage{QString::fromUtf8(body), hop};
        }
        co_await drain(*stream);
        co_return std::nullopt;
    }
    co_return std::nullopt;
}

} // namespace

Task<std::optional<CappedHtmlPage>> fetchCappedHtml(QString url, std::optional<HttpCancelToken> cancelToken,
                                                    HttpClient* client, HopHeaders headersFor)
{
    QUrl start(url, QUrl::StrictMode);
    if (!isHttps(start)) co_return std::nullopt;
    try {
        if (client) co_return co_await fetchWith(start, cancelToken, *client, headersFor);
        // fetchWith holds this client by reference, so it has to stay alive in this frame until
        // the await ends.
        HttpClient own;
        co_return co_await fetchWith(start, cancelToken, own, headersFor);
    } catch (const HttpError& e) {
        // No page; the URL itself stays out of the log.
        pageLog.w("page fetch failed", toString(e.kind()).toStdString());
    } catch (const std::exception& e) {
        pageLog.w("page fetch failed", errorText(e));
    }
    co_return std::nullopt;
}
