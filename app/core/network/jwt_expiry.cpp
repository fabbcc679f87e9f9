/*
 * Decodes the claims of a JWT and decides from its times whether the token is due for a refresh.
 * shouldRefreshToken reads the claims through decodeJwtClaims, and timeClaim turns "exp" and "iat"
 * into whole seconds or marks them as out of range. A token that cannot be read counts as due,
 * while a JwtClaimError passes through to the caller.
 */
#include "app/core/network/jwt_expiry.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringList>

#include <cmath>

std::optional<Json> decodeJwtClaims(const QString& token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) return std::nullopt;
    // JWT parts come without Base64 padding: a 6-character part gets two '=' to reach 8.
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

// A claim read as a whole number of seconds. A value no 64-bit integer holds cannot be
// compared with the clock: the token counts as unusable.
struct TimeClaim {
    bool present = false;
    std::optional<int64_t> seconds;
};

// Absent and null claims look the same: present stays false. Present without seconds means out of
// range.
TimeClaim timeClaim(const Json& claims, const char* name)
{
    auto it = claims.find(name);
    if (it == claims.end() || it->is_null()) return {};
    if (!it->is_number()) throw JwtClaimError(std::string("claim \"") + name + "\" is not a number");
    if (it->is_number_unsigned()) {
        const uint64_t u = it->get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return {true, std::nullopt};
        return {true, static_cast<int64_t>(u)};
    }
    if (it->is_number_integer()) return {true, it->get<int64_t>()};
    const double d = std::trunc(it->get<double>());
    // The upper bound is exclusive because 2^63 is exact as a double while INT64_MAX is not.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return {true, std::nullopt};
    return {true, static_cast<int64_t>(d)};
}

} // namespace

bool shouldRefreshToken(const QString& token, int64_t nowSeconds)
{
    std::optional<Json> claims = decodeJwtClaims(token);
    if (!claims) return true;
    const TimeClaim exp = timeClaim(*claims, "exp");
    if (!exp.seconds) return true;
    if (nowSeconds >= *exp.seconds) return true;
    // Read only once "exp" lies ahead, so a non-numeric "iat" raises nothing for an expired token.
    const TimeClaim iat = timeClaim(*claims, "iat");
    if (iat.present && !iat.seconds) return true;
    if (iat.seconds && *iat.seconds < *exp.seconds) {
        int64_t life = 0;
        if (__builtin_sub_overflow(*exp.seconds, *iat.seconds, &life)) return true;
        // floor(life * 0.8) in integers: exact where a double loses digits.
        const int64_t used = life / 5 * 4 + life % 5 * 4 / 5;
        // A life of 3600 s gives 2880 s. The sum cannot overflow: used is less than life, so it
        // stays below "exp".
        return nowSeconds >= *iat.seconds + used;
    }
    int64_t left = 0;
    if (__builtin_sub_overflow(*exp.seconds, nowSeconds, &left)) return true;
    // Reached without "iat", or with one that is not before "exp".
    return left <= 300;
}
