/*
 * Reads typed values out of JSON objects. The readers that take a key look it up and hand the
 * value to a converter, so they differ mainly in what an absent key does: raise, give an empty
 * optional, or give a fallback. Integers pass through exactInt64 or truncatedInt64, which hold the
 * range checks.
 */
#include "app/core/models/wire_json.h"

#include <cmath>
#include <limits>

namespace wire {

namespace {

[[noreturn]] void missing(std::string_view key, const char* expected)
{
    throw json::JsonTypeError(std::string(key), expected, "nothing");
}

[[noreturn]] void outOfRange(std::string_view key, const Json& v)
{
    throw json::JsonTypeError(std::string(key), "64-bit integer", "out-of-range " + json::typeName(v) + " " + v.dump());
}

} // namespace

QString requireText(const Json& j, std::string_view key)
{
    const Json* v = json::find(j, key);
    if (!v) missing(key, "string");
    return json::as<QString>(*v, key);
}

std::optional<QString> optText(const Json& j, std::string_view key)
{
    return json::readOpt<QString>(j, key);
}

QString text(const Json& j, std::string_view key, const QString& fallback)
{
    const Json* v = json::find(j, key);
    return v ? json::as<QString>(*v, key) : fallback;
}

int64_t exactInt64(const Json& v, std::string_view key)
{
    // Tested first because is_number_integer is also true for unsigned values: 9223372036854775808
    // would turn negative in a plain conversion, so it is refused here.
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) outOfRange(key, v);
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    throw json::JsonTypeError(std::string(key), "integer", json::typeName(v) == "number" ? "fractional number" : json::typeName(v));
}

int64_t truncatedInt64(const Json& v, std::string_view key)
{
    if (v.is_number_float()) {
        double d = std::trunc(v.get<double>());
        // 2^63 is exactly representable; every double below it converts without overflow.
        constexpr double limit = 9223372036854775808.0;
        // NaN fails both comparisons, hence the separate finite test. -2^63 is itself a valid
        // int64, so only values below it are refused.
        if (!std::isfinite(d) || d >= limit || d < -limit) outOfRange(key, v);
        return static_cast<int64_t>(d);
    }
    // Integers skip the double: 9007199254740993 would lose its last digit there.
    if (v.is_number()) return exactInt64(v, key);
    throw json::JsonTypeError(std::string(key), "number", json::typeName(v));
}

int64_t requireTruncated(const Json& j, std::string_view key)
{
    const Json* v = json::find(j, key);
    if (!v) missing(key, "number");
    return truncatedInt64(*v, key);
}

// Empty only when the lookup finds nothing; a found value that is not a number still raises.
std::optional<int64_t> optTruncated(const Json& j, std::string_view key)
{
    const Json* v = json::find(j, key);
    if (!v) return std::nullopt;
    return truncatedInt64(*v, key);
}

int64_t requireInt(const Json& j, std::string_view key)
{
    const Json* v = json::find(j, key);
    if (!v) missing(key, "integer");
    return exactInt64(*v, key);
}

std::optional<int64_t> optInt(const Json& j, std::string_view key)
{
    const Json* v = json::find(j, key);
    if (!v) return std::nullopt;
    return exactInt64(*v, key);
}

const Json& requireObject(const Json& j, std::string_view key)
{
    const Json* v = json::find(j, key);
    if (!v) missing(key, "object");
    return json::asObject(*v, key);
}

QString anyText(const Json& v)
{
    // Texts bypass dump, which would add quotes and escapes.
    if (v.is_string()) return json::toQString(v.get_ref<const std::string&>());
    // With the default handler, dump throws on invalid UTF-8 inside a nested text; replace puts
    // U+FFFD there.
    return json::toQString(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<QString> optAnyText(const Json& j, std::string_view key)
{
    const Json* v = json::find(j, key);
    if (!v) return std::nullopt;
    return anyText(*v);
}

} // namespace wire
