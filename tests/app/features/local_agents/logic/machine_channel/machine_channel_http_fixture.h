#pragma once
// Raw HTTP/1.1 requests on a real loopback socket, the answer read whole (chunked bodies
// decoded), for the machine channel's service tests.

#include "platform/json/json.h"

#include <QByteArray>
#include <QList>
#include <QPair>

namespace machinetest {

struct RawAnswer {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Json json() const;
};

// Sends the bytes as they stand and reads until the server closes the connection.
RawAnswer sendRaw(quint16 port, const QByteArray& request);
// A POST with the given authorization value (none when empty) and body.
RawAnswer post(quint16 port, const QByteArray& path, const QByteArray& authorization, const QByteArray& body,
               const QByteArray& method = "POST");

} // namespace machinetest
