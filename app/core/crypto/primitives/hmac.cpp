#include "app/core/crypto/primitives/hmac.h"

#include "app/core/crypto/primitives/openssl_util.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

using namespace cryptoimpl;

namespace hmac {
namespace {

using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Md = std::unique_ptr<EVP_MD, Deleter<EVP_MD, EVP_MD_free>>;

constexpr int kBlock = 64;
constexpr int kDigest = 32;

// RFC 2104 over SHA-256 with one digest context per thread: the library's MAC object copies
// three digest contexts per call, which costs more than the MAC over a few bytes (the ratchet
// takes several per message).
const EVP_MD* sha256()
{
    static const Md md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    if (!md) fail("SHA256 fetch");
    return md.get();
}

EVP_MD_CTX* digestContext()
{
    thread_local const MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) fail("SHA256 context");
    return ctx.get();
}

void digest(EVP_MD_CTX* ctx, const unsigned char* a, size_t aLength, const unsigned char* b, size_t bLength,
            unsigned char* out)
{
    unsigned int len = 0;
    if (EVP_DigestInit_ex2(ctx, sha256(), nullptr) != 1 || EVP_DigestUpdate(ctx, a, aLength) != 1
        || (bLength > 0 && EVP_DigestUpdate(ctx, b, bLength) != 1) || EVP_DigestFinal_ex(ctx, out, &len) != 1
        || len != kDigest)
        fail("HMAC-SHA256");
}

// Clears the pads and the inner digest, which are derived from the key.
struct Scratch {
    unsigned char pad[kBlock];
    unsigned char inner[kDigest];
    unsigned char longKey[kDigest];
    ~Scratch() { OPENSSL_cleanse(this, sizeof *this); }
};

} // namespace

QByteArray computeSha256(const QByteArray& data, const QByteArray& key)
{
    EVP_MD_CTX* ctx = digestContext();
    Scratch s;
    const unsigned char* k = u8(key);
    size_t kLength = size_t(key.size());
    if (kLength > size_t(kBlock)) {
        digest(ctx, k, kLength, nullptr, 0, s.longKey);
        k = s.longKey;
        kLength = kDigest;
    }
    QByteArray out(kDigest, Qt::Uninitialized);
    for (int i = 0; i < kBlock; ++i) s.pad[i] = 0x36 ^ (size_t(i) < kLength ? k[i] : 0);
    digest(ctx, s.pad, kBlock, u8(data), size_t(data.size()), s.inner);
    for (int i = 0; i < kBlock; ++i) s.pad[i] = 0x5c ^ (size_t(i) < kLength ? k[i] : 0);
    digest(ctx, s.pad, kBlock, s.inner, kDigest, u8(out));
    // A fresh start leaves no state derived from the key in the context between calls.
    if (EVP_DigestInit_ex2(ctx, sha256(), nullptr) != 1) fail("SHA256 init");
    return out;
}

} // namespace hmac
