#pragma once
// Members of the encryption code's stored and wire JSON: a missing or mistyped required member
// is a JsonTypeError naming its key.

#include "app/core/crypto/base64.h"
#include "platform/json/json.h"

#include <cstdint>

namespace cryptojson {

// The member, or null when absent.
inline const Json& member(const Json& j, const char* key)
{
    static const Json kNull;
    const auto it = j.find(key);
    return it == j.end() ? kNull : *it;
}

inline const Json& required(const Json& j, const char* key, bool (Json::*is)() const noexcept, const char* expected)
{
    const Json& v = member(j, key);
    if (!(v.*is)()) throw json::JsonTypeError(key, expected, v.type_name());
    return v;
}

inline QByteArray requiredBytes(const Json& j, const char* key)
{
    return b64::decode(required(j, key, &Json::is_string, "string").get<std::string>());
}

inline int64_t requiredInt(const Json& j, const char* key)
{
    return required(j, key, &Json::is_number_integer, "integer").get<int64_t>();
}

} // namespace cryptojson
