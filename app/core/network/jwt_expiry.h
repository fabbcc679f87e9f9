#pragma once
// Whether a stored access token should be refreshed before use: tokens that are not JWTs or
// carry no "exp" always; expired ones; after 80 % of their life when "iat" is usable; else
// when at most 300 s remain. A present "exp" or "iat" that is not a number raises
// JwtClaimError; one beyond the 64-bit range makes the token unusable (refresh).

#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

class JwtClaimError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The claims of a three-part token; nullopt when it has none that can be read.
std::optional<Json> decodeJwtClaims(const QString& token);
bool shouldRefreshToken(const QString& token, int64_t nowSeconds);
