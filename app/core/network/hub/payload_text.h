#pragma once
// A payload value that must be text to count: anything else (absent, null, a number) reads
// as empty.

#include "platform/json/json.h"

#include <QString>

inline QString payloadText(const Json& payload, const char* key)
{
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) return {};
    return json::toQString(it->get<std::string>());
}
