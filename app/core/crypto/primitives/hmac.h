#pragma once
// HMAC-SHA256.

#include <QByteArray>

namespace hmac {

// 32-byte HMAC-SHA256 of `data` under `key`.
QByteArray computeSha256(const QByteArray& data, const QByteArray& key);

} // namespace hmac
