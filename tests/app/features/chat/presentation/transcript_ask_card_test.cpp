// Question cards in the transcript over the real notifier, database and fake service: a
// question from one of the user's own agents in a direct chat stands in its bubble as a card,
// a tap sends the answer as a reply, and the agent's reply marker settles the card; the same
// question from someone else's agent stays text.
#include "app/core/models/agent_ask.h"
#include "app/features/chat/logic/asks/agent_ask_card_enabled.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/presentation/ask_card/agent_ask_card.h"
#include "app/features/chat/presentation/transcript/transcript_pane.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"
#include "app/core/providers/auth_provider.h"
#include "app/features/chat/logic/room/chat_room_location.h"
#include "platform/http/http_client.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"
#include "tests/support/fake_service/local_service.h"

#include <QTest>

namespace messagestest {
namespace {

// Both tests use the same direct chat, and only the agent's owner differs between them. The
// question is kept as a member so that a test can also ask whether its card is enabled and print
// the answer when a wait fails.
class TranscriptAskCardTest : public MessageNotifierFixture {
protected:
    // The order matters here: the replies are registered before start() can lead to a request, the
    // question is stored before waitSeeded(), and the chat list is loaded before the pane is
    // built. The method has to stay void, because ASSERT_TRUE returns without a value.
    void open(const std::string& ownerOfAgent)
    {
        fake.rest("GET", "/conversations").reply(testsupport::FakeResponse::ok(
            {{"conversations", Json::array({{{"id", "c1"}, {"type", "direct"}, {"title", "Helper"}, {"updated_at", "2026-01-01T00:00:00Z"},
                                             {"peer", {{"id", "u2"}, {"nickname", "Helper"}, {"type", "agent"}}}}})}}));
        // owner_id decides the outcome: "u1" is the signed-in user and gives a card, while "u9" is
        // somebody else and leaves the question as text.
        fake.rest("GET", "/users/u2").reply(testsupport::FakeResponse::ok(
            {{"id", "u2"}, {"nickname", "Helper"}, {"type", "agent"}, {"owner_id", ownerOfAgent}, {"agent_id", "agt_1"}}));
        start();
        // The question is ten seconds old and lives for 300, so 290 seconds are left when the pane
        // opens. The marker's lines = 2 matches the two numbered choices in the text.
        question = textMessage("q1", clock.nowMs() - 10'000,
                               "Which branch?\n\n1. main\n2. staging\n\nReply with a number.\n\n" +
                                   buildAskMarker({.id = "ASK1", .kind = AskKind::choice, .lines = 2, .ttl = std::chrono::seconds(300)}),
                               kPeer);
        storeMessage(question);
        waitSeeded();
        testsupport::runTask(scope->read(chatListProvider.notifier)->loadFirstPage());
        pane = std::make_unique<TranscriptPane>(*scope, kChat, false, kPeer);
        pane->resize(700, 600);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    }
    // The card is looked up again on each call, so a card made anew is found. The result is null
    // both when the row has no embed and when its embed is some other widget.
    AgentAskCard* card() const { return qobject_cast<AgentAskCard*>(pane->view()->embedOf("q1")); }

    Message question;
    std::unique_ptr<TranscriptPane> pane;
};

TEST_F(TranscriptAskCardTest, AnOwnAgentsQuestionIsACardThatAnswersAndSettlesOnTheAgentsMarker)
{
    open("u1");
    ASSERT_TRUE(testsupport::spinUntil([&] { return card() != nullptr && card()->isVisible(); }))
        << "the card stands in the bubble; listed " << scope->read(chatListProvider).items.size() << " enabled "
        << agentAskCardEnabled(*scope, question, false) << " card " << (card() != nullptr);
    // A copy of the rectangle, so its height still holds the live card's size after the row has
    // been measured again.
    const QRect slot = pane->view()->realisedLayout("q1")->embedRect();
    EXPECT_FALSE(slot.isNull());
    EXPECT_LE(slot.width(), 320);
    EXPECT_EQ(card()->height(), slot.height()) << "the row is as tall as the card wants";
    EXPECT_EQ(card()->answerTexts(), (QStringList{"1", "2"}));
    // 4 minutes 50 seconds are left, which the card shows as five whole minutes.
    EXPECT_EQ(card()->countdownText(), "5m");
    saveScreen(*pane, "question-card-transcript-live-test");

    // The tap counts from zero while the answers count from one: index 1 sends the text "2", which
    // stands for "staging".
    card()->tapAnswer(1);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !ws->framesOf("message.send").empty(); }));
    const Envelope sent = ws->framesOf("message.send").back();
    EXPECT_EQ(sent.payload["message"]["body"]["fragments"][0]["text"], "2");
    EXPECT_EQ(sent.payload["message"]["context"]["reply"]["reply_to_msg_id"], "q1") << "sent as a reply";

    // The agent's reply marker settles the card; its row shrinks to the record.
    const int liveHeight = slot.height();
    // The marker names the same ask, ASK1, and comes from the agent's own id. Its "choice:2"
    // points at the second line of the question, and that is where the word "staging" in the
    // settled card comes from.
    testsupport::runTask(notifier()->onReceive(frame("message.send",
        {{"message_id", "r1"}, {"message_mode", "normal"},
         {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"},
                                                             {"text", ("Noted.\n\n" + buildAskReplyMarker("ASK1", "choice:2")).toStdString()}}})}}}}}},
        kPeer, kChat, clock.nowMs())));
    // The null check guards the moments in which the row has no card to ask.
    ASSERT_TRUE(testsupport::spinUntil([&] { return card() && !card()->live(); }));
    EXPECT_EQ(card()->resolvedText(), "You answered · staging");
    // The new height is waited for on its own, since the card can be settled before the row is
    // laid out again.
    ASSERT_TRUE(testsupport::spinUntil([&] { return pane->view()->realisedLayout("q1")->embedRect().height() < liveHeight; }))
        << "measured again";
    saveScreen(*pane, "question-card-transcript-answered-test");
}

TEST_F(TranscriptAskCardTest, SomeoneElsesAgentsQuestionStaysText)
{
    open("u9");
    ASSERT_TRUE(testsupport::spinUntil([&] { return pane->view()->realisedLayout("q1") != nullptr; }));
    // Absence can't be waited for, so ten rounds of events give a late card the chance to appear
    // before the checks.
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    EXPECT_EQ(card(), nullptr);
    EXPECT_TRUE(pane->view()->realisedLayout("q1")->embedRect().isNull());
    EXPECT_TRUE(pane->view()->realisedLayout("q1")->plainText().contains("Which branch?"));
}

// The local service's own demo data, read the way the client reads it: the owner's chat with the
// demo agent lists an agent peer, so the room opens as an agent's, and the agent's profile
// names its owner, so its questions stand as cards even though the rows were made before the
// profile arrived.
class DemoAgentQuestionTest : public MessageNotifierFixture {
protected:
    // The service is built on the base fixture's fake server, which the language constructs before
    // this member. Its routes therefore stand before the test body runs.
    testsupport::LocalChatService service{fake, testsupport::LocalServiceOptions{.demo = true}};
};

TEST_F(DemoAgentQuestionTest, TheOwnersChatWithTheDemoAgentOpensAsAnAgentsAndShowsItsQuestionAsACard)
{
    HttpClient http{{.baseUrl = fake.baseUrl()}};
    // The lambda returns its result by value, so "data" outlives the temporary reply it is taken
    // from. A reply that isn't JSON gives a null value instead of failing here.
    const auto post = [&](const QString& path, const Json& body) {
        return testsupport::runTask(http.send(HttpRequestOptions::withJson("POST", path, body))).json().value_or(Json())["data"];
    };
    post("/auth/sms/send", {{"phone", testsupport::kDemoPhoneA.toStdString()}});
    // The code exists only after the send request above, and lastCode() is dereferenced without a
    // check, so these two calls can't change places.
    const Json session = post("/auth/sms/verify", {{"phone", testsupport::kDemoPhoneA.toStdString()},
                                                   {"code", service.lastCode(testsupport::kDemoPhoneA)->toStdString()}});
    const QString ada = QString::fromStdString(session["user"]["id"].get<std::string>());
    // The sign-in runs over plain HTTP first, because the user's id and token must be known before
    // start() is given the override.
    testsupport::runTask(secure->write("access_token", QString::fromStdString(session["access_token"].get<std::string>())));
    start({authUserIdProvider.overrideWithValue(ada)});
    testsupport::runTask(scope->read(chatListProvider.notifier)->loadFirstPage());

    std::optional<Chat> agentChat;
    // A chat without a peer, such as a group might be, is passed over before its nickname is read.
    for (const Chat& chat : scope->read(chatListProvider).items)
        if (chat.peer && chat.peer->nickname == "Demo Agent") agentChat = chat;
    ASSERT_TRUE(agentChat.has_value()) << "the demo agent's chat is listed";
    const QString location = chatRoomLocationForChat(agentChat, agentChat->id, ada, {}, agentChat->peer->nickname);
    EXPECT_TRUE(location.contains("&agent=true&")) << location.toStdString();

    // The demo's own question, as the service stored it.
    const QString agentUser = agentChat->peer->id;
    QString asked;
    // The question is found by its wording and not by its position, so other demo messages don't
    // matter. A fragment without text reads as an empty string.
    for (const Json& f : service.storedFrames(agentChat->id)) {
        const std::string text = f["payload"]["message"]["body"]["fragments"][0].value("text", "");
        if (text.find("Which branch") != std::string::npos) asked = QString::fromStdString(text);
    }
    ASSERT_FALSE(asked.isEmpty());
    // The service's text is stored under a new id with a fresh time, so the card's lifetime counts
    // from ten seconds ago and not from when the demo data was made.
    const Message question = textMessage("dq1", clock.nowMs() - 10'000, asked, agentUser, agentChat->id);
    storeMessage(question);
    waitSeeded(agentChat->id);
    TranscriptPane pane(*scope, agentChat->id, false, agentUser);
    pane.resize(700, 600);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    const auto card = [&] { return qobject_cast<AgentAskCard*>(pane.view()->embedOf("dq1")); };
    ASSERT_TRUE(testsupport::spinUntil([&] { return card() != nullptr && card()->isVisible(); }))
        << "the question is a card; enabled " << agentAskCardEnabled(*scope, question, false);
    // The demo question offers three choices, one more than the question in the fixture above.
    EXPECT_EQ(card()->answerTexts(), (QStringList{"1", "2", "3"}));
}

} // namespace
} // namespace messagestest
