#pragma once
// Turns the two outside forms of a chat message into a `Message`: the payload of a realtime
// frame and a stored `messages` row. Pure functions; malformed input raises and the caller
// decides: a column that is no JSON document raises json::JsonParseError (nesting beyond
// json::kMaxDepth and numbers beyond double range included), a value of the wrong shape
// json::JsonTypeError. On the receive path `fromWire` is followed by `stampE2eeMetadata`.
//
//   Message m = MessageMapper::fromWire(envelope);
//   m = co_await MessageMapper::stampE2eeMetadata(envelope, m, isDirect, [&] { return policy.isEnabled(); });
//   if (!MessageMapper::stampE2eeMetadataNow(envelope, m, isDirect, true)) ... // the switch must be read
//   Message stored = MessageMapper::fromRow(row);

#include "app/core/db/tables/message_tables.h"
#include "app/core/models/envelope.h"
#include "app/core/models/message.h"
#include "platform/async/task.h"

#include <functional>
#include <optional>
#include <vector>

class MessageMapper {
public:
    static Message fromWire(const Envelope& envelope);
    static Message fromRow(const MessageRow& row);

    // Sets the metadata from the service's system-message metadata, the decrypt pipeline's
    // markers, or the "sent as plain text" mark; the first that applies wins.
    // encryptionEnabled reads the end-to-end switch (asked only for a plain direct message; none
    // reads as off). The envelope must outlive the call (callers await it at once).
    static Task<Message> stampE2eeMetadata(const Envelope& envelope, Message message, bool direct,
                                           const std::function<Task<bool>()>& encryptionEnabled);
    // The same stamp without waiting, when the frame decides it alone or there is no switch to
    // ask (hasSwitch false); false (the message untouched) when the switch must be read.
    static bool stampE2eeMetadataNow(const Envelope& envelope, Message& message, bool direct, bool hasSwitch);

    // Mention fragments of a "mentions" value: texts are user ids, objects are read as
    // fragments and kept when they are mentions; anything else is skipped.
    static std::vector<MentionFragment> parseMentions(const Json& value);
    static MessageMode modeFromString(const std::optional<QString>& text);
    // Media fragments listed in metadata "archived_media" (index -> local path) read from
    // that path instead of their URL.
    static std::vector<Fragment> withArchivedMediaPaths(std::vector<Fragment> fragments, const std::optional<Json>& metadata);

    // The keys of a service system message that the client reads; nothing else is taken
    // from the wire.
    static const std::vector<std::string>& systemMetadataKeys();

private:
    // What the frame decides alone, and the message stamped once the switch's answer is known.
    struct E2eeStamp {
        std::optional<Json> metadata; // set on the message when present
        bool asksSwitch = false;      // a plain direct message: marked when the switch is on
    };
    static E2eeStamp e2eeStampOf(const Envelope& envelope, bool direct);
    static Message withE2eeStamp(Message message, E2eeStamp stamp, bool encryptionOn);
};
