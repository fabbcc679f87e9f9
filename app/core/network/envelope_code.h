#pragma once
// The code of a response envelope: 0 for anything that is not an object; an integer "code"
// as it stands; numeric text ("401") as its number; anything else 0.

#include "platform/json/json.h"

#include <cstdint>
#include <optional>

int64_t envelopeCode(const std::optional<Json>& body);
