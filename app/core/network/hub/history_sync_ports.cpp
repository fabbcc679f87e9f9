/*
 * Converts history-sync records between JSON and typed structs. The readers go through the small
 * helpers at the top, which look a key up, check its type and throw HistoryRecordError naming the
 * key; null and absent are treated alike, and unknown keys are ignored. A message is not split
 * into fields but rebuilt as a new JSON object with a fixed set of keys, either by copying from a
 * const source or by moving values out of an rvalue. Those two message readers must accept the
 * same input and give the same result, so a change to one belongs in the other.
 */
#include "app/core/network/hub/history_sync_ports.h"

#include <cmath>
#include <limits>

namespace {

std::string toStd(const QString& s) { return s.toStdString(); }

// The second argument ends the sentence: fail("pushed", "a number") throws with the text: history
// record: "pushed" is not a number.
[[noreturn]] void fail(std::string_view key, const char* want)
{
    throw HistoryRecordError("history record: \"" + std::string(key) + "\" is not " + want);
}

// "kind", "chat_id", "message_id", "sender_id", "sender_display_name", "emitted_at", "mode",
// "body", "mentions", "reply", "metadata".
constexpr size_t kMessageKeysAtMost = 11;

// The pointer leads into j, so it holds only while j lives and is not changed. A record that is
// not an object throws here, even when the key asked for is optional.
const Json* present(const Json& j, std::string_view key)
{
    if (!j.is_object()) throw HistoryRecordError("history record: not an object");
    const auto it = j.find(key);
    return it == j.end() || it->is_null() ? nullptr : &*it;
}

// Fractions are cut toward zero: 12.9 gives 12 and -12.9 gives -12. Numeric text such as "12" is
// refused.
int64_t truncated(const Json& v, std::string_view key)
{
    // Tested before is_number_integer(), which is true for unsigned values as well; get<int64_t>()
    // would then turn a number above 2^63 - 1 into a negative one.
    if (v.is_number_unsigned()) {
        const uint64_t n = v.get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) fail(key, "a number in range");
        return static_cast<int64_t>(n);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (!v.is_number_float()) fail(key, "a number");
    // 2^63 is exact as a double; everything in [-2^63, 2^63) converts, nothing else does.
    constexpr double limit = 9223372036854775808.0;
    const double d = std::trunc(v.get<double>());
    // Must come before the cast, because converting a double outside the int64_t range is
    // undefined behaviour.
    if (!std::isfinite(d) || d < -limit || d >= limit) fail(key, "a number in range");
    return static_cast<int64_t>(d);
}

int64_t requiredNumber(const Json& j, std::string_view key)
{
    const Json* v = present(j, key);
    if (!v) fail(key, "a number");
    return truncated(*v, key);
}

// Only an absent or null value gives none; a present value of the wrong type still throws.
std::optional<int64_t> optionalNumber(const Json& j, std::string_view key)
{
    const Json* v = present(j, key);
    return v ? std::optional<int64_t>(truncated(*v, key)) : std::nullopt;
}

QString requiredText(const Json& j, std::string_view key)
{
    const Json* v = present(j, key);
    if (!v || !v->is_string()) fail(key, "text");
    return QString::fromStdString(v->get<std::string>());
}

std::optional<QString> optionalText(const Json& j, std::string_view key)
{
    const Json* v = present(j, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) fail(key, "text");
    return QString::fromStdString(v->get<std::string>());
}

// A raw value kept when it has the wanted shape; null and absent give none.
std::optional<Json> optionalRaw(const Json& j, std::string_view key, bool (Json::*shape)() const noexcept)
{
    const Json* v = present(j, key);
    if (!v) return std::nullopt;
    // The shape is a pointer to one of Json's is_...() members, so one helper serves both arrays
    // and objects.
    if (!((*v).*shape)()) fail(key, "of the expected type");
    return *v;
}

// The value under `key` moved out of `j`: none when absent or null; fails when not of `shape`.
std::optional<Json> takeRaw(Json& j, std::string_view key, bool (Json::*shape)() const noexcept, const char* want)
{
    if (!j.is_object()) throw HistoryRecordError("history record: not an object");
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!((*it).*shape)()) fail(key, want);
    // The key stays in j with a moved-from value, so each key can be taken only once.
    return std::move(*it);
}

Json takeRequiredText(Json& j, std::string_view key)
{
    std::optional<Json> v = takeRaw(j, key, &Json::is_string, "text");
    // An absent or null value ends in the same error as one of the wrong type.
    if (!v) fail(key, "text");
    return std::move(*v);
}

} // namespace

HistorySyncRequest HistorySyncRequest::fromJson(const Json& j)
{
    // Only a true "acks" counts: an older request has none, and anything else is not a promise.
    const Json* acks = present(j, "acks");
    return {requiredText(j, "requester_device_id"), optionalText(j, "since_message_id"),
            optionalNumber(j, "since_emitted_at"), acks && acks->is_boolean() && acks->get<bool>()};
}

Json HistorySyncRequest::toJson() const
{
    Json j = Json::object();
    j["kind"] = "history_sync_request";
    j["requester_device_id"] = toStd(requesterDeviceId);
    // Written as null when there is no value, not left out; present() reads both as none.
    j["since_message_id"] = sinceMessageId ? Json(toStd(*sinceMessageId)) : Json(nullptr);
    j["since_emitted_at"] = sinceEmittedAt ? Json(*sinceEmittedAt) : Json(nullptr);
    // Left out when false, which fromJson reads back as false.
    if (acks) j["acks"] = true;
    return j;
}

HistorySyncProgress HistorySyncProgress::fromJson(const Json& j)
{
    return {requiredNumber(j, "pushed"), requiredNumber(j, "total"), optionalText(j, "current_chat_id")};
}

Json HistorySyncProgress::toJson() const
{
    Json j = Json::object();
    j["kind"] = "history_sync_progress";
    j["pushed"] = pushed;
    j["total"] = total;
    if (currentChatId) j["current_chat_id"] = toStd(*currentChatId);
    return j;
}

HistorySyncDone HistorySyncDone::fromJson(const Json& j)
{
    // Anything but the two other names, a missing one included, reads as complete.
    const Json* reason = present(j, "end_reason");
    const std::string name = reason && reason->is_string() ? reason->get<std::string>() : std::string();
    // An unknown reason is not an error: {"total_pushed": 45, "end_reason": "other"} gives 45 and
    // complete. A missing total_pushed still throws.
    EndReason end = EndReason::complete;
    if (name == "cancelled") end = EndReason::cancelled;
    if (name == "error") end = EndReason::error;
    return {requiredNumber(j, "total_pushed"), end, optionalText(j, "error_message")};
}

Json HistorySyncDone::toJson() const
{
    // Indexed by the enum's value, so the order must follow the declaration of EndReason:
    // cancelled is 1 and picks the second name.
    static constexpr const char* names[] = {"complete", "cancelled", "error"};
    Json j = Json::object();
    j["kind"] = "history_sync_done";
    j["total_pushed"] = totalPushed;
    j["end_reason"] = names[static_cast<int>(endReason)];
    if (errorMessage) j["error_message"] = toStd(*errorMessage);
    return j;
}

Json HistorySyncCancel::toJson() const { return Json{{"kind", "history_sync_cancel"}}; }

HistorySyncAck HistorySyncAck::fromJson(const Json& j)
{
    return {requiredNumber(j, "received"), optionalNumber(j, "resend_from")};
}

Json HistorySyncAck::toJson() const
{
    Json j = Json::object();
    j["kind"] = "history_sync_ack";
    j["received"] = received;
    // Tests for presence, not for a non-zero value: a resend from position 0 is written as 0.
    if (resendFrom) j["resend_from"] = *resendFrom;
    return j;
}

HistorySyncMessage HistorySyncMessage::fromJson(const Json& j)
{
    Json out = Json::object();
    // Set here whatever "kind" the source holds, which is not checked.
    out["kind"] = "history_sync_message";
    out["chat_id"] = toStd(requiredText(j, "chat_id"));
    out["message_id"] = toStd(requiredText(j, "message_id"));
    out["sender_id"] = toStd(requiredText(j, "sender_id"));
    if (auto name = optionalText(j, "sender_display_name")) out["sender_display_name"] = toStd(*name);
    out["emitted_at"] = requiredNumber(j, "emitted_at");
    // A missing mode becomes "text" and a missing body an empty array, so a payload read here
    // holds both keys. An empty mode text is kept as it is.
    out["mode"] = toStd(optionalText(j, "mode").value_or(QStringLiteral("text")));
    out["body"] = optionalRaw(j, "body", &Json::is_array).value_or(Json::array());
    if (auto mentions = optionalRaw(j, "mentions", &Json::is_array)) out["mentions"] = std::move(*mentions);
    if (auto reply = optionalRaw(j, "reply", &Json::is_object)) out["reply"] = std::move(*reply);
    if (auto metadata = optionalRaw(j, "metadata", &Json::is_object)) out["metadata"] = std::move(*metadata);
    return {std::move(out)};
}

// Values leave j one by one, so a throw halfway, say for a bad "emitted_at", leaves j without the
// ids already taken; a caller cannot read it again after a failure.
HistorySyncMessage HistorySyncMessage::fromJson(Json&& j)
{
    // Checked in the same order as a copy is, with the same keys in the same order.
    Json out = Json::object();
    // Room for every key at once: the object grew four times for each record otherwise.
    out.get_ref<Json::object_t&>().reserve(kMessageKeysAtMost);
    out["kind"] = "history_sync_message";
    out["chat_id"] = takeRequiredText(j, "chat_id");
    out["message_id"] = takeRequiredText(j, "message_id");
    out["sender_id"] = takeRequiredText(j, "sender_id");
    if (auto name = takeRaw(j, "sender_display_name", &Json::is_string, "text")) out["sender_display_name"] = std::move(*name);
    // Read by value, since truncation may change the number: 1700.9 is stored as 1700.
    out["emitted_at"] = requiredNumber(j, "emitted_at");
    std::optional<Json> mode = takeRaw(j, "mode", &Json::is_string, "text");
    out["mode"] = mode ? std::move(*mode) : Json("text");
    std::optional<Json> body = takeRaw(j, "body", &Json::is_array, "of the expected type");
    out["body"] = body ? std::move(*body) : Json::array();
    if (auto mentions = takeRaw(j, "mentions", &Json::is_array, "of the expected type")) out["mentions"] = std::move(*mentions);
    if (auto reply = takeRaw(j, "reply", &Json::is_object, "of the expected type")) out["reply"] = std::move(*reply);
    if (auto metadata = takeRaw(j, "metadata", &Json::is_object, "of the expected type")) out["metadata"] = std::move(*metadata);
    return {std::move(out)};
}

// A default-built message holds an empty object and gives an empty id. Both readers put text here;
// a payload filled by hand with another type makes value() throw.
QString HistorySyncMessage::chatId() const { return QString::fromStdString(payload.value("chat_id", std::string())); }

QString HistorySyncMessage::messageId() const
{
    return QString::fromStdString(payload.value("message_id", std::string()));
}
