// Registering an outside agent in the running program against the local service: the avatar
// menu's Agents door opens the owner's agents, the add action the create-agent sheet, the
// code-only way the connect-code page; a stand-in outside agent of this project activates with
// the code shown through POST "/agents/connect" and comes online over the realtime link, and
// the program opens the new agent's chat. With HALVORN_SCREENS_DIR set, the screens are saved.
#include "platform/http/http_client.h"
#include "tests/runner/halvorn_window_fixture.h"
#include "tests/support/fake_service/ws_frames.h"
#include "tests/support/run_task.h"

#include <QWebSocket>

#include <gtest/gtest.h>

using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// An outside agent platform's connector: it takes the owner's code, activates its account and
// holds the realtime link open the way an agent that is online does.
class StandInOutsideAgent {
public:
    explicit StandInOutsideAgent(const testsupport::FakeChatService& fake) : http_({.baseUrl = fake.baseUrl()}), wsUrl_(fake.wsUrl())
    {
        QObject::connect(&ws_, &QWebSocket::textMessageReceived, [this](const QString& text) { onFrame(text); });
    }
    // False when the service refused the code.
    bool activate(const QString& code)
    {
        const HttpClientResponse r = runTask(http_.send(HttpRequestOptions::withJson(
            "POST", "/agents/connect", Json{{"code", code.toStdString()}, {"platform", "openclaw"}, {"type", "openclaw"}})));
        const Json data = r.json().value_or(Json())["data"];
        if (!data.is_object() || !data.contains("access_token")) return false;
        token_ = data["access_token"].get<std::string>();
        userId = QString::fromStdString(data["agent"]["user_id"].get<std::string>());
        conversationId = QString::fromStdString(data["conversation"]["id"].get<std::string>());
        return true;
    }
    void comeOnline() { ws_.open(QUrl(wsUrl_)); }
    bool online() const { return online_; }

    QString userId;
    QString conversationId;
    static constexpr const char* kDevice = "stand-in-connector";

private:
    void onFrame(const QString& text)
    {
        const std::optional<Json> frame = json::tryParse(text.toStdString());
        if (!frame) return;
        const std::string event = testsupport::frames::eventOf(*frame);
        if (event == "connect.challenge") {
            const std::string nonce = (*frame)["payload"].value("nonce", std::string());
            const Json hello = testsupport::frames::envelope("connect", {{"token", token_}, {"device_id", kDevice}, {"nonce", nonce}});
            ws_.sendTextMessage(QString::fromStdString(hello.dump()));
        } else if (event == "hello-ok") {
            online_ = true;
        }
    }

    HttpClient http_;
    QString wsUrl_;
    QWebSocket ws_;
    std::string token_;
    bool online_ = false;
};

class AgentPairingWindowTest : public HalvornWindowTest {};

TEST_F(AgentPairingWindowTest, AnOutsideAgentActivatesWithTheShownCodeAndItsChatOpens)
{
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    pause(1'500);
    const std::optional<QString> owner = service_->userIdByPhone(testsupport::kDemoPhoneA);
    ASSERT_TRUE(owner);

    // The contacts tab's "Register Agent" row, under "New friends".
    key(main, "ctrl+2");
    pause(1'000);
    const QSize size = windowSize(main);
    click(main, 72 + 1 + 125, 188);
    // The cards stand once the catalogue is listed (cached or fetched), then settle in the sheet.
    ASSERT_TRUE(logged("[agent_pairing] connectors listed: ", 20'000)) << output_.toStdString();
    pause(800);
    saveScreen("agent-pairing-window-create", 300);

    // The first connector's card, the top row of the centred sheet.
    click(main, size.width() / 2, size.height() / 2 - 170);
    ASSERT_TRUE(logged("[agent_pairing] connect code shown", 20'000)) << output_.toStdString();
    const std::optional<QString> code = service_->lastConnectCode(*owner);
    ASSERT_TRUE(code) << "the page asked the service for a code";
    saveScreen("agent-pairing-window-connect-code", 800);

    StandInOutsideAgent agent(fake_);
    ASSERT_TRUE(agent.activate(*code)) << "the code shown is the owner's live code";
    agent.comeOnline();
    ASSERT_TRUE(spinUntil([&] { return agent.online(); }, 20'000));
    EXPECT_TRUE(service_->isConnected(agent.userId, StandInOutsideAgent::kDevice));

    // The page polls every 3 s, sees the pairing and opens the chat 1.2 s later, once.
    ASSERT_TRUE(logged("[agent_pairing] agent paired", 20'000)) << output_.toStdString();
    saveScreen("agent-pairing-window-paired", 300);
    ASSERT_TRUE(logged("[agent_pairing] opening the agent's chat", 20'000)) << output_.toStdString();
    EXPECT_TRUE(logged(" title \"Agent ", 20'000)) << "the new agent's room\n" << output_.toStdString();
    EXPECT_TRUE(logged("[chat_room] status \"Online\"", 20'000)) << "the agent's link is up\n" << output_.toStdString();
    saveScreen("agent-pairing-window-chat", 1'000);
    pause(3'500); // another poll's worth: the chat is opened once
    EXPECT_EQ(output_.count("[agent_pairing] opening the agent's chat"), 1);
}

} // namespace
