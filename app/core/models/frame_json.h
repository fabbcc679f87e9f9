#pragma once
// Quick readers for the JSON text of realtime frames, which a busy connection parses
// thousands of times a second. They read the common forms (objects, arrays, strings with
// simple escapes, integers, true/false/null) and decline everything else; the caller then
// takes the general path, so what they accept is always what that path would have built, and
// every error is that path's.
//
//   std::optional<Json> tree = framejson::readCommon(text);
//   if (!tree) tree = Json::parse(text.begin(), text.end(), nullptr, false);
//
//   std::optional<Envelope> frame = framejson::readFrame(socketText);
//   if (!frame) frame = Envelope::fromText(socketText.toUtf8().toStdString());

#include "app/core/models/envelope.h"
#include "platform/json/json.h"

#include <QStringView>

#include <optional>
#include <string_view>

namespace framejson {

// The tree of text, or nullopt when text holds anything this reader leaves to the library
// (including every malformed text and text nested deeper than json::kMaxDepth).
std::optional<Json> readCommon(std::string_view text);
// The same for UTF-16 text (the tree's texts are UTF-8, as always); it also declines an
// unpaired surrogate.
std::optional<Json> readCommon(QStringView text);

// The envelope Envelope::fromText makes of the UTF-8 form of text, read without that copy
// and with the head's fields read straight into the envelope; nullopt when fromText would
// throw or text holds anything readCommon declines.
std::optional<Envelope> readFrame(QStringView text);

} // namespace framejson
