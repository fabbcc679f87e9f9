#include "app/core/crypto/primitives/hmac.h"

#include "app/core/crypto/primitives/openssl_util.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

using namespace cryptoimpl;

namespace hmac {
namespace {

using MacCtx = std::unique_ptr<EVP_MAC_CTX, Deleter<EVP_MAC_CTX, EVP_MAC_CTX_free>>;

const unsigned char kEmpty[1] = {0};

// HMAC-SHA256 set up once per thread and copied for each call: looking the algorithms up
// costs more than a MAC over a few bytes (the ratchet takes several per message).
const EVP_MAC_CTX* sha256Template()
{
    thread_local const MacCtx ctx = [] {
        using Mac = std::unique_ptr<EVP_MAC, Deleter<EVP_MAC, EVP_MAC_free>>;
        const Mac mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
        if (!mac) fail("HMAC fetch");
        MacCtx c(EVP_MAC_CTX_new(mac.get()));
        if (!c) fail("HMAC context");
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        // Keyed (with no key) so that it can be copied.
        if (EVP_MAC_init(c.get(), kEmpty, 0, params) != 1) fail("HMAC-SHA256 init");
        return c;
    }();
    return ctx.get();
}

} // namespace

QByteArray computeSha256(const QByteArray& data, const QByteArray& key)
{
    QByteArray out(32, Qt::Uninitialized);
    const unsigned char* keyPtr = key.isEmpty() ? kEmpty : u8(key);
    const unsigned char* dataPtr = data.isEmpty() ? kEmpty : u8(data);
    const MacCtx ctx(EVP_MAC_CTX_dup(sha256Template())); // freed (and cleansed) on return
    size_t len = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), keyPtr, size_t(key.size()), nullptr) != 1
        || EVP_MAC_update(ctx.get(), dataPtr, size_t(data.size())) != 1
        || EVP_MAC_final(ctx.get(), u8(out), &len, size_t(out.size())) != 1 || len != 32)
        fail("HMAC-SHA256");
    return out;
}

} // namespace hmac
