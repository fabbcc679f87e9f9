/*
 * Turns the "to" and "sender" records of a frame into structs and back, and supplies the text
 * readers used for a frame's head. Both record readers go through those text readers, which look a
 * value up in one fixed table of frequent names and hand out a copy sharing that entry's data.
 * There are two ways into the table: UTF-8 bytes from a parsed JSON tree, and UTF-16 units taken
 * straight from frame text. Values outside the table get a string of their own.
 */
#include "app/core/models/envelope_parts.h"

#include "app/core/models/envelope_head_text.h"
#include "app/core/models/wire_json.h"
#include "app/core/utils/display_name.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

// Entries must stay ASCII, as the lookups equate byte count with character count, and must never
// change, as shared() keeps pointers to them.
const std::array<QString, 21>& commonHeadTexts()
{
    static const std::array<QString, 21> common = {
        QStringLiteral("2"), QStringLiteral("direct"), QStringLiteral("group"), QStringLiteral("user"),
        QStringLiteral("message.send"), QStringLiteral("message.reply"), QStringLiteral("message.ack"),
        QStringLiteral("message.delivered"), QStringLiteral("message.read"), QStringLiteral("message.error"),
        QStringLiteral("message.reaction"), QStringLiteral("message.created"), QStringLiteral("message.add"),
        QStringLiteral("message.done"), QStringLiteral("typing.update"), QStringLiteral("history.transit"),
        QStringLiteral("offline.batch"), QStringLiteral("sync.mark"), QStringLiteral("ping"), QStringLiteral("pong"),
        QStringLiteral("presence.update"),
    };
    return common;
}

// The length of "message.delivered". A longer entry in the table needs this raised with it:
// shared() uses a name's length as an index into an array sized from it.
constexpr qsizetype kLongestCommonHeadText = 17;

// A byte beyond ASCII reads as U+0080 or above in the Latin-1 view, so it cannot match a name by
// accident.
QString fromWire(const std::string& s)
{
    const auto size = static_cast<qsizetype>(s.size());
    if (size <= kLongestCommonHeadText) {
        const QLatin1String bytes(s.data(), size);
        for (const QString& name : commonHeadTexts())
            if (name.size() == size && name == bytes) return name;
    }
    return QString::fromUtf8(s.data(), size);
}

} // namespace

namespace headtext {

QString shared(QStringView text)
{
    // Read for several fields of every frame: only the names of the text's length are looked
    // at, and only one whose first and last units match is compared whole.
    struct Name {
        char16_t first;
        char16_t last;
        const QString* text;
    };
    using BySize = std::array<std::vector<Name>, kLongestCommonHeadText + 1>;
    static const BySize bySize = [] {
        BySize table;
        for (const QString& name : commonHeadTexts())
            table[size_t(name.size())].push_back({name.front().unicode(), name.back().unicode(), &name});
        return table;
    }();
    const qsizetype n = text.size();
    // Must precede front() and back(), which need a unit to read, and the indexing by n below.
    if (n == 0 || n > kLongestCommonHeadText) return text.toString();
    const char16_t first = text.front().unicode();
    const char16_t last = text.back().unicode();
    // For "ping" the slot of length 4 holds "user", "ping" and "pong": "user" fails on its first
    // unit, while "pong" has the same ends and only the full compare tells it apart.
    for (const Name& name : bySize[size_t(n)])
        if (name.first == first && name.last == last &&
            std::memcmp(name.text->constData(), text.data(), size_t(n) * sizeof(char16_t)) == 0)
            return *name.text;
    return text.toString();
}

QString required(const Json& j, std::string_view key)
{
    const Json* v = json::find(j, key);
    // Only strings take the short way; whatever else was found, or nothing, is left to the wire
    // reader, so the errors stay its own.
    return v && v->is_string() ? fromWire(v->get_ref<const std::string&>()) : wire::requireText(j, key);
}

std::optional<QString> optional(const Json& j, std::string_view key)
{
    const Json* v = json::find(j, key);
    if (!v) return std::nullopt;
    return v->is_string() ? fromWire(v->get_ref<const std::string&>()) : wire::optText(j, key);
}

QString orFallback(const Json& j, std::string_view key, const QString& fallback)
{
    const Json* v = json::find(j, key);
    if (!v) return fallback;
    return v->is_string() ? fromWire(v->get_ref<const std::string&>()) : wire::text(j, key, fallback);
}

} // namespace headtext

ChatRef ChatRef::fromJson(const Json& j)
{
    json::asObject(j, "to");
    // Braced initialisers run left to right, so a problem with "id" is raised before one with
    // "type".
    return {headtext::required(j, "id"), headtext::required(j, "type")};
}

// Envelope::toText() writes these keys by hand in the same order; a change here has to be made
// there too.
Json ChatRef::toJson() const
{
    Json out = Json::object();
    out["id"] = json::toStd(id);
    out["type"] = json::toStd(type);
    return out;
}

Sender Sender::fromJson(const Json& j)
{
    json::asObject(j, "sender");
    // The nick name skips the table of shared names, being free text, and is sanitised before it
    // is stored.
    return {headtext::optional(j, "id"), headtext::optional(j, "type"),
            sanitizeDisplayNameOrNull(wire::optText(j, "nick_name"))};
}

Json Sender::toJson() const
{
    Json out = Json::object();
    wire::putOpt(out, "id", id);
    wire::putOpt(out, "type", type);
    wire::putOpt(out, "nick_name", nickName);
    return out;
}
