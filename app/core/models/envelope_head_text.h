#pragma once
// Text fields of a frame's head as the wire readers read them (same values, same errors), but
// without a temporary copy, and the names nearly every frame carries as shared constants.

#include "platform/json/json.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

namespace headtext {
QString required(const Json& j, std::string_view key);
std::optional<QString> optional(const Json& j, std::string_view key);
QString orFallback(const Json& j, std::string_view key, const QString& fallback);
// text as a QString: one of the shared names when it is one.
QString shared(QStringView text);
} // namespace headtext
