// Acting on messages in the local chat service: the demo agent asks its owner a permission
// question and a choice question in their direct conversation, and answers each reply to one
// of them with its reply marker.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"
#include "tests/support/fake_service/ws_frames.h"

#include <QRegularExpression>

namespace testsupport {

using namespace localservice;

namespace {

// Runs a scripted exchange in which the demo agent posts questions and acknowledges the owner's
// replies. installForwardingDemo() writes the links and questions into the log once, each question
// ending in a marker line with an id and a kind. When a message is passed to answerDemoAsk(), it
// follows the reply reference back to the question, reads that marker and turns the answer into an
// outcome. sendAsDemoAgent() then stores and distributes the acknowledgement, which carries the
// same id. The marker text and the expression that parses it must therefore change together.
const char* const kForwardingDemoPermission =
    "Run the test suite?\n\nnpm test -- --watch=false\n\nAsked by Demo Agent\n\nReply Allow, Always allow or Deny.\n\n"
    "[halvorn:ask]: # (v1 id=DEMOASKPERM00001 ttl=1296000 kind=permission)";
const char* const kForwardingDemoChoice =
    "Which branch should I deploy?\n\n1. main\n2. staging\n3. force-push over production\n\nReply with a number.\n\n"
    "[halvorn:ask]: # (v1 id=DEMOASKCHOICE001 ttl=1296000 kind=choice danger=3)";
// The demo agent's mini apps, under the mini-app domain run.sh sets and served over HTTPS: one
// named in text, one bare.
const char* const kDemoZandelLinkText = "Our sprint board is up: [Sprint board](https://board.apps.demo.invalid/zandel/board)";
const char* const kDemoZandelBareLink = "https://notes.apps.demo.invalid/zandel/notes";

// The outcome a reply means: the permission words, or "choice:<n>" for a number.
std::string forwardingDemoOutcome(const QString& answer, bool choice)
{
    // Trimming and lower-casing make " ALLOW " and "allow" equal for the tests below.
    const QString a = answer.trimmed().toLower();
    if (choice) {
        bool ok = false;
        const int n = a.toInt(&ok);
        // The whole text must be a number: "2" gives "choice:2", while "staging" or an empty
        // answer gives "choice:0".
        return ok ? "choice:" + std::to_string(n) : "choice:0";
    }
    // Only the start of the answer counts, so "Always allow" gives allow_always and "allow it"
    // gives allow. Anything else, an empty answer included, is a deny.
    if (a.startsWith(QLatin1String("always"))) return "allow_always";
    if (a.startsWith(QLatin1String("allow"))) return "allow";
    return "deny";
}

} // namespace

void LocalChatService::installForwardingDemo()
{
    // The ask_demo marker keeps a second call from posting the questions again.
    if (!options_.demo || state_.contains("ask_demo")) return;
    seedDemoAgent();
    const QString agent = qtext(state_["agents"]["agt_demo"], "user_id");
    const QString owner = qtext(state_["agents"]["agt_demo"], "owner_id");
    // Leaves before the marker is set, so a later call can try again once the agent has both ids.
    if (agent.isEmpty() || owner.isEmpty()) return;
    state_["ask_demo"] = true;
    const QString chatId = createConversation("direct", owner, {agent}, QString());
    Json& log = state_["messages"][chatId.toStdString()];
    if (log.is_null()) log = Json::array();
    // Older than every other demo conversation, so the list keeps its order; the questions stay
    // open for two weeks more.
    int64_t at = Clock::current().nowMs() - 10 * 86'400'000LL;
    // The time is raised before each use, so the four messages are one second apart, starting one
    // second after the base, with the two questions last.
    for (const char* text : {kDemoZandelLinkText, kDemoZandelBareLink, kForwardingDemoPermission, kForwardingDemoChoice}) {
        const std::string messageId = nextId("m").toStdString();
        log.push_back(demoMessageFrame({.messageId = messageId,
                                        .chatId = chatId.toStdString(),
                                        .chatType = "direct",
                                        .sender = demoSender(agent.toStdString(), "agent", "Demo Agent"),
                                        .toId = owner.toStdString(),
                                        .fragments = demoTextFragments(text),
                                        .emittedAt = at += 1000,
                                        .seq = nextSeq(log)}));
    }
    changed();
}

// Expects sent to be a message frame of the shape kept in the log, and returns silently unless it
// is the owner's reply to a marked question.
void LocalChatService::answerDemoAsk(const QString& chatId, const Json& sent)
{
    if (!state_["agents"].contains("agt_demo")) return;
    const QString agent = qtext(state_["agents"]["agt_demo"], "user_id");
    const QString owner = qtext(state_["agents"]["agt_demo"], "owner_id");
    Json* conv = conversation(chatId);
    // The sender test also keeps the agent's own acknowledgements from being answered, since their
    // sender is the agent and not the owner.
    if (!conv || qtext(sent["sender"], "id") != owner || !isParticipant(*conv, agent)) return;
    const Json* message = sent.contains("payload") ? &sent["payload"]["message"] : nullptr;
    if (!message || !message->contains("context") || !(*message)["context"].contains("reply")) return;
    const Json& reply = (*message)["context"]["reply"];
    // A reply field that is present but null, or of another type, counts as no reply.
    if (!reply.is_object()) return;
    // The question the reply answers, found by its message id in the conversation.
    const QString target = qtext(reply, "reply_to_msg_id");
    const Json& log = state_["messages"][chatId.toStdString()];
    // Stays empty when no message has the target id; the marker then cannot match and the method
    // returns without answering.
    QString question;
    for (const Json& m : log)
        if (qtext(m["payload"], "message_id") == target)
            for (const Json& f : m["payload"]["message"]["body"]["fragments"])
                if (f.value("kind", "") == "text") question += qtext(f, "text");
    // Captures the id and the kind, skipping what lies between them. For the choice question that
    // gives DEMOASKCHOICE001 and "choice", because \w+ stops at the space before danger. The id
    // must consist of digits and capitals. An acknowledgement does not match, as "ask-reply" lacks
    // the bracket right after "ask", so replying to one starts no further exchange.
    static const QRegularExpression marker(QStringLiteral(R"(\[halvorn:ask\]: # \(v1 id=([0-9A-Z]+) .*kind=(\w+))"));
    const QRegularExpressionMatch hit = marker.match(question);
    if (!hit.hasMatch()) return;
    QString answer;
    for (const Json& f : (*message)["body"]["fragments"])
        if (f.value("kind", "") == "text") answer += qtext(f, "text");
    const std::string outcome = forwardingDemoOutcome(answer, hit.captured(2) == u"choice");
    // The question's id is repeated so that the outcome can be tied to it. Answering "2" to the
    // choice question ends in id=DEMOASKCHOICE001 outcome=choice:2.
    const std::string text = "Thanks, noted.\n\n[halvorn:ask-reply]: # (v1 id=" + hit.captured(1).toStdString() +
                             " outcome=" + outcome + ")";
    sendAsDemoAgent(*conv, chatId, agent, owner, text);
}

// The caller looks up the conversation and both ids. When answerDemoAsk() calls, the log already
// holds the question being answered.
void LocalChatService::sendAsDemoAgent(Json& conv, const QString& chatId, const QString& agent, const QString& owner,
                                       const std::string& text)
{
    Json& out = state_["messages"][chatId.toStdString()];
    const std::string messageId = nextId("m").toStdString();
    // Built once so that the stored message and the distributed one are the same frame, with the
    // same id and sequence number.
    const Json frame = demoMessageFrame({.messageId = messageId,
                                         .chatId = chatId.toStdString(),
                                         .chatType = "direct",
                                         .sender = demoSender(agent.toStdString(), "agent", "Demo Agent"),
                                         .toId = owner.toStdString(),
                                         .fragments = demoTextFragments(text),
                                         .emittedAt = Clock::current().nowMs(),
                                         .tracePrefix = "agent-",
                                         .originDeviceId = "agent",
                                         .seq = nextSeq(out)});
    // Stored before it is fanned out, so the log already contains the message when recipients are
    // told of it.
    out.push_back(frame);
    touch(conv);
    fanOut(frame, participantIds(conv), Caller{agent, QStringLiteral("agent")}, true);
    changed();
}

} // namespace testsupport
