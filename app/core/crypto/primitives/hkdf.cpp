#include "app/core/crypto/primitives/hkdf.h"

#include "app/core/crypto/primitives/hmac.h"
#include "app/core/crypto/primitives/secret_bytes.h"

#include <stdexcept>

namespace hkdf {

// RFC 5869 over our HMAC-SHA256: the library's KDF object is looked up and set up per call,
// which costs more than the two or three MACs a ratchet step needs.
QByteArray deriveKey(const QByteArray& inputKeyMaterial, const QByteArray& info, int length,
                     const QByteArray& salt)
{
    constexpr int kHashLength = 32;
    if (length <= 0 || length > 255 * kHashLength) throw std::invalid_argument("HKDF output length out of range");
    QByteArray prk = hmac::computeSha256(inputKeyMaterial, salt.isEmpty() ? QByteArray(kHashLength, '\0') : salt);
    secret::Wiper wipePrk(prk);
    QByteArray out;
    out.reserve(length + kHashLength);
    QByteArray block;
    QByteArray input;
    for (int i = 1; out.size() < length; ++i) {
        input = block + info + char(i);
        secret::wipe(block);
        block = hmac::computeSha256(input, prk);
        secret::wipe(input);
        out += block;
    }
    secret::wipe(block);
    if (out.size() > length) {
        // Keep only what was asked for, and leave none of the rest behind.
        QByteArray exact = out.left(length);
        secret::wipe(out);
        return exact;
    }
    return out;
}

} // namespace hkdf
