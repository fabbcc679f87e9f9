// The local service's demo agent asks its owner a permission and a choice question that the
// client's card parser reads.
#include "app/core/models/agent_ask.h"
#include "platform/http/http_client.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

// Logs in over HTTP as the demo user, collects the stored frames of that user's conversations, and
// runs each text fragment through the card parser. This ties what the local service writes to what
// the client can read.
TEST(DemoAgentAsks, TheOwnersConversationWithTheAgentHoldsBothQuestions)
{
    testsupport::FakeChatService fake;
    testsupport::LocalChatService service{fake, testsupport::LocalServiceOptions{.demo = true}};
    HttpClient http{{.baseUrl = fake.baseUrl()}};
    const auto post = [&](const QString& path, const Json& body) {
        // Returns the envelope's "data" by value, or null when the reply has no readable JSON.
        return testsupport::runTask(http.send(HttpRequestOptions::withJson("POST", path, body))).json().value_or(Json())["data"];
    };
    // The code has to be requested first: the verify call below uses the last code the service
    // issued for this number.
    post("/auth/sms/send", {{"phone", testsupport::kDemoPhoneA.toStdString()}});
    const Json session = post("/auth/sms/verify", {{"phone", testsupport::kDemoPhoneA.toStdString()},
                                                   {"code", service.lastCode(testsupport::kDemoPhoneA)->toStdString()}});
    HttpRequestOptions list = HttpRequestOptions::get("/conversations");
    // The conversation list needs the token from the login above, as it is the owner's list that
    // is read.
    list.headers.set("Authorization", "Bearer " + QByteArray::fromStdString(session["access_token"].get<std::string>()));
    const Json conversations = testsupport::runTask(http.send(std::move(list))).json().value_or(Json())["data"];
    std::vector<AskCardContent> cards;
    // Accepts the list either as the data itself or under a "conversations" key. Texts that do not
    // parse as a card are skipped.
    for (const Json& c : conversations.is_array() ? conversations : conversations.value("conversations", Json::array()))
        for (const Json& frame : service.storedFrames(QString::fromStdString(c.value("id", ""))))
            for (const Json& f : frame["payload"]["message"]["body"]["fragments"])
                if (auto card = parseAskCard(QString::fromStdString(f.value("text", ""))))
                    cards.push_back(*card);
    // Stops here on any other count, as the checks below index both cards. They also rely on the
    // stored order, the permission question before the choice.
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].marker.kind, AskKind::permission);
    EXPECT_EQ(cards[0].bodyLines, QStringList({"npm test -- --watch=false"}));
    EXPECT_EQ(cards[1].marker.kind, AskKind::choice);
    EXPECT_EQ(cards[1].options.size(), 3);
    // Of the three options, only the one numbered 2 is marked as dangerous.
    EXPECT_EQ(cards[1].marker.dangerOptions, std::set<int64_t>({2}));
}
