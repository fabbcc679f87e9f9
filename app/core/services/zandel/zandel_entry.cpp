/*
 * Converts a remembered mini app to JSON and back. Reading checks each value's type and treats a
 * wrong one as missing; only a missing host or last address rejects the entry, while other fields
 * fall back to a default.
 */
#include "app/core/services/zandel/zandel_entry.h"

#include <cstdint>

namespace {

QString zandelEntryText(const Json& j, const char* key)
{
    const auto it = j.find(key);
    // The type is checked first because get would throw on a value that is not a string.
    if (it == j.end() || !it->is_string()) return {};
    return json::toQString(it->get<std::string>());
}

// Only whole numbers of the 64-bit range: 3.0 or 1e3 are written as doubles and, like 2^63 and
// above, read as absent.
std::optional<int64_t> zandelEntryInt(const Json& j, const char* key)
{
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    // Without this check 2^63 would turn into a negative number in the conversion below.
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
    return it->get<int64_t>();
}

} // namespace

// Both texts are replaced, even by empty ones, so a caller that wants to keep one passes the
// current value.
ZandelEntry ZandelEntry::copyWith(const QString& newResolvedName, const QString& newResolvedIconUrl) const
{
    ZandelEntry e = *this;
    e.resolvedName = newResolvedName;
    e.resolvedIconUrl = newResolvedIconUrl;
    return e;
}

Json ZandelEntry::toJson() const
{
    Json j = Json::object();
    j["host"] = json::toStd(host);
    j["name"] = json::toStd(name);
    // A key left out here reads back as empty text, so nothing is lost.
    if (!iconUrl.isEmpty()) j["iconUrl"] = json::toStd(iconUrl);
    j["lastUrl"] = json::toStd(lastUrl);
    j["lastOpenedAtMs"] = lastOpenedAtMs;
    if (!ownerAgentId.isEmpty()) j["ownerAgentId"] = json::toStd(ownerAgentId);
    if (!resolvedName.isEmpty()) j["resolvedName"] = json::toStd(resolvedName);
    if (!resolvedIconUrl.isEmpty()) j["resolvedIconUrl"] = json::toStd(resolvedIconUrl);
    if (firstOpenedAtMs > 0) j["firstOpenedAtMs"] = firstOpenedAtMs;
    return j;
}

std::optional<ZandelEntry> ZandelEntry::fromJson(const Json& j)
{
    if (!j.is_object()) return std::nullopt;
    ZandelEntry e;
    e.host = zandelEntryText(j, "host");
    e.lastUrl = zandelEntryText(j, "lastUrl");
    if (e.host.isEmpty() || e.lastUrl.isEmpty()) return std::nullopt;
    e.name = zandelEntryText(j, "name");
    if (e.name.isEmpty()) e.name = e.host;
    e.iconUrl = zandelEntryText(j, "iconUrl");
    e.lastOpenedAtMs = zandelEntryInt(j, "lastOpenedAtMs").value_or(0);
    e.ownerAgentId = zandelEntryText(j, "ownerAgentId");
    e.resolvedName = zandelEntryText(j, "resolvedName");
    e.resolvedIconUrl = zandelEntryText(j, "resolvedIconUrl");
    const std::optional<int64_t> first = zandelEntryInt(j, "firstOpenedAtMs");
    // Needs lastOpenedAtMs set above. With a last time of 5000, a first time that is missing, 0 or
    // negative becomes 5000.
    e.firstOpenedAtMs = first && *first >= 1 ? *first : e.lastOpenedAtMs;
    return e;
}
