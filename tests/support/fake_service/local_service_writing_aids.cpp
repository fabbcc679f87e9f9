// What the composer's writing aids meet in the local chat service's demo: a third member in
// the demo group to mention, and a reply that quotes the group's first message and carries a
// link preview, so the bubble's quote and preview card show in a first run.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"
#include "tests/support/fake_service/ws_frames.h"

namespace testsupport {

using namespace localservice;

void LocalChatService::installWritingAidsDemo()
{
    if (!options_.demo || state_.contains("writing_aids_demo")) return;
    QString ada, group;
    for (const auto& [id, u] : state_["users"].items())
        if (qtext(u, "phone") == kDemoPhoneA) ada = QString::fromStdString(id);
    for (const auto& [id, c] : state_["conversations"].items())
        if (qtext(c, "title") == QLatin1String("Demo group")) group = QString::fromStdString(id);
    Json* conv = group.isEmpty() ? nullptr : conversation(group);
    if (!conv || ada.isEmpty()) return;

    const QString gwen = createUser(QString(), QStringLiteral("gwen@demo.invalid"), QStringLiteral("Gwen Demo"));
    befriend(ada, gwen);
    (*conv)["participants"].push_back({{"user_id", gwen.toStdString()}, {"role", "member"}, {"group_nickname", ""},
                                       {"joined_at", isoTime(Clock::current().nowMs())}});

    Json& log = state_["messages"][group.toStdString()];
    if (!log.is_array() || log.empty()) return;
    const Json& first = log[0];
    const Json quoted = first["payload"]["message"]["body"]["fragments"];
    const std::string messageId = nextId("m").toStdString();
    const Json preview = {{"kind", "link_preview"},
                          {"url", "https://example.org/guide"},
                          {"text", Json{{"title", "A guide to the demo"},
                                        {"description", "What to try first: mentions with @, commands with /, quick phrases."},
                                        {"site_name", "Example"}}.dump()}};
    Json frame = frames::envelope(
        "message.send",
        {{"message_id", messageId},
         {"message_mode", "normal"},
         {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", "The guide is at https://example.org/guide"}}, preview})}}},
                      {"context", {{"mentions", Json::array()},
                                   {"reply", {{"reply_to_msg_id", first["payload"]["message_id"]},
                                              {"reply_preview", {{"id", ada.toStdString()}, {"nick_name", "Ada Demo"},
                                                                 {"fragments", quoted.is_array() ? quoted : Json::array()}}}}}}}}}});
    frame["trace_id"] = "seed-" + messageId;
    frame["emitted_at"] = Clock::current().nowMs() - 60'000;
    frame["chat_id"] = group.toStdString();
    frame["chat_type"] = "group";
    frame["sender"] = {{"id", gwen.toStdString()}, {"type", "user"}, {"nick_name", "Gwen Demo"}};
    frame["origin_device_id"] = "seed";
    frame["seq"] = static_cast<int64_t>(log.size()) + 1;
    frame["to"] = {{"id", group.toStdString()}, {"type", "group"}};
    log.push_back(frame);
    state_["writing_aids_demo"] = true;
    changed();
}

} // namespace testsupport
