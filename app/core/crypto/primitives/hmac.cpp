#include "app/core/crypto/primitives/hmac.h"

#include "app/core/crypto/primitives/openssl_util.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

using namespace cryptoimpl;

namespace hmac {

QByteArray computeSha256(const QByteArray& data, const QByteArray& key)
{
    static const unsigned char kEmpty[1] = {0};
    QByteArray out(32, Qt::Uninitialized);
    unsigned int len = 0;
    const unsigned char* keyPtr = key.isEmpty() ? kEmpty : u8(key);
    const unsigned char* dataPtr = data.isEmpty() ? kEmpty : u8(data);
    if (!HMAC(EVP_sha256(), keyPtr, int(key.size()), dataPtr, size_t(data.size()), u8(out), &len) || len != 32)
        fail("HMAC-SHA256");
    return out;
}

} // namespace hmac
