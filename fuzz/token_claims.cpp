// Claims of access tokens the service hands out: the token as stored, and the input as the
// claims part of an otherwise well-formed token.
#include "app/core/network/jwt_expiry.h"

#include <QByteArray>

#include <cstdint>
#include <limits>

namespace {

void decide(const QString& token)
{
    (void)decodeJwtClaims(token);
    for (int64_t now : {int64_t(0), int64_t(1'700'000'000), std::numeric_limits<int64_t>::max(),
                        std::numeric_limits<int64_t>::min()}) {
        try {
            (void)shouldRefreshToken(token, now);
        } catch (const JwtClaimError&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    decide(QString::fromUtf8(bytes));
    decide(QStringLiteral("h.") +
           QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".s"));
    return 0;
}
