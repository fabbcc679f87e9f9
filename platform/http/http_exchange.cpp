/*
 * Carries one request from its options to an outcome over a QNetworkAccessManager reply. start()
 * builds and sends it, and wire() turns the reply's signals into phase changes. Timers, the cancel
 * token and abortQuietly() end it by aborting the reply, so once a reply exists the outcome is
 * settled in onFinished(). Waiters in finished(), headersArrived() and nextChunk() resume through
 * completers. A shared_ptr must own the exchange before start(), because the callbacks hold weak
 * pointers to it and do nothing when these are empty. Read the status and headers after
 * headersArrived(), the failure and whole body after finished().
 */
#include "platform/http/http_exchange.h"

#include "platform/http/url_fetch_guard.h"

#include <QFile>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

namespace {

// The reply read buffer of streamed requests: the reader sets the pace, not the socket.
constexpr qint64 kStreamBufferBytes = 64 * 1024;

bool startsWithScheme(const QString& path)
{
    return path.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           path.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// A quoted parameter of Content-Disposition: quotes and backslashes escaped, line breaks
// dropped, so a file name cannot add header lines.
QByteArray quotedParameter(const QString& value)
{
    QByteArray out;
    // Working on UTF-8 bytes is enough, since no byte of a multi-byte character equals a quote, a
    // backslash or a line break. The name a"b becomes "a\"b" with its outer quotes.
    for (char c : value.toUtf8()) {
        if (c == '\r' || c == '\n') continue;
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return '"' + out + '"';
}

// Failures Qt reports for an answer that did arrive (4xx, 5xx): responses, not transport errors.
bool isHttpLevelError(QNetworkReply::NetworkError e)
{
    // Qt numbers content errors from 201 and server errors from 401, and reports status 400 as
    // ProtocolInvalidOperationError, which lies outside both ranges. A 404 arrives as 203 and so
    // counts as an answer.
    int code = static_cast<int>(e);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499) ||
           e == QNetworkReply::ProtocolInvalidOperationError;
}

HttpHeaders headersOf(const QNetworkReply& reply)
{
    HttpHeaders h;
    for (const auto& [name, value] : reply.rawHeaderPairs()) h.add(name, value);
    return h;
}

} // namespace

// Base and path are joined as text: "/v1/" and "/items" give "/v1/items" because one of the two
// slashes is dropped. No slash is added when both lack it, so "/v1" and "items" would run
// together; one side has to bring it.
QUrl resolveRequestUrl(const QString& baseUrl, const HttpRequestOptions& request)
{
    QString text;
    if (startsWithScheme(request.path)) {
        text = request.path;
    } else {
        QString base = baseUrl;
        if (base.endsWith(QLatin1Char('/')) && request.path.startsWith(QLatin1Char('/'))) base.chop(1);
        text = base + request.path;
    }
    QUrl url(text, QUrl::TolerantMode);
    if (request.queryParameters.isEmpty()) return url;

    // A query already in the path is kept in its encoded form and the parameters follow it: "a=1"
    // with the pair q and "x y&z" gives "a=1&q=x%20y%26z".
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const auto& [key, value] : request.queryParameters) {
        if (!query.isEmpty()) query += '&';
        query += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    // The text is already percent-encoded. Setting it in decoded mode would encode the percent
    // signs again and turn %26 into %2526.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

// The timeouts read request_, not the parameter, which has been moved from by then; this relies on
// request_ being declared before them. A request's 0 replaces the client's value, as value_or()
// looks at presence alone, and the later "> 0" checks then start no timer. The stall limit comes
// from the client alone.
HttpExchange::HttpExchange(HttpRequestOptions request, QUrl url, const HttpClientOptions& client, bool streamed)
    : request_(std::move(request)), url_(std::move(url)), client_(client), streamed_(streamed),
      connectMs_(request_.connectTimeoutMs.value_or(client.connectTimeoutMs)),
      sendMs_(request_.sendTimeoutMs.value_or(client.sendTimeoutMs)),
      receiveMs_(request_.receiveTimeoutMs.value_or(client.receiveTimeoutMs)), stallMs_(client.stallTimeoutMs)
{
}

HttpExchange::~HttpExchange()
{
    // The token can outlive the exchange, so the listener is taken off here; an id of 0 means none
    // was registered.
    if (cancelListener_ && request_.cancelToken) request_.cancelToken->removeListener(cancelListener_);
    // reply_ is a QPointer and turns null if the access manager has already deleted the reply.
    // Signals are disconnected before abort(), which emits finished at once. deleteLater() leaves
    // the reply intact in case one of its own signals is still on the stack.
    if (reply_) {
        reply_->disconnect();
        if (!reply_->isFinished()) reply_->abort();
        reply_->deleteLater();
    }
}

void HttpExchange::start(QNetworkAccessManager& nam)
{
    // Nothing is sent for a token cancelled beforehand. With no reply there will be no finished
    // signal, so the state onFinished() would set is set here and both completers are completed;
    // otherwise the waiters would hang. reply_ stays null, and status() then gives 0.
    if (request_.cancelToken && request_.cancelToken->isCancelled()) {
        failure_.emplace(HttpErrorKind::cancel, QStringLiteral("cancelled before sending"), request_);
        finished_ = headersIn_ = true;
        phase_ = Phase::done;
        done_.complete();
        headers_.complete();
        return;
    }

    QUrl target = url_;
    if (const HttpHostRoute* route = httpHostRouteFor(url_)) {
        // The route is copied, so replacing the one in force later does not change this exchange.
        // url_ keeps the site's own name, which the Host header, the TLS name and responseUrl()
        // need.
        route_ = *route;
        target.setHost(route->address.toString());
        target.setPort(route->port);
    }
    QNetworkRequest req(target);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     request_.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                              : QNetworkRequest::ManualRedirectPolicy);
    // Qt's own transfer timeout is switched off, leaving the time limits to the timers on the
    // current Clock.
    req.setTransferTimeout(0);
    // Qt takes whole seconds here, so the value is rounded up: 1500 ms becomes 2 s, and 1 ms
    // becomes 1 s instead of 0.
    if (client_.idleConnectionMs > 0)
        req.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, int((client_.idleConnectionMs + 999) / 1000));
    if (client_.sslConfiguration) req.setSslConfiguration(*client_.sslConfiguration);
    if (request_.peerVerifyName) {
        req.setPeerVerifyName(*request_.peerVerifyName);
        // HTTP/2 would name the site by the URL's address; HTTP/1.1 carries the Host header.
        req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    }

    // A field set by the request replaces the client's default of the same name: with Accept in
    // both, the client's value is removed before the request's is added.
    HttpHeaders headers = client_.headers;
    for (const auto& field : request_.headers.fields()) headers.remove(field.first);
    for (const auto& field : request_.headers.fields()) headers.add(field.first, field.second);
    // The multipart object sets its own content type with the boundary.
    if (request_.form) headers.remove("Content-Type");
    for (const auto& [name, value] : headers.fields()) req.setRawHeader(name, value);
    // This comes after the general headers and peerVerifyName because it has to override both:
    // setRawHeader() replaces a Host value set before.
    if (route_) {
        // The site's own name, for the service behind the route and for its certificate.
        req.setRawHeader("Host", fetchHostHeader(url_));
        req.setPeerVerifyName(url_.host());
        req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    }

    QNetworkReply* reply = nullptr;
    if (request_.form) {
        auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const HttpFormFile& file : request_.form->files) {
            QHttpPart part;
            part.setRawHeader("Content-Type", file.contentType);
            part.setRawHeader("Content-Disposition", "form-data; name=" + quotedParameter(QString::fromUtf8(file.fieldName)) +
                                                         "; filename=" + quotedParameter(file.fileName));
            if (!file.filePath.isEmpty()) {
                // The file is a child of the multipart object, so deleting that object on failure
                // closes and frees the files opened so far. Nothing has been sent at that point
                // and reply_ is still null.
                auto* device = new QFile(file.filePath, multipart);
                if (!device->open(QIODevice::ReadOnly)) {
                    delete multipart;
                    throw HttpError(HttpErrorKind::unknown, QStringLiteral("cannot read the file to upload"), request_);
                }
                part.setBodyDevice(device);
            } else {
                part.setBody(file.bytes);
            }
            multipart->append(part);
        }
        hasBody_ = true;
        reply = nam.sendCustomRequest(req, request_.method, multipart);
        // Qt reads the parts while it uploads, so the multipart object has to live as long as the
        // reply; as its child it is freed with it.
        multipart->setParent(reply);
    } else if (request_.body && !request_.body->isEmpty()) {
        hasBody_ = true;
        reply = nam.sendCustomRequest(req, request_.method, *request_.body);
    } else if (request_.method == "GET") {
        reply = nam.get(req);
    } else if (request_.method == "HEAD") {
        reply = nam.head(req);
    } else {
        reply = nam.sendCustomRequest(req, request_.method, request_.body.value_or(QByteArray()));
    }
    reply_ = reply;
    if (streamed_) reply->setReadBufferSize(kStreamBufferBytes);
    // Signals are connected before a timer or the cancel token can abort the reply; otherwise its
    // finished signal would be missed and the waiters would never resume.
    wire();
    if (connectMs_ > 0) connectTimer_ = timer(connectMs_, HttpErrorKind::connectTimeout);

    if (request_.cancelToken) {
        std::weak_ptr<HttpExchange> weak = weak_from_this();
        cancelListener_ = request_.cancelToken->onCancel([weak] {
            if (auto self = weak.lock()) self->failWith(HttpErrorKind::cancel);
        });
    }
}

void HttpExchange::wire()
{
    QNetworkReply* reply = reply_;
    std::weak_ptr<HttpExchange> weak = weak_from_this();
    // Wraps a handler so that it runs only while the exchange exists. The locked pointer also
    // keeps the exchange alive until the handler returns, even if the last outside owner lets go
    // meanwhile.
    auto on = [weak](auto fn) {
        return [weak, fn](auto&&... args) {
            if (auto self = weak.lock()) fn(*self, args...);
        };
    };
    // Starts the connect timer anew when the socket begins to connect, so time spent before that
    // is not charged to the connection. The timer from start() covers the wait up to this signal.
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply, on([](HttpExchange& x) {
        if (x.phase_ == Phase::connecting && x.connectMs_ > 0)
            x.connectTimer_ = x.timer(x.connectMs_, HttpErrorKind::connectTimeout);
    }));
    QObject::connect(reply, &QNetworkReply::encrypted, reply, on([](HttpExchange& x) { x.connectDone(); }));
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     on([](HttpExchange& x, const QList<QSslError>& errors) {
                         // A routed host passes with its pinned certificate alone.
                         if (x.route_ && x.reply_ && !errors.isEmpty()) {
                             // The reply's configuration may not hold the peer certificate yet, in
                             // which case the one attached to the first error is used.
                             QSslCertificate leaf = x.reply_->sslConfiguration().peerCertificate();
                             if (leaf.isNull()) leaf = errors.first().certificate();
                             if (httpHostRouteTrusts(*x.route_, leaf.toDer())) {
                                 x.reply_->ignoreSslErrors(errors);
                                 return;
                             }
                         }
                         // Left unignored, the errors make Qt fail the handshake. The flag lets
                         // onFinished() report badCertificate rather than connectionError for that
                         // failure.
                         x.sawSslErrors_ = true;
                     }));
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, on([](HttpExchange& x, qint64 sent, qint64 total) {
        // A count of zero proves nothing about the connection, so the connect timer keeps running.
        // The total can be unknown, hence the checks for a positive one before reporting progress
        // or taking the body as written whole.
        if (sent <= 0) return;
        x.connectDone();
        if (x.request_.onSendProgress && total > 0) x.request_.onSendProgress(sent, total);
        if (total > 0 && sent >= total) x.sendDone();
    }));
    QObject::connect(reply, &QNetworkReply::requestSent, reply, on([](HttpExchange& x) {
        x.connectDone();
        // With a body, this signal shows that the connection works but not that the body has gone;
        // uploadProgress or the first sign of an answer ends the sending phase then.
        if (!x.hasBody_) x.sendDone();
    }));
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, on([](HttpExchange& x) {
        // sendDone() may arm the receive timer while headersIn_ is still false, which leaves out
        // the stall timer. armReceive() is therefore called again once the flag is set. Metadata
        // can change more than once, so headers_ is completed here on the first change alone.
        x.sendDone();
        const bool first = !x.headersIn_;
        x.headersIn_ = true;
        x.armReceive();
        if (first) x.later([](HttpExchange& y) { y.headers_.complete(); });
    }));
    QObject::connect(reply, &QIODevice::readyRead, reply, on([](HttpExchange& x) {
        x.sendDone();
        x.armReceive();
        x.later([](HttpExchange& y) { y.wake(); });
    }));
    QObject::connect(reply, &QNetworkReply::finished, reply, on([](HttpExchange& x) { x.onFinished(); }));
}

TimerHandle HttpExchange::timer(int64_t ms, HttpErrorKind kind)
{
    std::weak_ptr<HttpExchange> weak = weak_from_this();
    return Clock::current().schedule(ms, [weak, kind] {
        if (auto self = weak.lock()) self->failWith(kind);
    });
}

// Leaves the connecting phase once, whichever signal shows life first; later calls return at the
// phase check. Without a body no send timer is started.
void HttpExchange::connectDone()
{
    if (phase_ != Phase::connecting) return;
    connectTimer_.cancel();
    phase_ = Phase::sending;
    if (hasBody_ && sendMs_ > 0) sendTimer_ = timer(sendMs_, HttpErrorKind::sendTimeout);
}

// Can be reached straight from connecting, when an answer is the first sign of life, so both
// earlier timers are cancelled. Repeated calls do nothing, which lets several signals report the
// same step.
void HttpExchange::sendDone()
{
    if (phase_ == Phase::receiving || phase_ == Phase::done) return;
    connectTimer_.cancel();
    sendTimer_.cancel();
    phase_ = Phase::receiving;
    armReceive();
}

// Called for each arriving piece to schedule the limits afresh. With a receive limit of 30000 ms
// and a stall limit of 5000 ms, silence before the headers ends after 30 s and silence after them
// after 5 s; both are reported as receiveTimeout.
void HttpExchange::armReceive()
{
    if (phase_ != Phase::receiving) return;
    if (receiveMs_ > 0) receiveTimer_ = timer(receiveMs_, HttpErrorKind::receiveTimeout);
    // The answer has begun: a pause this long means it stopped coming.
    if (stallMs_ > 0 && headersIn_) stallTimer_ = timer(stallMs_, HttpErrorKind::receiveTimeout);
}

void HttpExchange::failWith(HttpErrorKind kind)
{
    // The first reason wins: a cancel that follows a timeout does not change the reported kind. It
    // is stored before abort(), which emits finished synchronously and so runs onFinished() inside
    // this call.
    if (finished_ || abortedAs_) return;
    abortedAs_ = kind;
    if (reply_) reply_->abort();
}

void HttpExchange::abortQuietly()
{
    if (finished_) return;
    // Set before abort() for onFinished() to see. From then on nextChunk() gives nullopt, even if
    // bytes are still buffered.
    quietAbort_ = true;
    if (reply_) reply_->abort();
}

void HttpExchange::onFinished()
{
    if (finished_) return;
    finished_ = true;
    phase_ = Phase::done;
    connectTimer_.cancel();
    sendTimer_.cancel();
    receiveTimer_.cancel();
    stallTimer_.cancel();

    QNetworkReply& reply = *reply_;
    const QNetworkReply::NetworkError error = reply.error();
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A streamed body stays in the reply for nextChunk() to read. An aborted reply is closed, so
    // body_ stays empty after a timeout or a cancel.
    if (!streamed_ && reply.isOpen()) body_ = reply.readAll();

    if (quietAbort_) {
        // Stopped by the reader: no failure to report.
    } else if (abortedAs_) {
        QString what = *abortedAs_ == HttpErrorKind::cancel ? QStringLiteral("cancelled")
                                                           : QStringLiteral("timed out");
        failure_.emplace(*abortedAs_, what, request_);
    } else if (status.isValid() && (error == QNetworkReply::NoError || isHttpLevelError(error))) {
        // An answer: the status decides.
    } else {
        const QString message = reply.errorString();
        switch (error) {
        // A cancel through the token was handled above, so this is an abort that the exchange did
        // not ask for.
        case QNetworkReply::OperationCanceledError:
            failure_.emplace(HttpErrorKind::cancel, message, request_);
            break;
        case QNetworkReply::SslHandshakeFailedError:
            failure_.emplace(sawSslErrors_ ? HttpErrorKind::badCertificate : HttpErrorKind::connectionError, message,
                             request_);
            break;
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError:
        case QNetworkReply::UnknownProxyError:
            // Before any answer the connection failed; after it began, the socket broke mid-way.
            if (headersIn_) failure_.emplace(HttpErrorKind::unknown, message, request_, std::nullopt, true);
            else failure_.emplace(HttpErrorKind::connectionError, message, request_, std::nullopt, true);
            break;
        default:
            failure_.emplace(HttpErrorKind::unknown, message, request_);
            break;
        }
    }

    // Set after the switch, which reads it to tell a failed connection from a broken answer.
    // Completing headers_ below also releases headersArrived() when no headers came.
    headersIn_ = true;
    later([](HttpExchange& x) {
        x.headers_.complete();
        x.wake();
        x.done_.complete();
    });
}

// Waiters resume on a later turn, never inside the reply's own signals (its abort() among them):
// a waiter may drop the last HttpClient, whose access manager deletes the reply at once, while
// the reply's code that emitted the signal still goes on using itself.
void HttpExchange::later(void (*step)(HttpExchange&))
{
    std::weak_ptr<HttpExchange> weak = weak_from_this();
    QMetaObject::invokeMethod(
        &anchor_,
        [weak, step] {
            if (auto self = weak.lock()) step(*self);
        },
        Qt::QueuedConnection);
}

void HttpExchange::wake()
{
    if (!chunkWaiter_) return;
    // The waiter is taken out before it is completed, so a reader that resumes and waits again
    // gets a fresh one, which the reset cannot erase.
    Completer<void> waiter = *chunkWaiter_;
    chunkWaiter_.reset();
    waiter.complete();
}

Task<void> HttpExchange::finished()
{
    // Held in the coroutine's frame, this keeps the exchange alive while the caller is suspended.
    auto self = shared_from_this();
    co_await done_.future();
}

Task<void> HttpExchange::headersArrived()
{
    auto self = shared_from_this();
    co_await headers_.future();
}

Task<std::optional<QByteArray>> HttpExchange::nextChunk()
{
    auto self = shared_from_this();
    // Buffered bytes are handed out before the end or a failure is looked at, so a reader gets
    // what arrived before a break. Waking does not promise data, since an earlier read may have
    // taken it, so the state is checked again after each wait.
    while (true) {
        if (quietAbort_) co_return std::nullopt;
        if (reply_ && reply_->isOpen() && reply_->bytesAvailable() > 0) co_return reply_->readAll();
        if (finished_) {
            if (failure_) throw *failure_;
            co_return std::nullopt;
        }
        if (!chunkWaiter_) chunkWaiter_.emplace();
        Task<void> waiting = chunkWaiter_->future();
        co_await waiting;
    }
}

std::optional<HttpError> HttpExchange::failure() const
{
    return failure_;
}

int HttpExchange::status() const
{
    // Until a status line has arrived the attribute is invalid and converts to 0.
    return reply_ ? reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

HttpHeaders HttpExchange::responseHeaders() const
{
    return reply_ ? headersOf(*reply_) : HttpHeaders();
}

QUrl HttpExchange::responseUrl() const
{
    if (!reply_) return url_;
    // The reply's URL reflects redirects that Qt followed, so it is translated back only if host
    // and port still match the route. An original port of -1 removes the route's port again.
    QUrl answered = reply_->url();
    // A routed request answered at the route's address stands for the site's own name.
    if (route_ && QHostAddress(answered.host()) == route_->address && answered.port() == route_->port) {
        answered.setHost(url_.host());
        answered.setPort(url_.port());
    }
    return answered;
}

HttpClientResponse HttpExchange::response() const
{
    HttpClientResponse r;
    r.status = status();
    r.headers = responseHeaders();
    r.body = body_;
    r.url = responseUrl();
    r.request = request_;
    return r;
}
