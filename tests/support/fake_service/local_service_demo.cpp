// Seed data of the local chat service: two accounts that are friends, a direct conversation
// and a shared group with messages of several kinds, so a first sign-in shows a populated list.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"
#include "tests/support/fake_service/ws_frames.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

namespace testsupport {

using namespace localservice;

namespace {

// Builds demo accounts, conversations and message logs directly in the service's JSON state,
// without going through request handlers. seedDemo() creates the two accounts, and
// seedHistoryTour() later looks them up by phone, so it adds nothing until they exist. Both append
// frames to the log under state_["messages"], taking each sequence number from that log, then set
// the conversation's updated_ms themselves and finish with changed(). Only the history tour leaves
// a marker in the state that stops a second run.
Json textBody(const std::string& text)
{
    return Json{{"kind", "text"}, {"text", text}};
}

} // namespace

// Has no marker of its own that would stop a second run, unlike seedHistoryTour(), so the caller
// decides when it runs. Both accounts must exist before befriend() and the conversations can use
// their ids.
void LocalChatService::seedDemo()
{
    const QString ada = createUser(kDemoPhoneA, QStringLiteral("ada@demo.invalid"), QStringLiteral("Ada Demo"));
    const QString ben = createUser(kDemoPhoneB, QStringLiteral("ben@demo.invalid"), QStringLiteral("Ben Demo"));
    befriend(ada, ben);
    const QString direct = createConversation("direct", ada, {ben}, QString());
    const QString group = createConversation("group", ada, {ben}, QStringLiteral("Demo group"));
    Json& conv = *conversation(group);
    conv["description"] = "Where the demo accounts meet";
    conv["announcements"].push_back({{"id", nextId("an").toStdString()}, {"conversation_id", group.toStdString()},
                                     {"content", "Welcome! Sign in as the other demo account in a second window."},
                                     {"author_id", ada.toStdString()}, {"created_at", isoTime(Clock::current().nowMs())},
                                     {"updated_at", isoTime(Clock::current().nowMs())}});
    // Matches the single announcement pushed above. The announcement routes read this value as an
    // integer and add one to it.
    conv["announcement_revision"] = 1;

    // A small picture, kept as an uploaded file so its URL serves.
    QImage image(64, 64, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so the fill is what gives the picture its content.
    image.fill(QColor(0x3d, 0x7e, 0xd8));
    QByteArray png;
    // The PNG is encoded into memory first, so the byte count is known for both the file entry and
    // the message fragment.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The same id names the file on disk, keys the entry in state_["files"] and appears in the
    // picture's URL, so the three must stay equal.
    const QString fileId = nextId("f") + QStringLiteral("-demo");
    QFile out(filesDir() + QLatin1Char('/') + fileId);
    if (out.open(QIODevice::WriteOnly)) out.write(png);
    state_["files"][fileId.toStdString()] = {{"name", "square.png"}, {"mime", "image/png"}, {"size", png.size()}};
    const Json picture = {{"kind", "image"}, {"url", "/files/" + fileId.toStdString() + "/square.png"},
                          {"name", "square.png"}, {"mime", "image/png"}, {"size", png.size()}, {"width", 64},
                          {"height", 64}};

    // post() adds a minute before using this value, so the first message is stamped nine minutes
    // ago and the fourth, the direct one, six minutes ago.
    int64_t at = Clock::current().nowMs() - 10 * 60'000;
    auto post = [&](const QString& chatId, const QString& from, Json fragments, Json mentions = Json::array()) {
        // Indexing creates a null entry for a conversation without a log, so it is turned into an
        // array before nextSeq() reads it. The sequence number is worked out before push_back()
        // appends the frame.
        Json& log = state_["messages"][chatId.toStdString()];
        if (log.is_null()) log = Json::array();
        const Json* c = conversation(chatId);
        const std::string messageId = nextId("m").toStdString();
        log.push_back(demoMessageFrame({.messageId = messageId,
                                        .chatId = chatId.toStdString(),
                                        .chatType = (*c)["type"] == "group" ? "group" : "direct",
                                        .sender = demoSender(from.toStdString(), "user", user(from)["nickname"]),
                                        .toId = chatId.toStdString(),
                                        .fragments = fragments,
                                        .emittedAt = at += 60'000,
                                        .mentions = mentions,
                                        .seq = nextSeq(log)}));
    };
    post(group, ada, Json::array({textBody("Hello everyone, this is the demo group.")}));
    post(group, ben, Json::array({textBody("Hi Ada! Here is a picture:"), picture}));
    // The mention is given twice: as a fragment, where it takes its place in the text, and in the
    // separate mentions list. The text after it starts with a space because the fragments are
    // separate pieces.
    post(group, ada,
         Json::array({{{"kind", "mention"}, {"user_id", ben.toStdString()}, {"display", "Ben Demo"}},
                      textBody(" nice one. Try recalling or reacting to a message.")}),
         Json::array({{{"kind", "mention"}, {"user_id", ben.toStdString()}, {"display", "Ben Demo"}}}));
    post(direct, ben, Json::array({textBody("Hey Ada, this is our direct conversation.")}));
    // The last post went to the direct conversation, yet the group gets the later stamp, by one
    // millisecond, so the two never tie.
    conversation(group)->operator[]("updated_ms") = at;
    conversation(direct)->operator[]("updated_ms") = at - 1;
    changed();
}

void LocalChatService::seedHistoryTour()
{
    // Messages one a minute until an hour ago: Ada's first device receives them all, a later
    // device only the newest few and pulls the rest from the first.
    if (!options_.demo || options_.historyTourMessages <= 0 || state_.contains("history_tour")) return;
    // Without both accounts the method returns before the marker is set, so a later call can still
    // build the tour.
    const std::optional<QString> adaId = userIdByPhone(kDemoPhoneA);
    const std::optional<QString> benId = userIdByPhone(kDemoPhoneB);
    if (!adaId || !benId) return;
    const QString ada = *adaId;
    const QString ben = *benId;
    const int kTourMessages = options_.historyTourMessages;
    const QString tour = createConversation("group", ada, {ben}, QStringLiteral("History tour"));
    Json& conv = *conversation(tour);
    conv["whole_history_for_first_device"] = true;
    Json& log = state_["messages"][tour.toStdString()];
    log = Json::array();
    const int64_t last = Clock::current().nowMs() - 60 * 60'000;
    // Built once, outside the loop, since the two senders alternate: even i is Ada and odd i is
    // Ben, so message 1 comes from Ada.
    const Json senders[] = {demoSender(ada.toStdString(), "user", user(ada)["nickname"]),
                            demoSender(ben.toStdString(), "user", user(ben)["nickname"])};
    for (int i = 0; i < kTourMessages; ++i) {
        const std::string text = "History tour message " + std::to_string(i + 1) + " of " + std::to_string(kTourMessages);
        // Times count back from the newest message. With three messages, i = 0 is stamped two
        // minutes before last, i = 1 one minute before and i = 2 exactly at last, so time and
        // sequence rise together.
        log.push_back(demoMessageFrame({.messageId = nextId("m").toStdString(),
                                        .chatId = tour.toStdString(),
                                        .chatType = "group",
                                        .sender = senders[i % 2],
                                        .toId = tour.toStdString(),
                                        .fragments = Json::array({textBody(text)}),
                                        .emittedAt = last - static_cast<int64_t>(kTourMessages - 1 - i) * 60'000,
                                        .seq = nextSeq(log)}));
    }
    conv["updated_ms"] = last;
    // Serves as the marker tested at the top and also keeps the tour's conversation id.
    state_["history_tour"] = tour.toStdString();
    changed();
}

} // namespace testsupport
