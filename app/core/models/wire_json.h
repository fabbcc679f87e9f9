#pragma once
// Strict readers shared by the wire and service records: texts become QString (invalid UTF-8
// turns into U+FFFD), numbers are range-checked instead of wrapping, and a missing required
// key or a value of the wrong type raises json::JsonTypeError naming the key.

#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace wire {

QString requireText(const Json& j, std::string_view key);
std::optional<QString> optText(const Json& j, std::string_view key);
QString text(const Json& j, std::string_view key, const QString& fallback = {});

// Any JSON number, truncated toward zero; a value outside the 64-bit range is rejected.
int64_t truncatedInt64(const Json& value, std::string_view key);
int64_t requireTruncated(const Json& j, std::string_view key);
std::optional<int64_t> optTruncated(const Json& j, std::string_view key);

// A JSON integer only (1.0 is refused); a value outside the 64-bit range is rejected.
int64_t exactInt64(const Json& value, std::string_view key);
int64_t requireInt(const Json& j, std::string_view key);
std::optional<int64_t> optInt(const Json& j, std::string_view key);

const Json& requireObject(const Json& j, std::string_view key);

// A value of any type in its ordinary text form: texts as they are, 42 as "42", true as "true";
// objects and lists as compact JSON.
QString anyText(const Json& value);
std::optional<QString> optAnyText(const Json& j, std::string_view key);

// Writers: an optional key is written only when it holds a value.
inline void putOpt(Json& out, const char* key, const std::optional<QString>& v)
{
    if (v) out[key] = json::toStd(*v);
}
inline void putOpt(Json& out, const char* key, const std::optional<int64_t>& v)
{
    if (v) out[key] = *v;
}

} // namespace wire
