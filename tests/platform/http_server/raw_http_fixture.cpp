/*
 * Talks to a server on the local host over a plain socket and cuts the answers out of one growing
 * buffer. The waiting methods append whatever the socket holds to buffer_, and parseOne takes one
 * complete response off its front, so bytes of later pipelined answers stay for the next call.
 * While an answer is incomplete buffer_ is left untouched, and parsing starts again from its first
 * byte when more has arrived.
 */
#include "tests/platform/http_server/raw_http_fixture.h"

#include "tests/support/run_task.h"

#include <QHostAddress>

RawHttpClient::RawHttpClient(quint16 port)
{
    socket_.connectToHost(QHostAddress::LocalHost, port);
    testsupport::spinUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState; });
}

void RawHttpClient::send(const QByteArray& bytes)
{
    socket_.write(bytes);
    socket_.flush();
}

std::optional<RawResponse> RawHttpClient::next()
{
    std::optional<RawResponse> out;
    testsupport::spinUntil([&] {
        buffer_ += socket_.readAll();
        if (!out) out = parseOne(); // the predicate runs once more after it held
        return out.has_value() || socket_.state() == QAbstractSocket::UnconnectedState;
    });
    // A last attempt for bytes still unread when the wait ended, and for a body whose end is
    // marked only by the close.
    if (!out) {
        buffer_ += socket_.readAll();
        out = parseOne();
    }
    return out;
}

bool RawHttpClient::waitClosed()
{
    return testsupport::spinUntil([&] {
        // Keeps what arrives before the close, so next() can still return it afterwards.
        buffer_ += socket_.readAll();
        return socket_.state() == QAbstractSocket::UnconnectedState;
    });
}

std::optional<RawResponse> RawHttpClient::parseOne()
{
    const qsizetype headEnd = buffer_.indexOf("\r\n\r\n");
    if (headEnd < 0) return std::nullopt;
    const QList<QByteArray> lines = buffer_.left(headEnd).split('\n');
    RawResponse r;
    const QByteArray statusLine = lines[0].trimmed();
    const QList<QByteArray> parts = statusLine.split(' ');
    if (parts.size() < 2) return std::nullopt;
    r.status = parts[1].toInt();
    // The 2 counts the spaces around the code: in "HTTP/1.1 404 Not Found" the reason starts at 8
    // + 3 + 2 = 13.
    r.reason = statusLine.mid(parts[0].size() + parts[1].size() + 2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) r.headers.add(line.left(colon), line.mid(colon + 1).trimmed());
    }
    qsizetype pos = headEnd + 4;
    if (r.headers.hasToken("Transfer-Encoding", "chunked")) {
        for (;;) {
            const qsizetype lineEnd = buffer_.indexOf("\r\n", pos);
            if (lineEnd < 0) return std::nullopt;
            bool ok = false;
            const qsizetype size = buffer_.mid(pos, lineEnd - pos).toLongLong(&ok, 16);
            if (!ok) return std::nullopt;
            // Needs the size line, the data and both line ends: "5\r\nhello\r\n" at position 0 has
            // lineEnd 1 and takes 1 + 2 + 5 + 2 = 10 bytes.
            if (buffer_.size() < lineEnd + 2 + size + 2) return std::nullopt;
            r.body += buffer_.mid(lineEnd + 2, size);
            pos = lineEnd + 2 + size + 2;
            if (size == 0) break;
        }
    } else if (r.headers.contains("Content-Length")) {
        const qsizetype length = r.headers.value("Content-Length").toLongLong();
        if (buffer_.size() < pos + length) return std::nullopt;
        r.body = buffer_.mid(pos, length);
        pos += length;
    } else if (r.status >= 200 && r.status != 204 && r.status != 304) {
        if (socket_.state() != QAbstractSocket::UnconnectedState) return std::nullopt;
        r.body = buffer_.mid(pos);
        pos = buffer_.size();
    }
    buffer_.remove(0, pos);
    return r;
}
