/*
 * Builds a Message from a frame payload or a stored row, reading JSON through the small helpers at
 * the top. A received message gets its metadata in a second step: `e2eeStampOf` looks at the frame
 * alone, and the two stamping methods apply its result, one of them after asking for the
 * encryption switch. A stored row already has its metadata, which also redirects media fragments
 * to local files. Nothing here keeps state between calls apart from two constant objects built on
 * first use.
 */
#include "app/core/db/message_mapper.h"

namespace {

// An absent key gives nullptr, while a value of another shape raises, so callers can treat a null
// result as "not sent". The pointer leads into `j` and must not outlive it.
const Json* objectAt(const Json& j, std::string_view key)
{
    const Json* v = json::find(j, key);
    return v ? &json::asObject(*v, key) : nullptr;
}

// One bad item raises and loses the whole list; no partial result is returned.
std::vector<Fragment> fragmentList(const Json& list, std::string_view key)
{
    std::vector<Fragment> out;
    for (const Json& item : json::asArray(list, key)) out.push_back(Fragment::fromJson(json::asObject(item, key)));
    return out;
}

Json parseColumn(const QString& text)
{
    return json::parse(text.toStdString());
}

} // namespace

// Compares exactly, so a missing, unknown or differently cased mode reads as normal instead of
// raising.
MessageMode MessageMapper::modeFromString(const std::optional<QString>& text)
{
    return text && *text == u"thinking" ? MessageMode::thinking : MessageMode::normal;
}

// More lenient than `fragmentList`: a value that is no array gives an empty list. An object item
// still goes through `Fragment::fromJson`, so whatever that raises passes through.
std::vector<MentionFragment> MessageMapper::parseMentions(const Json& value)
{
    std::vector<MentionFragment> out;
    if (!value.is_array()) return out;
    for (const Json& item : value) {
        if (item.is_string()) {
            out.push_back(MentionFragment{json::toQString(item.get<std::string>()), std::nullopt});
        } else if (item.is_object()) {
            Fragment f = Fragment::fromJson(item);
            if (auto m = f.as<MentionFragment>()) out.push_back(*m);
        }
    }
    return out;
}

// Leaves `metadata` untouched; the stamping methods fill it afterwards.
Message MessageMapper::fromWire(const Envelope& envelope)
{
    const Json& payload = envelope.payload;
    Message m;
    // An id that is missing or no string leaves `m.id` at its initial value instead of raising.
    if (const Json* id = json::find(payload, "message_id"); id && id->is_string()) m.id = json::toQString(id->get<std::string>());
    m.mode = modeFromString(json::readOpt<QString>(payload, "message_mode"));

    static const Json empty = Json::object(); // made once: it costs a block each time
    // With no "message" object the lookups below run on an empty one and find nothing, so the
    // envelope's own fields are still taken over.
    const Json* message = objectAt(payload, "message");
    const Json& msg = message ? *message : empty;
    const Json* body = objectAt(msg, "body");
    if (body) {
        if (const Json* fragments = json::find(*body, "fragments")) m.fragments = fragmentList(*fragments, "fragments");
    }
    if (const Json* context = objectAt(msg, "context")) {
        if (const Json* mentions = json::find(*context, "mentions")) m.mentions = parseMentions(*mentions);
        if (const Json* reply = objectAt(*context, "reply")) m.replyTo = ReplyRef::fromJson(*reply);
    }
    if (const Json* streaming = objectAt(msg, "streaming")) m.streaming = StreamingState::fromJson(*streaming);

    // The envelope's chat id wins; the recipient's id stands in when there is none. With neither,
    // `chatId` keeps its initial value.
    if (envelope.chatId)
        m.chatId = *envelope.chatId;
    else if (envelope.to)
        m.chatId = envelope.to->id;
    if (envelope.sender) {
        m.senderId = envelope.sender->id.value_or(QString());
        m.senderDisplayName = envelope.sender->nickName;
    }
    m.emittedAt = envelope.emittedAt;
    // Derived from the streaming state, so this has to stay below the line that reads "streaming".
    m.localStatus = m.streaming.status == StreamingStatus::streaming ? LocalStatus::streaming : LocalStatus::sent;
    return m;
}

// The keys are positions in the fragment list written as decimal text: {"1": "/a.jpg"} changes the
// second fragment, and only if that is media. The stored order of fragments must therefore stay as
// it was when the paths were recorded.
std::vector<Fragment> MessageMapper::withArchivedMediaPaths(std::vector<Fragment> fragments,
                                                            const std::optional<Json>& metadata)
{
    if (!metadata || !metadata->is_object()) return fragments;
    auto it = metadata->find("archived_media");
    if (it == metadata->end() || !it->is_object() || it->empty()) return fragments;
    const Json& paths = *it;
    for (size_t i = 0; i < fragments.size(); ++i) {
        const MediaFragment* media = fragments[i].as<MediaFragment>();
        if (!media) continue;
        auto entry = paths.find(std::to_string(i));
        // An empty path counts as no entry, so the fragment keeps its URL.
        if (entry == paths.end() || !entry->is_string() || entry->get<std::string>().empty()) continue;
        // `media` points into `fragments[i]`, so the change is made on a copy that then replaces
        // the element.
        MediaFragment local = *media;
        local.url.clear();
        local.localPath = json::toQString(entry->get<std::string>());
        fragments[i] = local;
    }
    return fragments;
}

Message MessageMapper::fromRow(const MessageRow& row)
{
    Message m;
    m.id = row.id;
    m.clientMsgId = row.clientMsgId;
    m.chatId = row.chatId;
    m.senderId = row.senderId;
    m.senderDisplayName = row.senderDisplayName;
    // Metadata is parsed before the body because the next line takes the archived paths from it.
    if (row.metadataJson) m.metadata = json::asObject(parseColumn(*row.metadataJson), "metadata_json");
    m.fragments = withArchivedMediaPaths(fragmentList(parseColumn(row.bodyJson), "body_json"), m.metadata);
    if (row.mentionsJson) {
        // Stricter than `parseMentions`: a bare user id raises here, as each stored item must be
        // an object. Fragments of another kind are dropped.
        for (const Fragment& f : fragmentList(parseColumn(*row.mentionsJson), "mentions_json"))
            if (auto mention = f.as<MentionFragment>()) m.mentions.push_back(*mention);
    }
    if (row.replyJson) m.replyTo = ReplyRef::fromJson(json::asObject(parseColumn(*row.replyJson), "reply_json"));
    m.mode = modeFromString(row.mode);
    m.emittedAt = row.emittedAt;
    m.streaming = StreamingState::defaults();
    m.localStatus = LocalStatus::sent; // a stored message is final
    return m;
}

const std::vector<std::string>& MessageMapper::systemMetadataKeys()
{
    static const std::vector<std::string> keys{"kind",      "member_name", "actor_name", "new_title",
                                               "text_i18n", "outcome",     "operation",  "payload"};
    return keys;
}

// Tries the service's metadata, then the "_metadata" markers, and otherwise leaves the question to
// the switch. A stamp with metadata has `asksSwitch` false, so the switch is not read for it.
MessageMapper::E2eeStamp MessageMapper::e2eeStampOf(const Envelope& envelope, bool direct)
{
    const Json& payload = envelope.payload;
    // A frame that carried ciphertext holds the sender's own object after decryption: system
    // lines come from the service only.
    const bool fromPeer = envelope.ciphertextFragments.has_value();
    auto metadata = payload.find("metadata");
    if (!fromPeer && metadata != payload.end() && metadata->is_object()) {
        auto kind = metadata->find("kind");
        if (kind != metadata->end() && kind->is_string()) {
            // Only what the system lines read; local keys such as "archived_media" (a path)
            // or the encryption marks are never taken from the wire.
            Json kept = Json::object();
            // Keys the service did not send stay absent: {"kind": "x", "archived_media": {}}
            // becomes {"kind": "x"}.
            for (const std::string& key : systemMetadataKeys())
                if (auto v = metadata->find(key); v != metadata->end()) kept[key] = *v;
            return {std::move(kept)};
        }
    }
    auto marker = payload.find("_metadata");
    if (marker != payload.end() && marker->is_object()) {
        auto kind = marker->find("kind");
        if (kind != marker->end() && kind->is_string()) {
            const std::string k = kind->get<std::string>();
            // The stamp is built anew from the kind, so other fields of the marker do not reach
            // the message.
            if (k == "encrypted_undelivered" || k == "encrypted_unsupported") return {Json{{"kind", k}}};
        }
        auto encrypted = marker->find("e2ee_encrypted");
        // The flag counts only on a frame that carried ciphertext, and only as a real boolean
        // true.
        if (fromPeer && encrypted != marker->end() && encrypted->is_boolean() && encrypted->get<bool>())
            return {Json{{"e2ee_encrypted", true}}};
    }
    return {std::nullopt, !envelope.ciphertextFragments && direct};
}

Message MessageMapper::withE2eeStamp(Message message, E2eeStamp stamp, bool encryptionOn)
{
    // The mark needs all three: no metadata yet, a plain direct message and the switch on. With
    // the switch off, the message keeps the metadata it came with.
    if (!stamp.metadata && stamp.asksSwitch && encryptionOn) stamp.metadata = Json{{"degraded_plaintext", true}};
    if (stamp.metadata) message.metadata = std::move(stamp.metadata);
    return message;
}

bool MessageMapper::stampE2eeMetadataNow(const Envelope& envelope, Message& message, bool direct, bool hasSwitch)
{
    E2eeStamp stamp = e2eeStampOf(envelope, direct);
    // Leaves before the message is touched, so the caller can hand the same message to the waiting
    // variant.
    if (stamp.asksSwitch && hasSwitch) return false;
    if (stamp.metadata) message.metadata = std::move(stamp.metadata);
    return true;
}

Task<Message> MessageMapper::stampE2eeMetadata(const Envelope& envelope, Message message, bool direct,
                                               const std::function<Task<bool>()>& encryptionEnabled)
{
    // The frame is evaluated before the wait; after it, only the stamp and the message are used.
    E2eeStamp stamp = e2eeStampOf(envelope, direct);
    bool enabled = false;
    // Calling an empty std::function would throw, hence the second test; without a reader
    // `enabled` stays false.
    if (stamp.asksSwitch && encryptionEnabled) enabled = co_await encryptionEnabled();
    co_return withE2eeStamp(std::move(message), std::move(stamp), enabled);
}
