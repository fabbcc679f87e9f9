/*
 * Fills, wipes and compares byte arrays that hold keys, leaving the randomness, the overwriting
 * and the comparison to OpenSSL.
 */
#include "app/core/crypto/primitives/secret_bytes.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace secret {

QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return out;
}

void wipe(QByteArray& bytes)
{
    // Only wipe storage nobody else shares; detaching first would copy the secret.
    if (!bytes.isEmpty() && !bytes.isDetached()) {
        bytes.clear();
        return;
    }
    // data() would detach a shared array and hand out a fresh copy; the branch above has already
    // returned for those, so this overwrites the real storage.
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

bool equal(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size()) return false;
    if (a.isEmpty()) return true;
    return CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

} // namespace secret
