#include "app/core/crypto/primitives/hkdf.h"

#include "app/core/crypto/primitives/openssl_util.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <stdexcept>

using namespace cryptoimpl;

namespace hkdf {

QByteArray deriveKey(const QByteArray& inputKeyMaterial, const QByteArray& info, int length,
                     const QByteArray& salt)
{
    if (length <= 0 || length > 255 * 32) throw std::invalid_argument("HKDF output length out of range");
    using Kdf = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF, EVP_KDF_free>>;
    using KdfCtx = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
    Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) fail("HKDF fetch");
    KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) fail("HKDF context");

    // OpenSSL wants non-null pointers even for empty inputs.
    static const char kEmpty[1] = {0};
    const QByteArray zeroSalt(32, '\0');
    const QByteArray& realSalt = salt.isEmpty() ? zeroSalt : salt;
    auto ptr = [](const QByteArray& b) { return const_cast<char*>(b.isEmpty() ? kEmpty : b.constData()); };
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ptr(inputKeyMaterial), size_t(inputKeyMaterial.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, ptr(realSalt), size_t(realSalt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, ptr(info), size_t(info.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray out(length, Qt::Uninitialized);
    if (EVP_KDF_derive(ctx.get(), u8(out), size_t(length), params) != 1) fail("HKDF derive");
    return out;
}

} // namespace hkdf
