// Streamed agent replies: one bubble per stream grown in place, the streams being followed, and
// the final reply joining its stream.
#include "app/features/chat/logic/messages/message_notifier.h"

#include "app/core/db/message_mapper.h"
#include "app/features/chat/logic/messages/message_notifier_log.h"
#include "platform/log/logger.h"

namespace {

using messagenotifier::logger;

// A missing, non-text or empty id gives no value, and the callers then ignore the frame.
std::optional<QString> streamMessageId(const Envelope& envelope)
{
    const Json* id = json::find(envelope.payload, "message_id");
    if (!id || !id->is_string()) return std::nullopt;
    QString text = json::toQString(id->get<std::string>());
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Follows the keys one object at a time and returns null as soon as a step is missing or is not an
// object. The type of the final value is not checked, so callers test it. The result points into
// payload and is valid only as long as payload is.
const Json* nested(const Json& payload, std::initializer_list<const char*> path)
{
    const Json* at = &payload;
    for (const char* key : path) {
        if (!at->is_object()) return nullptr;
        at = json::find(*at, key);
        if (!at) return nullptr;
    }
    return at;
}

// Accepts two shapes: fragments at the top level, or a whole message with them under message.body.
// The top-level key decides: if it is present but not an array, the result is empty and the nested
// shape is not tried. An item with kind "text" and delta "lo" becomes a text fragment "lo"; other
// items are read as ordinary fragments.
std::vector<Fragment> parseDeltaFragments(const Json& payload)
{
    std::vector<Fragment> out;
    if (const Json* list = json::find(payload, "fragments")) {
        if (!list->is_array()) return out;
        for (const Json& item : *list) {
            const Json* kind = item.is_object() ? json::find(item, "kind") : nullptr;
            const Json* delta = item.is_object() ? json::find(item, "delta") : nullptr;
            if (kind && kind->is_string() && kind->get<std::string>() == "text" && delta && delta->is_string()) {
                out.emplace_back(TextFragment{json::toQString(delta->get<std::string>())});
            } else {
                out.push_back(Fragment::fromJson(item));
            }
        }
        return out;
    }
    if (const Json* list = nested(payload, {"message", "body", "fragments"}); list && list->is_array()) {
        for (const Json& item : *list) out.push_back(Fragment::fromJson(item));
    }
    return out;
}

// Follows the same precedence: a top-level value that is not an object gives nothing, even if the
// nested one would be usable.
std::optional<Json> parseStreamingMeta(const Json& payload)
{
    if (const Json* meta = json::find(payload, "streaming")) {
        if (meta->is_object()) return *meta;
        return std::nullopt;
    }
    if (const Json* meta = nested(payload, {"message", "streaming"}); meta && meta->is_object()) return *meta;
    return std::nullopt;
}

// Consecutive text pieces grow one text fragment; anything else ends it.
std::vector<Fragment> appendTextFragments(std::vector<Fragment> fragments, const std::vector<Fragment>& delta)
{
    // For example, "Hel" followed by the pieces "lo", an image and "x" gives "Hello", the image
    // and a separate "x". An empty list takes its first piece as it is.
    for (const Fragment& piece : delta) {
        const auto* text = piece.as<TextFragment>();
        const auto* last = fragments.empty() ? nullptr : fragments.back().as<TextFragment>();
        if (text && last) {
            fragments.back() = TextFragment{last->text + text->text};
        } else {
            fragments.push_back(piece);
        }
    }
    return fragments;
}

} // namespace

// Puts the message in the transcript and in the stream map with one state change. The cap removes
// the oldest map entries only; their bubbles stay in the transcript.
void MessageNotifier::appendStreaming(const Message& message)
{
    StreamingMap streams = state().streamingById;
    streams.set(message.id, message);
    streams.capTo(kMaxTrackedStreams);
    setState(state().copyWith({.items = state().items + QList<Message>{message}, .streamingById = std::move(streams)}));
}

// Swaps a bubble and updates its tracking in one state change. The old message is found by
// equality, so it must be the copy just read from the state; if it is not in the list, the new
// message is added. When both ids are given, untrackId wins. With trackId alone the stream stays
// tracked under its new content.
void MessageNotifier::replaceByIdentity(const Message& oldMessage, const Message& newMessage,
                                        const std::optional<QString>& trackId, const std::optional<QString>& untrackId)
{
    QList<Message> items = state().items;
    auto at = std::find(items.begin(), items.end(), oldMessage);
    if (at != items.end()) {
        *at = newMessage;
    } else {
        items.append(newMessage);
    }
    StreamingMap streams = state().streamingById;
    if (untrackId) {
        streams.remove(*untrackId);
    } else if (trackId) {
        streams.set(*trackId, newMessage);
    }
    streams.capTo(kMaxTrackedStreams);
    setState(state().copyWith({.items = std::move(items), .streamingById = std::move(streams)}));
}

Task<void> MessageNotifier::onStreamStart(Envelope envelope)
{
    if (envelope.chatId != chatId_) co_return;
    auto alive = alive_;
    try {
        Message message = co_await mapFrame(envelope);
        if (!*alive || !live()) co_return;
        // Tested after the await, because a delta for the same stream may have created the bubble
        // while the frame was being mapped.
        if (!message.id.isEmpty() && !state().streamingById.contains(message.id)) appendStreaming(message);
    } catch (...) {
        if (*alive) logger.w("stream start: unreadable frame chat=" + chatId_.toStdString(), std::current_exception());
    }
}

// Contains no await, so the state cannot change between the lookup and the replacement. Pieces are
// appended in the order they arrive.
Task<void> MessageNotifier::onStreamDelta(Envelope envelope)
{
    if (envelope.chatId != chatId_ || !live()) co_return;
    const auto id = streamMessageId(envelope);
    if (!id) co_return;
    try {
        const std::vector<Fragment> delta = parseDeltaFragments(envelope.payload);
        const std::optional<Json> meta = parseStreamingMeta(envelope.payload);
        const Message* tracked = state().streamingById.find(*id);
        // A delta can come without its start having been seen. The bubble is then created from
        // this frame, holding only the pieces it carries, and later deltas grow it.
        if (!tracked) {
            Message message = MessageMapper::fromWire(envelope);
            message.id = *id;
            message.fragments = delta;
            message.streaming = StreamingState::fromJson(meta.value_or(Json::object()))
                                    .copyWith({.status = StreamingStatus::streaming});
            message.localStatus = LocalStatus::streaming;
            appendStreaming(message);
            co_return;
        }
        // A numeric sequence in the frame wins; without one the count goes up by one. From 4, a
        // frame with no number gives 5, and one that says 7.0 gives 7.
        int64_t sequence = tracked->streaming.sequence + 1;
        if (meta) {
            if (const Json* s = json::find(*meta, "sequence"); s && s->is_number()) {
                sequence = s->is_number_integer() ? s->get<int64_t>() : static_cast<int64_t>(s->get<double>());
            }
        }
        // A copy, since tracked points into the state that is about to be replaced.
        const Message old = *tracked;
        const Message grown = old.copyWith({.fragments = appendTextFragments(old.fragments, delta),
                                            .localStatus = LocalStatus::streaming,
                                            .streaming = old.streaming.copyWith({.sequence = sequence})});
        replaceByIdentity(old, grown, *id, std::nullopt);
    } catch (...) {
        logger.w("stream delta: unreadable frame chat=" + chatId_.toStdString(), std::current_exception());
    }
}

// The finished stream stays tracked on purpose: onReply needs the entry to put the final reply in
// place of this bubble.
Task<void> MessageNotifier::onStreamDone(Envelope envelope)
{
    const auto id = streamMessageId(envelope);
    if (!id || !live()) co_return;
    const Message* tracked = state().streamingById.find(*id);
    if (!tracked) co_return;
    const Message old = *tracked;
    const Message done = old.copyWith(
        {.localStatus = LocalStatus::sent, .streaming = old.streaming.copyWith({.status = StreamingStatus::done})});
    replaceByIdentity(old, done, *id, std::nullopt);
}

// Keeps the text received so far but ends the tracking, so onReply no longer finds this stream to
// join.
Task<void> MessageNotifier::onStreamFailed(Envelope envelope)
{
    const auto id = streamMessageId(envelope);
    if (!id || !live()) co_return;
    const Message* tracked = state().streamingById.find(*id);
    if (!tracked) co_return;
    const Message old = *tracked;
    replaceByIdentity(old, old.copyWith({.localStatus = LocalStatus::failed}), std::nullopt, *id);
}

// Tries three places in turn: the tracked stream with the reply's id, whatever its status; the
// latest finished stream of the same sender; and otherwise a new bubble. In the first two cases
// the reply replaces the streamed content entirely and the tracking ends.
Task<void> MessageNotifier::onReply(Envelope envelope)
{
    if (envelope.chatId != chatId_) co_return;
    auto alive = alive_;
    Message reply;
    try {
        reply = co_await mapFrame(envelope);
    } catch (...) {
        if (*alive) logger.w("reply: unreadable frame chat=" + chatId_.toStdString(), std::current_exception());
        co_return;
    }
    if (!*alive || !live()) co_return;

    if (!reply.id.isEmpty()) {
        if (const Message* tracked = state().streamingById.find(reply.id)) {
            const Message old = *tracked;
            replaceByIdentity(old, reply, std::nullopt, reply.id);
            co_return;
        }
    }
    // A stream the service finished under one id and answers under another: only a finished
    // bubble of the same sender may take the reply; one still streaming is not ended by it.
    const Message* joined = nullptr;
    for (const auto& [id, m] : state().streamingById.entries()) {
        const bool finished = m.streaming.status == StreamingStatus::done;
        if (!finished || m.senderId != reply.senderId) continue;
        // The latest finished stream is chosen: of two emitted at 1000 and 2000 the second is
        // taken. On equal times the later entry in the map wins.
        if (!joined || m.emittedAt >= joined->emittedAt) joined = &m;
    }
    if (joined) {
        // Copied because joined points into the stream map, and both the old message and its id
        // are needed for the replacement.
        const Message old = *joined;
        replaceByIdentity(old, reply, std::nullopt, old.id);
        co_return;
    }
    setState(state().copyWith({.items = state().items + QList<Message>{reply}}));
}
