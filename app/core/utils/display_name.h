#pragma once
// Every display name that arrives from the service passes through here when it is read:
// unsafe control and direction characters are stripped, the text is cut to 64 user-perceived
// characters (over-long clusters to 16 code points) and trimmed.

#include <QString>

#include <optional>

QString sanitizeDisplayName(const QString& name);
std::optional<QString> sanitizeDisplayNameOrNull(const std::optional<QString>& name);
