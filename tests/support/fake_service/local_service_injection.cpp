// Events the service pushes on its own (a signal, a recall, an invalidation) sent now to
// every device of the given users, as the realtime link carries them; each signal with an
// event id of its own; and what a test's other device or process would bring about: an
// account signed in, a direct conversation, a message sent from elsewhere.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"
#include "tests/support/fake_service/ws_frames.h"

#include <algorithm>
#include <utility>

namespace testsupport {

using namespace localservice;

// Turns what another device or the service itself would cause into state changes and pushed
// frames, without an HTTP request. Signals go through inject, which wraps the payload in an
// envelope, merges extra fields only when they form a non-empty object, and fans the frame out
// under an empty Caller. A posted message takes another path: its frame is stored in the chat's
// log first and then fanned out under its sender's name. The account and chat helpers return the
// ids that the posting method takes.
void LocalChatService::inject(const QStringList& userIds, const std::string& event, Json payload, const Json& fields)
{
    Json frame = frames::envelope(event, std::move(payload));
    if (fields.is_object() && !fields.empty()) frame = frames::withFields(std::move(frame), fields);
    fanOut(frame, userIds, Caller{}, false);
}

void LocalChatService::pushSignal(const QStringList& userIds, const char* type, const QString& entityId)
{
    if (userIds.isEmpty()) return;
    // One event id is drawn per call, so all users of this call get the same id, while a second
    // call gets a new one.
    inject(userIds, "notify.signal",
           Json{{"type", type}, {"entity_id", entityId.toStdString()}, {"event_id", nextId("ev").toStdString()}});
}

std::pair<QString, QString> LocalChatService::addSignedInAccount(const QString& phone, const QString& nickname)
{
    const QString id = createUser(phone, QString(), nickname);
    const Json session = issueSession(id);
    changed();
    return {id, QString::fromStdString(session["access_token"].get<std::string>())};
}

QString LocalChatService::directChat(const QString& a, const QString& b)
{
    for (const auto& [id, conv] : state_["conversations"].items()) {
        // The type test comes first, so the deleted flag is read only on direct conversations,
        // where it must be a boolean.
        if (conv["type"] != "direct" || conv["deleted"].get<bool>()) continue;
        const QStringList ids = participantIds(conv);
        // Member order does not matter: asking for (a, b) or (b, a) finds the same chat.
        if (ids.size() == 2 && ids.contains(a) && ids.contains(b)) return QString::fromStdString(id);
    }
    const QString id = createConversation(QStringLiteral("direct"), a, {b}, QString());
    changed();
    return id;
}

QString LocalChatService::postText(const QString& senderId, const QString& chatId, const QString& text)
{
    // An unknown chat ends here with an empty id, before anything is stored or sent.
    Json* conv = conversation(chatId);
    if (!conv) return {};
    Json& log = state_["messages"][chatId.toStdString()];
    if (!log.is_array()) log = Json::array();
    const QString messageId = nextId("m");
    const QStringList members = participantIds(*conv);
    // In a direct chat the message is addressed to the first member who is not the sender; a
    // group, or a chat with nobody else in it, is addressed by its own id.
    const auto other = std::find_if(members.begin(), members.end(), [&](const QString& m) { return m != senderId; });
    const Json frame = demoMessageFrame({.messageId = messageId.toStdString(),
                                         .chatId = chatId.toStdString(),
                                         .chatType = (*conv)["type"] == "group" ? "group" : "direct",
                                         .sender = demoSender(senderId.toStdString(), "user", publicUser(senderId)["nickname"]),
                                         .toId = (*conv)["type"] == "group" || other == members.end()
                                                     ? chatId.toStdString()
                                                     : other->toStdString(),
                                         .fragments = demoTextFragments(text.toStdString()),
                                         .emittedAt = Clock::current().nowMs(),
                                         .tracePrefix = "t-",
                                         .originDeviceId = "other-device",
                                         .seq = nextSeq(log)});
    // Appended only once the frame is complete, because nextSeq(log) has to see the log without
    // this message.
    log.push_back(frame);
    touch(*conv);
    fanOut(frame, members, Caller{senderId, QStringLiteral("other-device")}, true);
    changed();
    return messageId;
}

} // namespace testsupport
