// Presence and typing in the local chat service's demo, so the chat room's header has
// something to show: the demo agent comes online and goes offline in turns, and while online
// it "thinks" in its owner's chat; Ben types in the transcript tour and in his chat with Ada.
// Each tick is one step; the developer's service runs them on a timer.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"
#include "tests/support/fake_service/ws_frames.h"

namespace testsupport {

using namespace localservice;

namespace {

// A typing signal from a user into a conversation, as the service relays one.
Json presenceDemoTyping(const QString& chatId, const Json& conv, const QString& from, const std::string& senderType,
                        const Json& nickname)
{
    Json frame = frames::envelope("typing.update", {{"is_typing", true}});
    frame["chat_id"] = chatId.toStdString();
    frame["chat_type"] = conv["type"] == "group" ? "group" : "direct";
    frame["sender"] = {{"id", from.toStdString()}, {"type", senderType}, {"nick_name", nickname}};
    frame["origin_device_id"] = "demo";
    frame["emitted_at"] = Clock::current().nowMs();
    return frame;
}

} // namespace

void LocalChatService::installPresenceRoutes()
{
    if (!options_.demo || options_.livePresenceMs <= 0) return;
    presenceDemoTimer_ = Clock::current().schedule(options_.livePresenceMs, [this] {
        presenceDemoTick();
        installPresenceRoutes();
    });
}

bool LocalChatService::presenceDemoOnline(const QString& userId) const
{
    const Json& online = state_.value("presence_demo", Json::object());
    return online.value(userId.toStdString(), false);
}

void LocalChatService::presenceDemoTick()
{
    if (!options_.demo) return;
    seedDemoAgent();
    const QString agent = qtext(state_["agents"]["agt_demo"], "user_id");
    const QString owner = qtext(state_["agents"]["agt_demo"], "owner_id");
    if (agent.isEmpty()) return;
    // The agent's presence flips on every tick.
    const bool online = !presenceDemoOnline(agent);
    state_["presence_demo"][agent.toStdString()] = online;
    if (!online) state_["presence_demo_seen"][agent.toStdString()] = isoTime(Clock::current().nowMs());
    setOnline(agent, online);

    QString ben;
    for (const auto& [id, u] : state_["users"].items())
        if (u.value("email", "") == "ben@demo.invalid") ben = QString::fromStdString(id);
    // Collected first: sending may add to the state while it is walked.
    std::vector<std::pair<Json, QStringList>> typing;
    for (const auto& [id, conv] : state_["conversations"].items()) {
        if (conv.value("deleted", false)) continue;
        const QString chatId = QString::fromStdString(id);
        const QStringList members = participantIds(conv);
        const bool agentChat = conv["type"] == "direct" && members.contains(agent) && members.contains(owner);
        const bool benTypes = !ben.isEmpty() && members.contains(ben) &&
                              (conv["type"] == "group" || (members.size() == 2 && members.contains(owner)));
        if (agentChat && online) typing.emplace_back(presenceDemoTyping(chatId, conv, agent, "agent", user(agent)["nickname"]), members);
        else if (benTypes && !online) typing.emplace_back(presenceDemoTyping(chatId, conv, ben, "user", user(ben)["nickname"]), members);
    }
    for (const auto& [frame, members] : typing) {
        const QString from = qtext(frame["sender"], "id");
        fanOut(frame, members, Caller{from, QStringLiteral("demo")}, false);
    }
}

} // namespace testsupport
