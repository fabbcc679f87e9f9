// The scope's greeting in its owner conversation: the introduction of a main agent or the
// "Try it" / "Turn off" card, its answers, and its retirement by the first real question.
#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"

#include "app/core/models/agent_ask.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/l10n/app_locale.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::processEvents;
using testsupport::runTask;

namespace {

// Wires the controller to hooks that record instead of act: each send is pushed to `sent` and
// answered with an id made from the new size, so the first message is "msg-1" and the second
// "msg-2". The hooks read `mainAgent` and write `turnedOff` through the fixture, so a test may
// change `mainAgent` after SetUp and still steer the next greeting.
class MachineGreetingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setActiveAppLocale(AppLocale::fromTag(u"en"));
        MachineControllerHooks hooks;
        hooks.send = [this](QString text) -> Task<QString> {
            sent.push_back(text);
            co_return QString("msg-%1").arg(sent.size());
        };
        hooks.hasMainAgent = [this] { return mainAgent; };
        hooks.turnOwnerMessagesOff = [this] { ++turnedOff; };
        controller = std::make_shared<MachineChannelController>("", MachineChannelCopy([] { return QString("devbox"); }),
                                                                inbox, presence, hooks);
    }
    bool owner(const QString& text)
    {
        // The handled flag is taken first; the events processed after it give the controller's
        // reply time to reach `sent` before the caller looks there.
        const bool handled = controller->onOwnerText(text, "m", std::nullopt, "Owner");
        processEvents(5);
        return handled;
    }

    VirtualClock clock;
    ScopedClock use{clock};
    MachineInbox inbox;
    SessionPresence presence{[](QString) -> Task<bool> { co_return true; }};
    std::vector<QString> sent;
    bool mainAgent = false;
    int turnedOff = 0;
    std::shared_ptr<MachineChannelController> controller;
};

TEST_F(MachineGreetingTest, AMainAgentIntroducesItselfAndNoCardStaysOpen)
{
    mainAgent = true;
    runTask(controller->sendGreeting());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], QString("Connected — I'm this machine's main agent. For anything on this computer, just talk to me here."));
    EXPECT_FALSE(controller->greetingOpen());
}

// All cases run on one controller, so each must close the card it opened: while a greeting is
// open, another sendGreeting sends nothing and `sent`, just cleared, would stay empty.
TEST_F(MachineGreetingTest, TurnOffAnswersByNumberLabelOrTap)
{
    struct Case {
        const char* name;
        std::function<QString(const QString& id)> answer;
        int turnedOff;
    };
    const std::vector<Case> cases{
        {"number", [](const QString&) { return QString("2"); }, 1},
        {"label", [](const QString&) { return QString("Turn off."); }, 1},
        {"tap", [](const QString& id) { return "Turn off\n\n" + buildAskReplyMarker(id, "choice:2"); }, 1},
        {"try", [](const QString&) { return QString("1"); }, 0},
        {"tap of other words", [](const QString& id) { return "whatever\n\n" + buildAskReplyMarker(id, "said"); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        turnedOff = 0;
        runTask(controller->sendGreeting());
        ASSERT_TRUE(controller->greetingOpen());
        const auto card = parseAskCard(sent.back());
        ASSERT_TRUE(card);
        EXPECT_EQ(card->options, (QStringList{"Try it", "Turn off"}));
        // 86,400 seconds is 24 hours, the time the card stays answerable.
        EXPECT_EQ(card->marker.ttl, std::chrono::seconds(86'400));
        EXPECT_TRUE(owner(c.answer(card->marker.id)));
        EXPECT_FALSE(controller->greetingOpen());
        EXPECT_EQ(turnedOff, c.turnedOff);
        const auto reply = parseAskReplyMarker(sent.back());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->id, card->marker.id);
        EXPECT_TRUE(sent.back().startsWith(c.turnedOff ? "Turned off." : "That's it"));
    }
}

TEST_F(MachineGreetingTest, APlainMessageIsRoutedOnAndTheFirstQuestionRetiresTheGreeting)
{
    runTask(controller->sendGreeting());
    // Kept now because the greeting is closed by the time its retirement message is matched
    // against this id.
    const QString id = *controller->greetingId();
    owner("what is running?");
    EXPECT_TRUE(controller->greetingOpen());
    // A second greeting while one is open sends nothing.
    const size_t before = sent.size();
    runTask(controller->sendGreeting());
    EXPECT_EQ(sent.size(), before);

    MachineAsk ask;
    ask.question = "Ship?";
    ask.options = {"Yes", "No"};
    EXPECT_FALSE(runTask(controller->postAsk(ask)));
    processEvents(5);
    EXPECT_FALSE(controller->greetingOpen());
    // Matching the id and the "cancelled" outcome ties the retirement to this very card. The text
    // prefix is tested first, since the marker is dereferenced without a check and the other
    // messages need not carry one.
    bool retired = false;
    for (const QString& s : sent)
        if (s.startsWith("It has something real to ask you now") && parseAskReplyMarker(s)->id == id &&
            parseAskReplyMarker(s)->outcome == "cancelled")
            retired = true;
    EXPECT_TRUE(retired);
}

} // namespace
