// What the composer's writing aids meet in the local chat service's demo: a third member in
// the demo group to mention, and a reply that quotes the group's first message and carries a
// link preview, so the bubble's quote and preview card show in a first run; and the demo agent
// answering its owner's slash commands.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"
#include "tests/support/fake_service/ws_frames.h"

#include <QRegularExpression>

namespace testsupport {

using namespace localservice;

namespace {

// What the demo agent says to a command: its list, an answer per known command, else a pointer
// to the list. Commands in backticks become command links in the bubble.
std::string writingAidsDemoCommandAnswer(const QString& command)
{
    if (command == u"/help")
        return "Commands I answer:\n\n- `/help` \u2014 this list\n- `/new` \u2014 start a fresh conversation\n"
               "- `/model` \u2014 the model I run on\n- `/stop` \u2014 stop what I am doing";
    if (command == u"/new") return "Started a new conversation. What should we work on?";
    if (command == u"/model") return "I run on the demo model.";
    if (command == u"/stop") return "Nothing is running right now.";
    return "I don't know " + command.toStdString() + ". Send `/help` for the commands I answer.";
}

} // namespace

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
    Json fragments = demoTextFragments("The guide is at https://example.org/guide");
    fragments.push_back(preview);
    const Json reply = {{"reply_to_msg_id", first["payload"]["message_id"]},
                        {"reply_preview", {{"id", ada.toStdString()}, {"nick_name", "Ada Demo"},
                                           {"fragments", quoted.is_array() ? quoted : Json::array()}}}};
    log.push_back(demoMessageFrame({.messageId = messageId,
                                    .chatId = group.toStdString(),
                                    .chatType = "group",
                                    .sender = demoSender(gwen.toStdString(), "user", "Gwen Demo"),
                                    .toId = group.toStdString(),
                                    .fragments = std::move(fragments),
                                    .emittedAt = Clock::current().nowMs() - 60'000,
                                    .reply = reply,
                                    .seq = nextSeq(log)}));
    state_["writing_aids_demo"] = true;
    changed();
}

void LocalChatService::answerDemoCommand(const QString& chatId, const Json& sent)
{
    if (!state_["agents"].contains("agt_demo")) return;
    const QString agent = qtext(state_["agents"]["agt_demo"], "user_id");
    const QString owner = qtext(state_["agents"]["agt_demo"], "owner_id");
    Json* conv = conversation(chatId);
    if (!conv || qtext(sent["sender"], "id") != owner || !isParticipant(*conv, agent)) return;
    const Json* message = sent.contains("payload") ? &sent["payload"]["message"] : nullptr;
    if (!message || !message->contains("body")) return;
    // Replies answer a question card; those are answered with the card's marker instead.
    if (message->contains("context") && (*message)["context"].contains("reply") && (*message)["context"]["reply"].is_object()) return;
    QString text;
    for (const Json& f : (*message)["body"]["fragments"])
        if (f.value("kind", "") == "text") text += qtext(f, "text");
    static const QRegularExpression leading(QStringLiteral(R"(^\s*(/[A-Za-z][\w-]*))"));
    const QRegularExpressionMatch hit = leading.match(text);
    if (!hit.hasMatch()) return;
    sendAsDemoAgent(*conv, chatId, agent, owner, writingAidsDemoCommandAnswer(hit.captured(1).toLower()));
}

} // namespace testsupport
