/*
 * Turns the bytes of one client socket into requests, passes each to the server's handler and
 * writes the answer, one request at a time. Data enters through drive, whose loop peeks at the
 * socket and runs the parser; the callbacks fill current_ and pause the parser at the end of a
 * message. The loop then starts serve, and busy_ holds back later requests until serve clears it
 * and calls drive again. An oversized body is answered early and then drained, while a claimed
 * upgrade leaves together with its socket. Once closing_ is set, the loop parses nothing more.
 */
#include "platform/http_server/http_connection.h"

#include "platform/http_server/http_server.h"
#include "platform/log/logger.h"

#include <QTcpSocket>

namespace {

constexpr Logger kLog{"http.server"};

// Beyond this many dropped body bytes after a 413 the connection is cut.
constexpr qint64 kDiscardCapBytes = 64 * 1024 * 1024;

HttpConnection* self(http_parser* p)
{
    return static_cast<HttpConnection*>(p->data);
}

// Header names, values and reason phrases never carry line breaks onto the wire.
QByteArray oneLine(QByteArray text)
{
    text.replace('\r', "");
    text.replace('\n', "");
    return text;
}

// Answers with status 1xx, 204 or 304 carry no body, and an answer to HEAD is only its head: 200
// to a GET passes, 200 to a HEAD does not.
bool bodyAllowed(int status, const QByteArray& method)
{
    return status >= 200 && status != 204 && status != 304 && method != "HEAD";
}

} // namespace

// One table serves every connection: the lambdas capture nothing, so they convert to the C
// function pointers the parser takes, and the instance comes from the data pointer set in the
// constructor.
const http_parser_settings HttpConnection::kSettings = [] {
    http_parser_settings s{};
    s.on_message_begin = [](http_parser* p) { return self(p)->onMessageBegin(); };
    s.on_url = [](http_parser* p, const char* at, size_t len) { return self(p)->onUrl(at, len); };
    s.on_header_field = [](http_parser* p, const char* at, size_t len) { return self(p)->onHeaderField(at, len); };
    s.on_header_value = [](http_parser* p, const char* at, size_t len) { return self(p)->onHeaderValue(at, len); };
    s.on_headers_complete = [](http_parser* p) { return self(p)->onHeadersComplete(); };
    s.on_body = [](http_parser* p, const char* at, size_t len) { return self(p)->onBody(at, len); };
    s.on_message_complete = [](http_parser* p) { return self(p)->onMessageComplete(); };
    return s;
}();

HttpConnection::HttpConnection(QTcpSocket* socket, HttpServer* server)
    : QObject(server), socket_(socket), server_(server)
{
    // The socket is now destroyed with the connection, unless handOver releases it first.
    socket_->setParent(this);
    http_parser_init(&parser_, HTTP_REQUEST);
    parser_.data = this;
    connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::drive);
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        closing_ = true;
        // Deletion waits for the event loop, because this signal can fire while a method of this
        // object is still on the stack.
        deleteLater();
    });
    // Bytes that arrived before readyRead was connected would otherwise wait for a signal that may
    // not come.
    drive();
}

HttpConnection::~HttpConnection() = default;

int HttpConnection::onMessageBegin()
{
    // One parser runs through all requests of the connection, so leftovers of the last one must
    // go. discarding_ is not reset, since a connection that refused a body closes after it.
    current_ = HttpRequest{};
    current_.peerAddress = socket_->peerAddress();
    current_.peerPort = socket_->peerPort();
    field_.clear();
    value_.clear();
    inValue_ = false;
    headersDone_ = false;
    messageDone_ = false;
    return 0;
}

int HttpConnection::onUrl(const char* at, size_t len)
{
    // The parser reports a target split over two reads in pieces, such as "/v1/ch" and then "ats",
    // so they are appended.
    current_.target.append(at, static_cast<qsizetype>(len));
    return 0;
}

int HttpConnection::onHeaderField(const char* at, size_t len)
{
    // A name that follows a value means the previous pair is complete; a name that follows a name
    // is another piece of the same one.
    if (inValue_) commitHeader();
    field_.append(at, static_cast<qsizetype>(len));
    return 0;
}

int HttpConnection::onHeaderValue(const char* at, size_t len)
{
    value_.append(at, static_cast<qsizetype>(len));
    inValue_ = true;
    return 0;
}

void HttpConnection::commitHeader()
{
    if (!field_.isEmpty()) current_.headers.add(field_, value_.trimmed());
    field_.clear();
    value_.clear();
    inValue_ = false;
}

int HttpConnection::onHeadersComplete()
{
    // No further name follows the last header to trigger its commit, so it is stored here, before
    // the fields are read.
    commitHeader();
    HttpRequest& r = current_;
    r.method = http_method_str(static_cast<http_method>(parser_.method));
    r.versionMajor = parser_.http_major;
    r.versionMinor = parser_.http_minor;
    // "/a?x=1#y" gives path "/a" and query "x=1". Cutting at the first "?" also keeps slashes in
    // the query out of the search below.
    const qsizetype q = r.target.indexOf('?');
    r.path = q < 0 ? r.target : r.target.left(q);
    r.query = q < 0 ? QByteArray() : r.target.mid(q + 1);
    if (const qsizetype hash = r.query.indexOf('#'); hash >= 0) r.query.truncate(hash);
    if (r.path.startsWith("http://") || r.path.startsWith("https://")) {
        const qsizetype slash = r.path.indexOf('/', r.path.indexOf("//") + 2);
        r.path = slash < 0 ? QByteArray("/") : r.path.mid(slash);
    }

    // Only an upgrade the filter accepts is taken over. headersDone_ stays false, so driveLoop
    // does not remove the head from the socket; a declined upgrade goes on as an ordinary request.
    if (parser_.upgrade && r.headers.hasToken("Upgrade", "websocket") && server_->upgradeFilter_ &&
        server_->upgradeTaker_ && server_->upgradeFilter_(r)) {
        upgrade_ = true;
        http_parser_pause(&parser_, 1);
        return 0;
    }
    headersDone_ = true;
    // The parser holds ULLONG_MAX here when no length was announced, as with a chunked body;
    // onBody enforces the limit for those.
    const bool knownLength = parser_.content_length != ULLONG_MAX;
    if (knownLength && parser_.content_length > static_cast<uint64_t>(server_->maxBodyBytes_)) {
        refuseTooLarge();
    } else if (r.headers.value("Expect").compare("100-continue", Qt::CaseInsensitive) == 0) {
        socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    return 0;
}

int HttpConnection::onBody(const char* at, size_t len)
{
    // Tested for each piece: with a limit of 10 and 8 bytes held, 2 more fit and 3 more are
    // refused.
    if (!discarding_ && current_.body.size() + static_cast<qint64>(len) > server_->maxBodyBytes_) {
        current_.body.clear();
        refuseTooLarge();
    }
    if (discarding_) {
        discarded_ += static_cast<qint64>(len);
        // A nonzero return stops the parser with an error, which driveLoop answers by closing.
        return discarded_ > kDiscardCapBytes ? -1 : 0;
    }
    current_.body.append(at, static_cast<qsizetype>(len));
    return 0;
}

int HttpConnection::onMessageComplete()
{
    messageDone_ = true;
    // After an upgrade request the parser treats what follows as another protocol, so a declined
    // one cannot keep the connection open.
    keepAlive_ = http_should_keep_alive(&parser_) != 0 && !parser_.upgrade;
    // Without the pause the parser would run into a pipelined request and overwrite current_
    // before it is served.
    http_parser_pause(&parser_, 1);
    return 0;
}

void HttpConnection::drive()
{
    if (driving_) return; // a handler that answered at once: the running loop goes on
    driving_ = true;
    driveLoop();
    driving_ = false;
}

void HttpConnection::driveLoop()
{
    while (socket_ && !busy_ && !closing_) {
        const qint64 available = socket_->bytesAvailable();
        if (available <= fed_) return;
        const QByteArray data = socket_->peek(available);
        // peek returns the already parsed bytes again, so they are stepped over: 100 available
        // with 60 fed leaves 40 to parse.
        const size_t len = static_cast<size_t>(data.size() - fed_);
        const size_t parsed = http_parser_execute(&parser_, &kSettings, data.constData() + fed_, len);
        fed_ += static_cast<qint64>(parsed);
        const http_errno err = HTTP_PARSER_ERRNO(&parser_);

        if (upgrade_) {
            handOver();
            return;
        }
        // Until the head is complete the bytes must stay, as it may still be an upgrade.
        // Afterwards just the parsed ones go, and a pipelined request remains in the socket.
        if (headersDone_ || err != HPE_OK) {
            socket_->skip(fed_);
            fed_ = 0;
        }
        if (err == HPE_PAUSED && messageDone_) {
            http_parser_pause(&parser_, 0);
            headersDone_ = false;
            messageDone_ = false;
            if (discarding_) {
                closeAfterWrites();
                return;
            }
            // Set before the call, because a handler that answers at once clears it again inside
            // serve, and this loop then continues.
            busy_ = true;
            serve(std::move(current_), keepAlive_);
            continue;
        }
        if (err != HPE_OK || parsed != len) {
            // The 413 has already been sent, so a second answer must not follow.
            if (discarding_) {
                closeAfterWrites();
            } else {
                failBadRequest();
            }
            return;
        }
    }
}

Task<void> HttpConnection::serve(HttpRequest request, bool keepAlive)
{
    // The connection can be deleted while the handler or producer is awaited, so members are
    // touched after an await only once this pointer has been checked.
    QPointer<HttpConnection> alive(this);
    // Method and version are needed after the request has been moved into the handler.
    const QByteArray method = request.method;
    const bool http11 = request.versionMajor == 1 && request.versionMinor >= 1;
    HttpResponse response;
    try {
        response = co_await server_->handler_(std::move(request));
    } catch (...) {
        kLog.w("handler failed for " + method.toStdString(), std::current_exception());
        response = HttpResponse::text(500, "internal error");
    }
    if (!alive || !socket_ || closing_) co_return;

    if (response.dropConnection) {
        closing_ = true;
        socket_->abort();
        co_return;
    }
    bool close = !keepAlive || response.headers.hasToken("Connection", "close");
    if (response.stream) {
        auto state = std::make_shared<HttpStreamWriter::State>();
        state->socket = socket_;
        state->chunked = http11 && bodyAllowed(response.status, method);
        // Without chunks, only the close tells the client where the streamed body ends.
        if (!state->chunked) close = true;
        writeHead(response, state->chunked ? QByteArray("Transfer-Encoding: chunked\r\n") : QByteArray(), close);
        if (bodyAllowed(response.status, method)) {
            try {
                co_await response.stream(HttpStreamWriter(state));
            } catch (...) {
                kLog.w("stream producer failed for " + method.toStdString(), std::current_exception());
                close = true;
            }
        }
        state->ended = true;
        if (!alive || !socket_ || closing_) co_return;
        if (state->chunked) socket_->write("0\r\n\r\n");
    } else {
        const bool withBody = bodyAllowed(response.status, method);
        QByteArray framing;
        // HEAD still gets the length of the body it would have had. A length set by the handler
        // wins, so it is not sent twice.
        if (response.status >= 200 && response.status != 204 && response.status != 304 &&
            !response.headers.contains("Content-Length"))
            framing = "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        writeHead(response, framing, close);
        if (withBody) socket_->write(response.body);
    }
    if (close) {
        closeAfterWrites();
        co_return;
    }
    // Cleared before drive, whose loop would not start otherwise; a next request may already be
    // waiting in the socket without a new signal.
    busy_ = false;
    drive();
}

void HttpConnection::writeHead(const HttpResponse& response, const QByteArray& framing, bool close)
{
    const QByteArray reason = response.reason.isEmpty() ? HttpResponse::standardReason(response.status) : response.reason;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + oneLine(reason) + "\r\n";
    for (const HttpHeaders::Field& f : response.headers.fields())
        head += oneLine(f.first) + ": " + oneLine(f.second) + "\r\n";
    head += framing;
    if (close && !response.headers.contains("Connection")) head += "Connection: close\r\n";
    head += "\r\n";
    socket_->write(head);
}

void HttpConnection::refuseTooLarge()
{
    if (discarding_) return;
    discarding_ = true;
    // The length must match the text written below, which has 22 bytes.
    writeHead(HttpResponse::text(413, "request body too large"), "Content-Length: 22\r\n", true);
    socket_->write("request body too large");
    socket_->flush();
}

void HttpConnection::failBadRequest()
{
    socket_->readAll(); // unread bytes at close would turn it into a reset that hides the answer
    writeHead(HttpResponse::text(400, "bad request"), "Content-Length: 11\r\n", true);
    socket_->write("bad request");
    closeAfterWrites();
}

void HttpConnection::closeAfterWrites()
{
    if (!socket_ || closing_) return;
    closing_ = true;
    // Qt sends the pending writes before it disconnects, unlike abort, which drops them.
    socket_->disconnectFromHost();
}

void HttpConnection::handOver()
{
    QTcpSocket* socket = socket_;
    // From here on the socket belongs to the taker: its signals must no longer reach this object,
    // and without a parent it outlives the deletion below.
    socket_ = nullptr;
    closing_ = true;
    disconnect(socket, nullptr, this, nullptr);
    socket->setParent(nullptr);
    const HttpRequest head = std::move(current_);
    server_->upgradeTaker_(socket, head);
    deleteLater();
}
