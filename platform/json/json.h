#pragma once
// The one JSON value type of the code base and the readers' rules of the service records:
// an absent key or null gives the default, a present value of the wrong type throws
// JsonTypeError (the caller handles it), unknown keys are ignored.
//
//   Json j = Json::parse(text);
//   auto name = json::read<std::string>(j, "name");          // "" when absent
//   auto seq  = json::readOpt<int64_t>(j, "seq");             // nullopt when absent
//   auto kind = json::read<std::string>(j, "kind", "text");

#include <nlohmann/json.hpp>

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using Json = nlohmann::ordered_json;

namespace json {

// A present value of the wrong type.
class JsonTypeError : public std::runtime_error {
public:
    JsonTypeError(std::string key, std::string expected, std::string found);
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

// Deepest nesting of arrays and objects accepted from outside text. The JSON library copies,
// compares and prints recursively; a deeper document sent by a peer could exhaust the stack.
inline constexpr int kMaxDepth = 128;

// Outside text that is no JSON document: malformed, nested beyond kMaxDepth, or holding a
// number beyond the range of a double.
class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the arrays and objects of text nest deeper than limit (brackets inside strings do
// not count). Cheap enough to run before every parse of outside text.
bool nestsTooDeep(std::string_view text, int limit = kMaxDepth);

// Parses outside text; nullopt (never throws) when it is no JSON document, as above.
std::optional<Json> tryParse(std::string_view text);
// The same, raising JsonParseError.
Json parse(std::string_view text);

// The value of key, or nullptr when absent, null, or j is not an object.
const Json* find(const Json& j, std::string_view key);

template <typename T> T as(const Json& value, std::string_view key);

template <> bool as<bool>(const Json& value, std::string_view key);
template <> int64_t as<int64_t>(const Json& value, std::string_view key);
template <> int as<int>(const Json& value, std::string_view key);
template <> double as<double>(const Json& value, std::string_view key);
template <> std::string as<std::string>(const Json& value, std::string_view key);
template <> Json as<Json>(const Json& value, std::string_view key);
template <> QString as<QString>(const Json& value, std::string_view key);

// Object and array readers return the value itself after checking its type.
const Json& asObject(const Json& value, std::string_view key);
const Json& asArray(const Json& value, std::string_view key);

template <typename T> T read(const Json& j, std::string_view key, T fallback = T{})
{
    const Json* v = find(j, key);
    return v ? as<T>(*v, key) : fallback;
}

template <typename T> std::optional<T> readOpt(const Json& j, std::string_view key)
{
    const Json* v = find(j, key);
    if (!v) return std::nullopt;
    return as<T>(*v, key);
}

// A list whose items each pass `itemReader`; absent or null gives an empty list.
template <typename Fn> auto readList(const Json& j, std::string_view key, Fn itemReader)
{
    using T = decltype(itemReader(std::declval<const Json&>()));
    std::vector<T> out;
    const Json* v = find(j, key);
    if (!v) return out;
    for (const Json& item : asArray(*v, key)) out.push_back(itemReader(item));
    return out;
}

// Integers written by other services arrive as numbers or numeric strings; both read here.
int64_t readIntLenient(const Json& j, std::string_view key, int64_t fallback = 0);

// UTF-8 JSON text <-> QString.
inline QString toQString(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string toStd(const QString& s) { return s.toStdString(); }

// Name of the JSON type as used in error texts ("string", "number", ...).
std::string typeName(const Json& value);

} // namespace json
