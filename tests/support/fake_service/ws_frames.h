#pragma once
// Realtime frames as the service sends them, for scripting the fake service and for the
// expectations of tests. Every frame is an envelope of version "2" stamped with the clock
// in force.
//
//   conn->send(frames::envelope("message.send", {{"text", "hi"}}));
//   conn->send(frames::withFields(frames::envelope("message.send", payload), {{"seq", 7}}));

#include "platform/json/json.h"

#include <optional>
#include <string>

namespace testsupport::frames {

// {"version":"2","event":event,"emitted_at":now,"payload":payload}
Json envelope(const std::string& event, Json payload = Json::object());
// The envelope with further top-level fields set ("trace_id", "seq", "dseq", "chat_id", ...),
// keeping the envelope's key order for the fields it already has.
Json withFields(Json frame, const Json& fields);

// "connect.challenge" with {"nonce": nonce}; no nonce key when nullopt.
Json challenge(const std::optional<std::string>& nonce);
// "hello-ok" with "ack_mode" and "ack_epoch" when given.
Json helloOk(const std::optional<std::string>& ackMode = std::nullopt,
             const std::optional<std::string>& ackEpoch = std::nullopt);
// "hello-fail" with "reason" when given.
Json helloFail(const std::optional<std::string>& reason);
inline const std::string kAuthFailedReason = "authentication failed";

// "ping" without trace id; "pong" repeating a trace id when given.
Json ping();
Json pong(const std::optional<std::string>& traceId = std::nullopt);

// The capability sets a client announces in its "connect" frame.
Json defaultCapabilities(bool e2ee);
Json agentCapabilities();

// The "event" of a frame, or "" when it has none.
std::string eventOf(const Json& frame);

} // namespace testsupport::frames
