/*
 * Converts a directive to and from its JSON object, refusing on reading what lacks a required
 * text.
 */
#include "app/core/services/screenshot/snap_directive.h"

namespace {

QString nonEmptyText(const Json& j, const char* key)
{
    // A missing key, a non-text value and an empty text all come back empty, so fromJson needs
    // just one check per field.
    const auto found = j.find(key);
    if (found == j.end() || !found->is_string()) return {};
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

std::optional<SnapDirective> SnapDirective::fromJson(const Json& j)
{
    if (!j.is_object()) return std::nullopt;
    SnapDirective d{nonEmptyText(j, "id"), nonEmptyText(j, "name"), nonEmptyText(j, "agentId"), nonEmptyText(j, "caption")};
    if (d.id.isEmpty() || d.name.isEmpty() || d.agentId.isEmpty()) return std::nullopt;
    return d;
}

Json SnapDirective::toJson() const
{
    return Json{{"id", id.toStdString()}, {"name", name.toStdString()}, {"agentId", agentId.toStdString()},
                {"caption", caption.toStdString()}};
}
