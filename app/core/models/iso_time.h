#pragma once
// ISO-8601 / RFC 3339 date-times of REST records, as the service writes them: "2024-05-01T10:00:00Z",
// "2024-05-01 10:00:00.123+02:00", "20240501T100000". A time without offset is local time.
// Out-of-range fields roll over (month 13 is January of the next year).

#include <QString>

#include <cstdint>
#include <optional>

// Milliseconds since the epoch, rounded down; nullopt when the text does not parse.
std::optional<int64_t> parseIsoDateTimeMs(const QString& text);
