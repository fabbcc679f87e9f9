// What the chat room shows of the local chat service's demo: older history in the transcript
// tour beyond the first page (handed whole to a new device, so the room pages it in from the
// local store), rotating group announcements there, and a direct conversation with someone
// who is no longer a friend.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"
#include "tests/support/fake_service/ws_frames.h"

namespace testsupport {

using namespace localservice;

namespace {

constexpr int kRoomDemoOlderMessages = 120;

} // namespace

void LocalChatService::installRoomDemo()
{
    if (!options_.demo || state_.contains("room_demo") || !state_.contains("transcript_demo")) return;
    const QString tour = QString::fromStdString(state_["transcript_demo"].get<std::string>());
    Json* group = conversation(tour);
    if (!group) return;
    QString ada;
    QString ben;
    for (const auto& [id, u] : state_["users"].items()) {
        if (u.value("email", "") == "ada@demo.invalid") ada = QString::fromStdString(id);
        if (u.value("email", "") == "ben@demo.invalid") ben = QString::fromStdString(id);
    }
    if (ada.isEmpty() || ben.isEmpty()) return;

    auto frameAt = [&](const QString& chatId, const QString& from, int64_t at, const std::string& text) {
        const Json* c = conversation(chatId);
        const std::string messageId = nextId("m").toStdString();
        return demoMessageFrame({.messageId = messageId,
                                 .chatId = chatId.toStdString(),
                                 .chatType = (*c)["type"] == "group" ? "group" : "direct",
                                 .sender = demoSender(from.toStdString(), "user", user(from)["nickname"]),
                                 .toId = chatId.toStdString(),
                                 .fragments = demoTextFragments(text),
                                 .emittedAt = at});
    };

    // Older history: the conversation's earlier days, sent before the tour's rows. They follow
    // the tour's rows in the log (and its sequence), so a new device gets the tour first.
    Json& log = state_["messages"][tour.toStdString()];
    if (!log.is_array()) log = Json::array();
    const int64_t start = Clock::current().nowMs() - 6 * 86'400'000LL;
    const int older = options_.roomOlderMessages > 0 ? options_.roomOlderMessages : kRoomDemoOlderMessages;
    for (int i = 0; i < older; ++i) {
        const bool fromAda = i % 3 != 1;
        const std::string text = "Earlier note " + std::to_string(i + 1) + " of " + std::to_string(older) +
                                 (i % 7 == 0 ? ": the plan for the week, the open questions and who takes which part." : ".");
        Json frame = frameAt(tour, fromAda ? ada : ben, start + static_cast<int64_t>(i) * 30 * 60'000, text);
        frame["seq"] = static_cast<int64_t>(log.size()) + 1;
        log.push_back(frame);
    }
    (*group)["history_for_new_device"] = static_cast<int64_t>(log.size());

    // Announcements that rotate in the banner.
    const std::string now = isoTime(Clock::current().nowMs());
    for (const char* content : {"**Release on Friday**: freeze the branches by Thursday noon.",
                                "Retro notes live in the shared folder.",
                                "Welcome Ben to the tour!"}) {
        (*group)["announcements"].push_back({{"id", nextId("an").toStdString()}, {"conversation_id", tour.toStdString()},
                                             {"content", content}, {"author_id", ada.toStdString()},
                                             {"created_at", now}, {"updated_at", now}});
    }
    (*group)["announcement_revision"] = (*group).value("announcement_revision", 0) + 3;

    // Someone who removed Ada: the conversation stays, the friendship does not.
    const QString dara = createUser(QStringLiteral("+15550100009"), QStringLiteral("dara@demo.invalid"), QStringLiteral("Dara Demo"));
    const QString direct = createConversation("direct", dara, {ada}, QString());
    Json& directLog = state_["messages"][direct.toStdString()];
    directLog = Json::array();
    const int64_t then = Clock::current().nowMs() - 3 * 86'400'000LL;
    directLog.push_back(frameAt(direct, dara, then, "Thanks for the help last week!"));
    directLog.push_back(frameAt(direct, ada, then + 5 * 60'000, "Any time."));
    for (std::size_t i = 0; i < directLog.size(); ++i) directLog[i]["seq"] = static_cast<int64_t>(i) + 1;
    state_["room_demo"] = true;
    changed();
}

} // namespace testsupport
