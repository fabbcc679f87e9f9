/*
 * Drives the registry that puts a question to an agent's owner as a chat message and later matches
 * the owner's reply to it. An ask that goes ahead sends its card at once and hands back a task;
 * tryResolve, a timeout or cancelPending then ends it. Door cards wait in a slot of their own,
 * apart from the question slot. The fixture replaces sending, grant storage and the clock, so the
 * tests read the texts in sent and move time by hand.
 */
#include "app/features/local_agents/logic/connection/ask_registry.h"

#include "app/core/models/agent_ask.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace {

class AskRegistryTest : public ::testing::Test {
protected:
    AskRegistry::Ports ports()
    {
        AskRegistry::Ports p;
        p.agentName = "Helper";
        // Throws before recording, so sent holds only what went out.
        p.send = [this](const QString& text) {
            if (sendFails)
                throw std::runtime_error("The connection dropped, so this was not sent.");
            sent << text;
        };
        p.readGrants = [this] { return grants; };
        p.addGrant = [this](const QString& key) {
            if (writeFails)
                throw std::runtime_error("read-only");
            grants.insert(key);
        };
        p.setWaiting = [this](bool w) { waiting.push_back(w); };
        return p;
    }

    VirtualClock clock;
    ScopedClock useClock{clock};
    QStringList sent;
    QSet<QString> grants;
    std::vector<bool> waiting;
    bool sendFails = false;
    bool writeFails = false;
    // Declared last: the ports capture this fixture, so the fields they use must exist before the
    // registry and outlive it.
    AskRegistry asks{ports()};
};

} // namespace

TEST_F(AskRegistryTest, AChoiceIsPickedByNumberAndOnlyOneQuestionIsOpen)
{
    // The card is already in sent before the task is awaited; the task only waits for the answer.
    Task<AskAnswer> first = asks.askChoice({{"low"}, {"medium"}, {"high", true}}, QString("From your /effort"), "How hard?");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].startsWith("Helper is asking you: How hard?\n\n1. low\n2. medium\n3. high\n\nFrom your /effort"));
    EXPECT_TRUE(hasAskMarker(sent[0]));
    // A second question while one is open returns at once as busy. It sends nothing and does not
    // touch waiting, which is why two messages and two changes are expected below.
    const AskAnswer busy = testsupport::runTask(asks.askChoice({{"a"}}, std::nullopt, "other"));
    EXPECT_TRUE(busy.busy);
    // Text that matches no option is not consumed and leaves the question open.
    EXPECT_FALSE(asks.tryResolve("maybe later"));
    // Numbers count from one and a trailing dot is ignored, so "2." gives index 1.
    EXPECT_TRUE(asks.tryResolve("2."));
    const AskAnswer answer = testsupport::runTask(std::move(first));
    EXPECT_EQ(answer.index, 1);
    EXPECT_EQ(answer.label, "medium");
    EXPECT_EQ(waiting, (std::vector<bool>{true, false}));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_TRUE(sent[1].startsWith("OK — medium."));
    EXPECT_FALSE(asks.tryResolve("2")); // nothing open any more
}

TEST_F(AskRegistryTest, NinetySecondsCountFromBeforeSending)
{
    Task<AskAnswer> ask = asks.askChoice({{"a"}, {"b"}}, std::nullopt, "pick");
    // 89,999 ms leaves the question open, and one more reaches the 90,000 ms limit.
    clock.advance(89'999);
    EXPECT_TRUE(asks.pending());
    clock.advance(1);
    EXPECT_FALSE(asks.pending());
    EXPECT_FALSE(testsupport::runTask(std::move(ask)).index);
    EXPECT_EQ(sent.size(), 1); // no acknowledgement for an unanswered choice
}

TEST_F(AskRegistryTest, PermissionVerdictsAndStandingGrants)
{
    struct Case {
        const char* reply;
        Json input;
        bool allowed;
        const char* outcome;
        bool granted;
    };
    // "always" stores a grant only for a plain command. For the chained one and the sudo one it
    // allows this run alone, so the outcome is "allow" and no key is added.
    const std::vector<Case> cases{
        {"always allow!", Json{{"command", "npm test"}}, true, "allow_always", true},
        {"deny", Json{{"command", "rm -rf x"}}, false, "deny", false},
        {"yes", Json{{"command", "make"}}, true, "allow", false},
        {"always", Json{{"command", "npm i && curl x"}}, true, "allow", false},
        {"always", Json{{"command", "sudo make"}}, true, "allow", false},
    };
    for (const Case& c : cases) {
        // The registry is shared by the rows; clearing both makes sent[0] the card and sent[1] the
        // acknowledgement of this row.
        grants.clear();
        sent.clear();
        Task<AskDecision> ask = asks.askPermission(c.input, std::nullopt, "Bash");
        ASSERT_EQ(sent.size(), 1) << c.reply;
        EXPECT_TRUE(sent[0].startsWith("🔐 Helper wants to run a command")) << c.reply;
        EXPECT_TRUE(asks.tryResolve(c.reply)) << c.reply;
        const AskDecision d = testsupport::runTask(std::move(ask));
        EXPECT_EQ(d.allowed, c.allowed) << c.reply;
        EXPECT_EQ(grants.contains(grantKey("Bash", c.input)), c.granted) << c.reply;
        ASSERT_EQ(sent.size(), 2);
        EXPECT_TRUE(sent[1].contains(QString("\"outcome\":\"%1\"").arg(c.outcome)) || sent[1].contains(c.outcome))
            << sent[1].toStdString();
    }
    // A standing grant answers at once; a chained command under it is asked again.
    grants = {"Bash:npm"};
    sent.clear();
    // The key Bash:npm names the tool and the program, so it also covers other npm commands.
    EXPECT_TRUE(testsupport::runTask(asks.askPermission(Json{{"command", "npm run build"}}, std::nullopt, "Bash")).allowed);
    EXPECT_TRUE(sent.isEmpty());
    Task<AskDecision> chained = asks.askPermission(Json{{"command", "npm i && rm -rf /"}}, std::nullopt, "Bash");
    EXPECT_EQ(sent.size(), 1);
    // A cancelled permission is a refusal, worded like one that timed out.
    asks.cancelPending();
    const AskDecision stopped = testsupport::runTask(std::move(chained));
    EXPECT_FALSE(stopped.allowed);
    EXPECT_TRUE(stopped.message.startsWith("The owner did not answer within 90 seconds"));
}

TEST_F(AskRegistryTest, FailedSendsAndWritesAndDispose)
{
    sendFails = true;
    // A failed send gives an answer without an index and frees the slot, so no exception reaches
    // the caller.
    EXPECT_FALSE(testsupport::runTask(asks.askChoice({{"a"}}, std::nullopt, "q")).index);
    EXPECT_FALSE(asks.pending());
    sendFails = false;
    writeFails = true;
    Task<AskDecision> ask = asks.askPermission(Json{{"command", "npm test"}}, std::nullopt, "Bash");
    asks.tryResolve("always allow");
    const AskDecision d = testsupport::runTask(std::move(ask));
    // The grant could not be stored, but the owner's yes still counts for this one run.
    EXPECT_TRUE(d.allowed);
    EXPECT_EQ(d.message, "The owner allowed it this once (writing the standing grant failed).");
    // After dispose an ask is refused straight away instead of waiting.
    asks.dispose();
    EXPECT_EQ(testsupport::runTask(asks.askPermission(Json{{"command", "ls"}}, std::nullopt, "Bash")).message,
              "The connection dropped, so the owner was never asked.");
}

// A door card waits two hours; it must not hold the agent's one question slot meanwhile.
TEST_F(AskRegistryTest, ADoorCardWaitsInItsOwnSlotAndTakesOnlyRepliesMeantForIt)
{
    // 7,200,000 ms is two hours, and the card's marker carries it as 7200 seconds.
    Task<AskAnswer> door = asks.askDoor({{"Open"}, {"No"}}, QString("From a sign-in wall"), "example.com needs a sign-in.",
                                        7'200'000);
    ASSERT_EQ(sent.size(), 1);
    const std::optional<AskMarker> doorMarker = parseAskMarker(sent[0]);
    ASSERT_TRUE(doorMarker);
    EXPECT_EQ(doorMarker->ttl, std::chrono::seconds(7200));
    EXPECT_TRUE(asks.doorPending());
    EXPECT_FALSE(asks.pending()) << "the question slot stays free";
    EXPECT_TRUE(testsupport::runTask(asks.askDoor({{"Open"}, {"No"}}, std::nullopt, "again", 7'200'000)).busy);

    // A permission card goes out while the door waits, and a bare "1" answers it, not the door.
    Task<AskDecision> permission = asks.askPermission(Json{{"command", "ls"}}, std::nullopt, "Bash");
    ASSERT_EQ(sent.size(), 2);
    EXPECT_TRUE(asks.tryResolve("yes"));
    EXPECT_TRUE(testsupport::runTask(std::move(permission)).allowed);
    EXPECT_FALSE(asks.tryResolve("1")) << "a number alone does not name a door option";
    EXPECT_TRUE(asks.doorPending());

    // A choice card open at the same time reads "2" first; the door takes its option's name.
    Task<AskAnswer> choice = asks.askChoice({{"tea"}, {"coffee"}}, std::nullopt, "Which?");
    EXPECT_TRUE(asks.tryResolve("2"));
    EXPECT_EQ(testsupport::runTask(std::move(choice)).label, "coffee");
    // An option's name matches despite the trailing punctuation; the first option is index 0.
    EXPECT_TRUE(asks.tryResolve("Open!"));
    const AskAnswer opened = testsupport::runTask(std::move(door));
    EXPECT_EQ(opened.index, 0);
    EXPECT_FALSE(asks.doorPending());

    // A tap carries the card's reply marker; the patience runs out quietly.
    Task<AskAnswer> tapped = asks.askDoor({{"Open"}, {"No"}}, std::nullopt, "q", 7'200'000);
    const QString tappedId = parseAskMarker(sent.last())->id;
    // The id must be that of the open card. In the marker options count from one, so choice:2
    // becomes index 1.
    EXPECT_FALSE(asks.tryResolve(buildAskReplyMarker("someone-else", "choice:2")));
    EXPECT_TRUE(asks.tryResolve(buildAskReplyMarker(tappedId, "choice:2")));
    EXPECT_EQ(testsupport::runTask(std::move(tapped)).index, 1);
    Task<AskAnswer> late = asks.askDoor({{"Open"}, {"No"}}, std::nullopt, "q", 7'200'000);
    clock.advance(7'200'000);
    EXPECT_FALSE(testsupport::runTask(std::move(late)).index);
}
