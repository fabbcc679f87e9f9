#pragma once
// HKDF with HMAC-SHA256: extract with the salt, expand with the info.

#include <QByteArray>

namespace hkdf {

// Output key material of `length` bytes. An empty salt acts as 32 zero bytes.
QByteArray deriveKey(const QByteArray& inputKeyMaterial, const QByteArray& info, int length,
                     const QByteArray& salt);

} // namespace hkdf
