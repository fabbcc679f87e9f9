#include "app/core/crypto/ratchet/ratchet_header_bytes.h"

QByteArray RatchetHeaderBytes::asBytes() const
{
    return "{\"dh\":\"" + ratchetKey.toBase64() + "\",\"pn\":" + QByteArray::number(pn) + ",\"n\":" + QByteArray::number(n)
         + "}";
}
