#pragma once
// Payload values read leniently: text must be text to count (anything else reads as empty),
// and a number is made an integer (anything else, or one out of range, reads as absent).

#include "platform/json/json.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <optional>

inline QString payloadText(const Json& payload, const char* key)
{
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) return {};
    return json::toQString(it->get_ref<const std::string&>());
}

inline std::optional<int64_t> payloadInt(const Json& payload, const char* key)
{
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
        return it->get<int64_t>();
    }
    const double value = std::trunc(it->get<double>());
    if (!std::isfinite(value) || value < -9.2e18 || value > 9.2e18) return std::nullopt;
    return int64_t(value);
}
