// A demo conversation of the local chat service that holds every kind of transcript row:
// plain and Markdown bubbles with highlighted code and a table, mentions, slash commands of
// an agent, group events, encryption notices, a permission result, an unsupported system
// line, a recall notice and a line the service injects into a direct conversation.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"
#include "tests/support/fake_service/ws_frames.h"

namespace testsupport {

using namespace localservice;

namespace {

// Rows whose content sits in the metadata still pass one text fragment with an empty string, so
// the text they carry is empty rather than absent.
Json transcriptDemoText(const std::string& text) { return Json{{"kind", "text"}, {"text", text}}; }

// A raw string, so its quotes, backticks and line breaks reach the message unchanged. It holds a
// table, two fenced blocks in different languages, one command in backticks and one bare, so both
// ways of writing a command show up in the same bubble.
const char* const kTranscriptDemoReply = R"md(Here is the plan, as a table:

| Step | File | State |
|------|------|-------|
| 1 | `src/app.ts` | done |
| 2 | `tools/build.py` | next |

```ts
export function greet(name: string): string {
  return `Hello, ${name}!`; // shown in the header
}
```

```python
def build(target, jobs=3):
    """Builds one target."""
    return run(["cmake", "--build", target, f"-j{jobs}"])
```

Run `/review` when you are ready, or /status to see where things stand.)md";

} // namespace

// Finds the two demo users, creates a group for them and appends the rows through the local post
// helper, which writes straight into the stored message logs. The order of the post calls is the
// order of the transcript, in both position and time.
void LocalChatService::installTranscriptDemo()
{
    // The marker key makes this run once per stored state. It is written only at the end, so a
    // return for missing users leaves it unset and a later call tries again.
    if (!options_.demo || state_.contains("transcript_demo")) return;
    QString ada;
    QString ben;
    for (const auto& [id, u] : state_["users"].items()) {
        if (u.value("email", "") == "ada@demo.invalid") ada = QString::fromStdString(id);
        if (u.value("email", "") == "ben@demo.invalid") ben = QString::fromStdString(id);
    }
    if (ada.isEmpty() || ben.isEmpty()) return;
    const QString group = createConversation("group", ada, {ben}, QStringLiteral("Transcript tour"));
    QString direct;
    for (const auto& [id, c] : state_["conversations"].items())
        if (c.value("type", "") == "direct" && direct.isEmpty()) direct = QString::fromStdString(id);

    // The clock for the rows starts two days back (86'400'000 ms is one day) and moves 47 minutes
    // per post. Thirteen group rows and one direct row add up to 658 minutes, so even the last row
    // lies about 37 hours in the past.
    int64_t at = Clock::current().nowMs() - 2 * 86'400'000;
    // Appends one message to a chat's log. The conversation pointer is used without a null test,
    // so chatId must name a conversation that already exists.
    auto post = [&](const QString& chatId, const QString& from, const std::string& nick, Json fragments,
                    Json metadata = nullptr, Json mentions = Json::array()) {
        Json& log = state_["messages"][chatId.toStdString()];
        // Indexing a chat without messages creates a null entry; it becomes an array here, before
        // the sequence number is taken from it and the frame is appended.
        if (log.is_null()) log = Json::array();
        const Json* c = conversation(chatId);
        const std::string messageId = nextId("m").toStdString();
        log.push_back(demoMessageFrame({.messageId = messageId,
                                        .chatId = chatId.toStdString(),
                                        .chatType = (*c)["type"] == "group" ? "group" : "direct",
                                        .sender = demoSender(from.toStdString(), "user", nick),
                                        .toId = chatId.toStdString(),
                                        .fragments = fragments,
                                        .emittedAt = at += 47 * 60'000,
                                        .mentions = mentions,
                                        .metadata = metadata,
                                        .seq = nextSeq(log)}));
    };
    const std::string adaName = user(ada)["nickname"];
    const std::string benName = user(ben)["nickname"];
    post(group, ada, adaName, Json::array({transcriptDemoText("")}), {{"kind", "group_created"}, {"actor_name", adaName}});
    post(group, ben, benName, Json::array({transcriptDemoText("")}), {{"kind", "member_joined"}, {"member_name", benName}});
    post(group, ada, adaName, Json::array({transcriptDemoText("Welcome to the transcript tour. Every kind of row is here.")}));
    // The mention is passed twice: as a fragment, which places it in front of the text, and in the
    // message's list of mentions. The nullptr between them keeps the metadata empty.
    post(group, ben, benName,
         Json::array({{{"kind", "mention"}, {"user_id", ada.toStdString()}, {"display", adaName}},
                      transcriptDemoText(" thanks! Can you show **Markdown** with `inline code` and a link: https://example.org/docs")}),
         nullptr, Json::array({{{"kind", "mention"}, {"user_id", ada.toStdString()}, {"display", adaName}}}));
    post(group, ada, adaName, Json::array({transcriptDemoText(kTranscriptDemoReply)}));
    post(group, ben, benName, Json::array({transcriptDemoText("")}), {{"kind", "group_renamed"}, {"actor_name", benName}, {"new_title", "Transcript tour"}});
    post(group, ben, benName, Json::array({transcriptDemoText("")}), {{"kind", "encrypted_undelivered"}});
    post(group, ben, benName, Json::array({transcriptDemoText("")}), {{"kind", "encrypted_unsupported"}});
    // Two forms of the same kind follow: this one has an outcome and an operation but empty text,
    // the next has only the kind and brings its own text.
    post(group, ada, adaName, Json::array({transcriptDemoText("")}),
         {{"kind", "permission_result"}, {"outcome", "allowed"}, {"operation", "shell"}});
    post(group, ada, adaName, Json::array({transcriptDemoText("\u26A0\uFE0F Build finished with warnings")}),
         {{"kind", "permission_result"}});
    post(group, ben, benName, Json::array({transcriptDemoText("")}),
         {{"kind", "poll_created"}, {"text_i18n", {{"en", "Ben started a poll (update to vote)"}}}});
    // The argument is read before post advances the time, so recalled_at equals the time of the
    // row above, 47 minutes before this row's own.
    post(group, ada, adaName, Json::array(), {{"kind", "recall_notice"}, {"recalled_at", at}});
    post(group, ben, benName, Json::array({transcriptDemoText("That table and the code look right to me.")}));
    if (!direct.isEmpty())
        post(direct, QStringLiteral("svc-notice"), "Service", Json::array({transcriptDemoText("\u2139 This conversation is kept for 30 days.")}));
    // The rows are dated in the past, so the group's update time is set to now separately.
    conversation(group)->operator[]("updated_ms") = Clock::current().nowMs();
    state_["transcript_demo"] = group.toStdString();
    changed();
}

} // namespace testsupport
