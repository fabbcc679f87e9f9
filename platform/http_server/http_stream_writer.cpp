/*
 * Frames each piece of a streamed body for the socket in the shared state, and builds server-sent
 * events on top of the same write path.
 */
#include "platform/http_server/http_stream_writer.h"

bool HttpStreamWriter::isOpen() const
{
    return !state_->ended && state_->socket && state_->socket->state() == QAbstractSocket::ConnectedState;
}

bool HttpStreamWriter::write(const QByteArray& data)
{
    if (!isOpen()) return false;
    if (data.isEmpty()) return true; // an empty chunk would end a chunked body
    QTcpSocket* s = state_->socket;
    if (state_->chunked) {
        // The chunk size is hexadecimal and counts only the data: 26 bytes are announced as "1a".
        s->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    } else {
        s->write(data);
    }
    s->flush();
    return true;
}

bool HttpStreamWriter::writeEvent(const QByteArray& data, const QByteArray& event)
{
    QByteArray out;
    if (!event.isEmpty()) out += "event: " + event + '\n';
    for (const QByteArray& line : data.split('\n')) out += "data: " + line + '\n';
    out += '\n';
    return write(out);
}
