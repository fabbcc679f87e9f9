#include "app/core/crypto/ratchet/ratchet_header_bytes.h"

QByteArray RatchetHeaderBytes::asBytes() const
{
    // One buffer: this is built for every message sent and opened.
    const QByteArray dh = ratchetKey.toBase64();
    QByteArray out;
    out.reserve(dh.size() + 64);
    out.append("{\"dh\":\"").append(dh).append("\",\"pn\":").append(QByteArray::number(pn)).append(",\"n\":");
    out.append(QByteArray::number(n)).append('}');
    return out;
}
