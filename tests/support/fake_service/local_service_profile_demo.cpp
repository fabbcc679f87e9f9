// What the profile pages show of the local chat service's demo: Ben's agent, which he shares
// in "Demo group"; Gil, a stranger there whom Ada has asked to be friends; and Gus, whose
// account was deleted after he wrote to Ada, so his profile answers "not found".
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"

namespace testsupport {

using namespace localservice;

// Adds its people once: "profile_demo" is set only at the end, so a call that finds Ada, Ben or
// the group absent leaves no mark and a later call tries again. The group is looked up before any
// account is created, so such an early return adds nothing to the state.
void LocalChatService::seedProfileDemo()
{
    if (!options_.demo || state_.contains("profile_demo")) return;
    const std::optional<QString> ada = userIdByPhone(kDemoPhoneA);
    const std::optional<QString> ben = userIdByPhone(kDemoPhoneB);
    if (!ada || !ben) return;
    // This points into the stored conversations. Its last use comes before createConversation adds
    // to them below, and that order should stay. With several groups of this title the last one
    // found is taken.
    Json* group = nullptr;
    for (auto& [id, conv] : state_["conversations"].items())
        if (conv.value("title", "") == "Demo group") group = &conv;
    if (!group) return;

    const QString helper = createUser(QString(), QString(), QStringLiteral("Ben's Helper"));
    user(helper)["type"] = "agent";
    user(helper)["owner_id"] = ben->toStdString();
    user(helper)["bio"] = "Answers questions about Ben's projects.";
    befriend(*ben, helper);
    const QString gil = createUser(QStringLiteral("+15550100031"), QStringLiteral("gil@demo.invalid"), QStringLiteral("Gil Demo"));
    user(gil)["bio"] = "New in the demo group.";
    for (const QString& member : {helper, gil})
        (*group)["participants"].push_back({{"user_id", member.toStdString()}, {"role", "member"}, {"group_nickname", ""},
                                            {"joined_at", isoTime(Clock::current().nowMs())}});
    // A pending request alone, with no befriend call, so Ada and Gil are not friends yet.
    state_["requests"].push_back({{"id", nextId("fr").toStdString()},
                                  {"from_user_id", ada->toStdString()},
                                  {"to_user_id", gil.toStdString()},
                                  {"greeting", "Hi Gil, it's Ada"},
                                  {"status", "pending"},
                                  {"created_at", isoTime(Clock::current().nowMs())}});

    const QString gus = createUser(QStringLiteral("+15550100032"), QString(), QStringLiteral("Gus Gone"));
    const QString direct = createConversation("direct", gus, {*ada}, QString());
    Json& log = state_["messages"][direct.toStdString()];
    if (log.is_null()) log = Json::array();
    // 45 * 60'000 is 2,700,000 ms, so the message lies 45 minutes back. The same value goes into
    // updated_ms below, which keeps the conversation's time in step with its message.
    const int64_t at = Clock::current().nowMs() - 45 * 60'000;
    // The number is taken while the frame is built, before it is appended: an empty log gives seq
    // 1.
    log.push_back(demoMessageFrame({.messageId = nextId("m").toStdString(),
                                    .chatId = direct.toStdString(),
                                    .chatType = "direct",
                                    .sender = demoSender(gus.toStdString(), "user", "Gus Gone"),
                                    .toId = direct.toStdString(),
                                    .fragments = demoTextFragments("I'm closing this account, bye Ada."),
                                    .emittedAt = at,
                                    .seq = nextSeq(log)}));
    conversation(direct)->operator[]("updated_ms") = at;
    // Marked last, after his conversation and message have been made under a normal account.
    user(gus)["deleted"] = true;
    state_["profile_demo"] = true;
    changed();
}

} // namespace testsupport
