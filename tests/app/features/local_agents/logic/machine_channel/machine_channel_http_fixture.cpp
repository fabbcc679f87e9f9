/*
 * Talks HTTP to a port on the local machine through a plain socket and splits the answer into
 * status, headers and body by hand. The POST helper builds the request text and hands it to the
 * raw sender, which returns once the peer has disconnected or the wait gives up. That is why the
 * helper asks for "Connection: close". An answer without a complete head comes back with status 0
 * and no headers.
 */
#include "tests/app/features/local_agents/logic/machine_channel/machine_channel_http_fixture.h"

#include "tests/support/run_task.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

namespace machinetest {

Json RawAnswer::json() const
{
    return json::tryParse(body.toStdString()).value_or(Json());
}

RawAnswer sendRaw(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(testsupport::spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write(request);
    QByteArray raw;
    testsupport::spinUntil([&] {
        raw += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    raw += socket.readAll();
    RawAnswer answer;
    const int headEnd = raw.indexOf("\r\n\r\n");
    if (headEnd < 0) return answer;
    const QList<QByteArray> lines = raw.left(headEnd).split('\n');
    answer.status = lines.value(0).split(' ').value(1).toInt();
    bool chunked = false;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon < 0) continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        answer.headers.append({name, value});
        if (name == "transfer-encoding" && value.toLower() == "chunked") chunked = true;
    }
    QByteArray body = raw.mid(headEnd + 4);
    if (chunked) {
        QByteArray decoded;
        int at = 0;
        while (at < body.size()) {
            const int lineEnd = body.indexOf("\r\n", at);
            if (lineEnd < 0) break;
            // Chunk sizes are hexadecimal. For "5\r\nhello\r\n0\r\n\r\n" the first size line ends
            // at 1, five bytes are taken from 3, and `at` moves to 1+2+5+2 = 10, where size 0 ends
            // the loop.
            const int size = body.mid(at, lineEnd - at).toInt(nullptr, 16);
            if (size == 0) break;
            decoded += body.mid(lineEnd + 2, size);
            at = lineEnd + 2 + size + 2;
        }
        body = decoded;
    }
    answer.body = body;
    return answer;
}

RawAnswer post(quint16 port, const QByteArray& path, const QByteArray& authorization, const QByteArray& body,
               const QByteArray& method)
{
    QByteArray request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!authorization.isEmpty()) request += "Authorization: " + authorization + "\r\n";
    request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return sendRaw(port, request);
}

} // namespace machinetest
