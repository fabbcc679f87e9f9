/*
 * Builds frames as JSON objects and reads the event name back out of one. The frame builders fill
 * a payload and hand it to envelope(), which adds the version, event and time; the capability
 * builders return bare objects without an envelope. An optional value that is not given leaves its
 * key out instead of setting it to null.
 */
#include "tests/support/fake_service/ws_frames.h"

#include "platform/time/clock.h"

namespace testsupport::frames {

Json envelope(const std::string& event, Json payload)
{
    Json f = Json::object();
    f["version"] = "2";
    f["event"] = event;
    f["emitted_at"] = Clock::current().nowMs();
    f["payload"] = std::move(payload);
    return f;
}

// A field the frame already has gets its new value in place; a new one goes in just before
// "payload". With {"seq": 7} on a plain envelope, "seq" is added when the loop reaches "payload",
// so it follows "emitted_at".
Json withFields(Json frame, const Json& fields)
{
    // Inserted before "payload" so the frame reads like the client's writer would put it.
    Json out = Json::object();
    for (auto it = frame.begin(); it != frame.end(); ++it) {
        if (it.key() == "payload")
            for (auto f = fields.begin(); f != fields.end(); ++f)
                if (!frame.contains(f.key())) out[f.key()] = f.value();
        out[it.key()] = fields.contains(it.key()) ? fields[it.key()] : it.value();
    }
    // Adds something only when the frame has no "payload" key, as the loop above then placed no
    // new fields.
    for (auto f = fields.begin(); f != fields.end(); ++f)
        if (!out.contains(f.key())) out[f.key()] = f.value();
    return out;
}

Json challenge(const std::optional<std::string>& nonce)
{
    Json payload = Json::object();
    if (nonce) payload["nonce"] = *nonce;
    return envelope("connect.challenge", std::move(payload));
}

Json helloOk(const std::optional<std::string>& ackMode, const std::optional<std::string>& ackEpoch)
{
    Json payload = Json::object();
    if (ackMode) payload["ack_mode"] = *ackMode;
    if (ackEpoch) payload["ack_epoch"] = *ackEpoch;
    return envelope("hello-ok", std::move(payload));
}

Json helloFail(const std::optional<std::string>& reason)
{
    Json payload = Json::object();
    if (reason) payload["reason"] = *reason;
    return envelope("hello-fail", std::move(payload));
}

Json ping()
{
    return envelope("ping");
}

Json pong(const std::optional<std::string>& traceId)
{
    Json f = envelope("pong");
    return traceId ? withFields(std::move(f), {{"trace_id", *traceId}}) : f;
}

Json defaultCapabilities(bool e2ee)
{
    Json c = Json::object();
    for (const char* key : {"multi_device", "device_replay", "chat_meta_events", "history_sync", "permission_events",
                            "delivery_receipt", "notify_signals", "reliable_delivery", "reliable_delivery_v2"})
        c[key] = true;
    // Without e2ee the key is absent, not false.
    if (e2ee) c["e2ee"] = true;
    return c;
}

Json agentCapabilities()
{
    Json c = Json::object();
    c["multi_device"] = false;
    c["device_replay"] = true;
    c["chat_meta_events"] = true;
    c["notify_signals"] = true;
    c["permission_events"] = true;
    return c;
}

std::string eventOf(const Json& frame)
{
    // A frame that is no object, or whose event is no string, gives an empty name.
    const Json* e = frame.is_object() ? json::find(frame, "event") : nullptr;
    return e && e->is_string() ? e->get<std::string>() : std::string();
}

} // namespace testsupport::frames
