#pragma once
// Pieces shared by the files of the local chat service: its error answers, readers of request
// bodies that refuse the wrong types, the frames of its demo messages, and the realtime link of
// one connection.

#include "tests/support/fake_service/local_service.h"
#include "tests/support/fake_service/ws_frames.h"

#include <QDateTime>

#include <stdexcept>
#include <string>

namespace testsupport::localservice {

// 10010 for a number that is not E.164, 10014 for a region without codes, 10020 for an
// address that is not one; nothing for a target codes go to.
std::optional<FakeResponse> refuseSignInTarget(const QString& who, const char* key);
bool validServiceEmail(const QString& email);

// A request the service refuses with HTTP 400 and the error envelope.
class BadInput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline FakeResponse refuse(int status, int64_t code, const std::string& msg)
{
    return FakeResponse::body(envelope(code, msg, nullptr), status);
}
inline FakeResponse badRequest(const std::string& msg) { return refuse(400, 400, msg); }
inline FakeResponse notSignedIn() { return refuse(401, 401, "unauthorized"); }
inline FakeResponse forbidden() { return refuse(403, 403, "forbidden"); }
inline FakeResponse notFound(const std::string& what) { return refuse(404, 404, what + " not found"); }

// A test's switch that refuses the next so many requests: true, one fewer left, while it is on.
inline bool takeRefusal(int& switchCount)
{
    if (switchCount <= 0) return false;
    --switchCount;
    return true;
}

// The body as an object; BadInput when it is not one.
inline Json bodyObject(const RecordedRequest& r)
{
    Json body = r.json();
    if (body.is_null() && r.body.trimmed().isEmpty()) return Json::object();
    if (!body.is_object()) throw BadInput("body must be a JSON object");
    return body;
}

// A text member: absent gives nullopt, any other type BadInput.
inline std::optional<std::string> optText(const Json& body, const char* key)
{
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw BadInput(std::string(key) + " must be text");
    return it->get<std::string>();
}

inline std::string requireText(const Json& body, const char* key)
{
    std::optional<std::string> v = optText(body, key);
    if (!v || v->empty()) throw BadInput(std::string(key) + " is required");
    return *v;
}

inline QStringList textList(const Json& body, const char* key)
{
    QStringList out;
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return out;
    if (!it->is_array()) throw BadInput(std::string(key) + " must be a list");
    for (const Json& v : *it) {
        if (!v.is_string()) throw BadInput(std::string(key) + " must hold text");
        out << QString::fromStdString(v.get<std::string>());
    }
    return out;
}

inline std::string isoTime(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

inline QString qtext(const Json& j, const char* key)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

inline Json idArray(const QStringList& ids)
{
    Json out = Json::array();
    for (const QString& id : ids) out.push_back(id.toStdString());
    return out;
}

inline QStringList idsOf(const Json& array)
{
    QStringList out;
    if (!array.is_array()) return out;
    for (const Json& v : array)
        if (v.is_string()) out << QString::fromStdString(v.get<std::string>());
    return out;
}

inline QString deviceKey(const QString& userId, const QString& deviceId) { return userId + '/' + deviceId; }

// A plain-text or attachment message the service itself puts into a conversation (demo history,
// the demo agent's answers, service notes), stored and sent as a sender's device would send it.
struct DemoMessage {
    std::string messageId;
    std::string chatId;
    std::string chatType;            // "direct" or "group"
    Json sender;                     // demoSender(...)
    std::string toId;                // the chat, or a direct chat's other member
    Json fragments;
    int64_t emittedAt = 0;
    Json mentions = Json::array();
    Json reply = nullptr;
    Json metadata = nullptr;         // left out of the payload when null
    std::string tracePrefix = "seed-"; // the trace id is this and the message id; none when empty
    std::string originDeviceId = "seed";
    std::optional<int64_t> seq;      // none: the caller numbers the frame later
};

inline Json demoSender(const std::string& id, const std::string& type, const Json& nickName)
{
    return {{"id", id}, {"type", type}, {"nick_name", nickName}};
}

inline Json demoTextFragments(const std::string& text) { return Json::array({{{"kind", "text"}, {"text", text}}}); }

// The stored "message.send" frame; its key order is what clients of the demo data receive.
inline Json demoMessageFrame(const DemoMessage& m)
{
    Json payload = {{"message_id", m.messageId},
                    {"message_mode", "normal"},
                    {"message", {{"body", {{"fragments", m.fragments}}}, {"context", {{"mentions", m.mentions}, {"reply", m.reply}}}}}};
    if (!m.metadata.is_null()) payload["metadata"] = m.metadata;
    Json frame = frames::envelope("message.send", std::move(payload));
    if (!m.tracePrefix.empty()) frame["trace_id"] = m.tracePrefix + m.messageId;
    frame["emitted_at"] = m.emittedAt;
    frame["chat_id"] = m.chatId;
    frame["chat_type"] = m.chatType;
    frame["sender"] = m.sender;
    frame["origin_device_id"] = m.originDeviceId;
    if (m.seq) frame["seq"] = *m.seq;
    frame["to"] = {{"id", m.toId}, {"type", m.chatType}};
    return frame;
}

// The next number in a conversation's log.
inline int64_t nextSeq(const Json& log) { return static_cast<int64_t>(log.size()) + 1; }

} // namespace testsupport::localservice

namespace testsupport {

struct LocalChatService::Link {
    FakeWsConnection* ws = nullptr;
    std::size_t cursor = 0;
    Caller who;
    // Set with who at the handshake, so relaying a frame builds none of them again.
    std::string userKey;
    std::string deviceKey;
    std::string originDevice;
    Json transitSender;
    bool ready = false;
    std::string nonce;
    std::optional<int64_t> batchId;
    std::size_t batchCount = 0;
    int64_t sentThrough = 0; // the cursor scheme: the highest stream number sent on this link
};

} // namespace testsupport
