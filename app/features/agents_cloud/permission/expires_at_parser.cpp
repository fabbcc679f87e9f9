/*
 * Turns a JSON expiry value into a local date-time. Numbers and digit texts share one range check,
 * other text is tried as ISO 8601, and the fallback is returned as given, without conversion to
 * local time.
 */
#include "app/features/agents_cloud/permission/expires_at_parser.h"

#include <cmath>

namespace {

// Seconds far outside what a date-time holds read as unreadable.
constexpr double kExpiresMaxSeconds = 1e13;

QDateTime expiresFromSeconds(double seconds, const QDateTime& fallback)
{
    // Must come before the cast: converting a NaN or a double beyond int64_t's range is undefined.
    if (!std::isfinite(seconds) || std::fabs(seconds) > kExpiresMaxSeconds) return fallback;
    // Fractions are cut towards zero, so 90.9 gives 90 seconds.
    return QDateTime::fromSecsSinceEpoch(static_cast<int64_t>(std::trunc(seconds))).toLocalTime();
}

} // namespace

QDateTime parseExpiresAt(const Json& value, const QDateTime& fallback)
{
    if (value.is_number()) return expiresFromSeconds(value.get<double>(), fallback);
    if (!value.is_string()) return fallback;
    const QString text = json::toQString(value.get<std::string>());
    if (text.isEmpty()) return fallback;
    bool isInteger = false;
    const qlonglong seconds = text.toLongLong(&isInteger);
    if (isInteger) return expiresFromSeconds(double(seconds), fallback);
    QDateTime parsed = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (!parsed.isValid()) return fallback;
    return parsed.toLocalTime();
}
