/*
 * Turns outside text into Json values and reads typed values out of them. Both parse functions
 * first scan the nesting depth, then hand the text to the library, and differ only in how they
 * report failure. find() folds absent, null and non-object into nullptr, so its callers convert
 * only values that are present. The as<T> readers then check the stored type before extracting,
 * and raise their errors through mismatch().
 */
#include "platform/json/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace json {

JsonTypeError::JsonTypeError(std::string key, std::string expected, std::string found)
    : std::runtime_error("type error at \"" + key + "\": expected " + expected + ", found " + found)
    , key_(std::move(key))
{
}

bool nestsTooDeep(std::string_view text, int limit)
{
    // One flat pass with a counter, so the scan itself uses no stack per level. With limit 2,
    // "[[]]" passes and "[[[" returns true at its third bracket.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so an escaped quote does not end the string and expose
            // the brackets after it.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return true;
        } else if (c == '}' || c == ']') {
            --depth; // an unmatched closer already makes the text malformed
        }
    }
    return false;
}

std::optional<Json> tryParse(std::string_view text)
{
    if (nestsTooDeep(text)) return std::nullopt;
    // Without exceptions the parser also discards numbers beyond double range.
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

Json parse(std::string_view text)
{
    if (nestsTooDeep(text))
        throw JsonParseError("JSON text nests deeper than " + std::to_string(kMaxDepth) + " levels");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // parse_error for malformed text, out_of_range for a number such as 1e400.
        throw JsonParseError(e.what());
    }
}

const Json* find(const Json& j, std::string_view key)
{
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string typeName(const Json& value)
{
    if (value.is_number()) return "number";
    return value.type_name();
}

static JsonTypeError mismatch(std::string_view key, const char* expected, const Json& v)
{
    return JsonTypeError(std::string(key), expected, typeName(v));
}

template <> bool as<bool>(const Json& v, std::string_view key)
{
    if (!v.is_boolean()) throw mismatch(key, "boolean", v);
    return v.get<bool>();
}

template <> int64_t as<int64_t>(const Json& v, std::string_view key)
{
    // This test comes first because is_number_integer() is also true for unsigned values, and
    // extracting one above INT64_MAX as int64_t would wrap to a negative number.
    // 9223372036854775808 therefore throws here.
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) throw mismatch(key, "64-bit integer", v);
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    // A double that holds a whole number in range is an integer on the wire of some services.
    if (v.is_number_float()) {
        double d = v.get<double>();
        // The upper bound is exclusive: 2^63 is exact as a double but one past INT64_MAX, and
        // converting it would be undefined. 3.0 reads as 3, while 3.5 falls through to the throw.
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d))
            return static_cast<int64_t>(d);
    }
    throw mismatch(key, "integer", v);
}

template <> int as<int>(const Json& v, std::string_view key)
{
    int64_t n = as<int64_t>(v, key);
    // Checked before narrowing, so 2147483648 throws instead of becoming another number.
    if (n < INT32_MIN || n > INT32_MAX) throw mismatch(key, "32-bit integer", v);
    return static_cast<int>(n);
}

template <> double as<double>(const Json& v, std::string_view key)
{
    // Integers pass as well, so 3 reads as 3.0.
    if (!v.is_number()) throw mismatch(key, "number", v);
    return v.get<double>();
}

template <> std::string as<std::string>(const Json& v, std::string_view key)
{
    if (!v.is_string()) throw mismatch(key, "string", v);
    return v.get<std::string>();
}

template <> Json as<Json>(const Json& v, std::string_view)
{
    return v;
}

template <> QString as<QString>(const Json& v, std::string_view key)
{
    return toQString(as<std::string>(v, key));
}

const Json& asObject(const Json& v, std::string_view key)
{
    if (!v.is_object()) throw mismatch(key, "object", v);
    return v;
}

const Json& asArray(const Json& v, std::string_view key)
{
    if (!v.is_array()) throw mismatch(key, "array", v);
    return v;
}

int64_t readIntLenient(const Json& j, std::string_view key, int64_t fallback)
{
    const Json* v = find(j, key);
    if (!v) return fallback;
    if (v->is_string()) {
        const std::string& s = v->get_ref<const std::string&>();
        int64_t out = 0;
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        // from_chars stops at the first character that does not fit, so the pointer test is what
        // rejects "12ab". An empty string, a leading space or a plus sign fails through ec, as
        // does a value beyond 64 bits.
        if (ec != std::errc() || ptr != s.data() + s.size()) throw mismatch(key, "integer", *v);
        return out;
    }
    return as<int64_t>(*v, key);
}

} // namespace json
