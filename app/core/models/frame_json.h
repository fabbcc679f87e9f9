#pragma once
// A quick reader for the JSON text of realtime frames, which a busy connection parses
// thousands of times a second. It reads the common forms (objects, arrays, strings with simple
// escapes, integers, true/false/null) straight into the tree and declines everything else; the
// caller then parses the text with the JSON library, so what it accepts is always the tree the
// library would have built, and every error is the library's.
//
//   std::optional<Json> tree = framejson::readCommon(text);
//   if (!tree) tree = Json::parse(text.begin(), text.end(), nullptr, false);

#include "platform/json/json.h"

#include <optional>
#include <string_view>

namespace framejson {

// The tree of text, or nullopt when text holds anything this reader leaves to the library
// (including every malformed text and text nested deeper than json::kMaxDepth).
std::optional<Json> readCommon(std::string_view text);

} // namespace framejson
