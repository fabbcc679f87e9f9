#include "app/core/network/jwt_expiry.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringList>

#include <cmath>

std::optional<Json> decodeJwtClaims(const QString& token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) return std::nullopt;
    QByteArray middle = parts[1].toLatin1();
    while (middle.size() % 4 != 0) middle += '=';
    auto decoded = QByteArray::fromBase64Encoding(middle, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(*decoded);
    if (utf8.hasError()) return std::nullopt;
    auto claims = json::tryParse(text.toStdString());
    if (!claims || !claims->is_object()) return std::nullopt;
    return claims;
}

namespace {

std::optional<int64_t> numberClaim(const Json& claims, const char* name)
{
    auto it = claims.find(name);
    if (it == claims.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) throw JwtClaimError(std::string("claim \"") + name + "\" is not a number");
    if (it->is_number_integer()) return it->get<int64_t>();
    return static_cast<int64_t>(std::trunc(it->get<double>()));
}

} // namespace

bool shouldRefreshToken(const QString& token, int64_t nowSeconds)
{
    std::optional<Json> claims = decodeJwtClaims(token);
    if (!claims) return true;
    std::optional<int64_t> exp = numberClaim(*claims, "exp");
    if (!exp) return true;
    if (nowSeconds >= *exp) return true;
    std::optional<int64_t> iat = numberClaim(*claims, "iat");
    if (iat && *iat < *exp) {
        const int64_t threshold = *iat + static_cast<int64_t>(std::floor(double(*exp - *iat) * 0.8));
        return nowSeconds >= threshold;
    }
    return *exp - nowSeconds <= 300;
}
