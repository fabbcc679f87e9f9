// The owner's side of a pipe conversation: the connect and project cards, answers by number
// or label, older cards' markers, forwarding into a bound session with its wake, and the
// stalled-delivery notice on virtual time.
#include "app/features/local_agents/logic/machine_channel/machine_pipe_operator.h"

#include "app/core/models/agent_ask.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/l10n/app_locale.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::processEvents;
using testsupport::runTask;

namespace {

// Drives a real PipeOperator over a real inbox and session presence, while sending, binding,
// waking and starting a project are lambdas that record their calls. The lambdas read the
// fixture's fields when they run, so a test can change a switch or the pipe between two owner
// messages and the next call sees it.
class PipeOperatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected texts below are the English ones, so the locale is fixed before the
        // operator exists.
        setActiveAppLocale(AppLocale::fromTag(u"en"));
        pipe.ownerScope = "";
        pipe.label = "A";
        pipe.creds.agentId = "agt_pipe";
        PipeOperatorDeps d;
        // A failed send throws before it records, so sent holds only texts that went out. Ids
        // count from the recorded texts: the first is msg-1.
        d.send = [this](QString text) -> Task<QString> {
            if (sendFails) throw std::runtime_error("machine channel is not connected");
            sent.push_back(text);
            co_return QString("msg-%1").arg(sent.size());
        };
        d.inbox = &inbox;
        d.presence = &presence;
        d.currentPipe = [this] { return pipe; };
        // The attempt is recorded before the outcome is decided, so binds also lists refused ones.
        // On success the fixture's pipe is replaced, which is how currentPipe shows the new
        // binding. The id must be registered in presence, because its folder is read without a
        // check.
        d.bindFromRemote = [this](QString sessionId) -> Task<bool> {
            binds.push_back(sessionId);
            if (!bindSucceeds) co_return false;
            pipe = pipe.withBinding(sessionId, presence.byId(sessionId)->cwd);
            co_return true;
        };
        d.wake = [this](QString sessionId) -> Task<WakeOutcome> {
            wakes.push_back(sessionId);
            co_return wakeOutcome;
        };
        d.mainAgentName = [] { return QString("devbox"); };
        // With no titles, the card options are built from folder names: /work/web is offered as
        // "web".
        d.sessionTitleOf = [](PresentSession) -> Task<std::optional<QString>> { co_return std::nullopt; };
        d.recentProjects = [this] { return projects; };
        d.remoteSessionOn = [this] { return remoteOn; };
        d.spawnInProject = [this](QString folder, QString task) -> Task<bool> {
            spawns.push_back(folder + " <- " + task);
            co_return spawnSucceeds;
        };
        op = std::make_shared<PipeOperator>(std::move(d));
    }
    // Plays one owner message to the end. The operator must report it as handled even when a send
    // or a bind fails inside, and events are pumped afterwards so that follow-up work can run
    // before the test looks at the records.
    void owner(const QString& text)
    {
        EXPECT_TRUE(runTask(op->onOwnerText(text)));
        processEvents(3);
    }
    // The pid also makes the third argument distinct, so two sessions in one folder stay two
    // entries.
    QString session(const QString& cwd, int pid)
    {
        return presence.registerSession(cwd, QString("claudecode"), QString("h-%1").arg(pid), pid, "");
    }
    // Searches from the newest text back and skips those that are not cards, so a notice sent
    // after a card does not hide it. The card found may already be answered; openCardId tells
    // whether one is still open.
    std::optional<AskCardContent> lastCard() const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (auto card = parseAskCard(*it)) return card;
        return std::nullopt;
    }
    // Reads only what the operator sent: the owner's own messages never enter sent, so an outcome
    // found here is a marker the operator wrote for that card.
    std::vector<QString> repliesFor(const QString& askId) const
    {
        std::vector<QString> out;
        for (const QString& s : sent)
            if (auto r = parseAskReplyMarker(s); r && r->id == askId) out.push_back(r->outcome);
        return out;
    }

    VirtualClock clock;
    // Declared after the clock and before the inbox and presence, so virtual time is in force
    // while those are built and is released before the clock is destroyed.
    ScopedClock use{clock};
    MachineInbox inbox;
    SessionPresence presence{[](QString) -> Task<bool> { co_return true; }};
    MachinePipe pipe;
    std::vector<QString> sent, binds, wakes, spawns;
    QStringList projects;
    bool remoteOn = true;
    bool sendFails = false;
    bool bindSucceeds = true;
    bool spawnSucceeds = true;
    WakeOutcome wakeOutcome = WakeOutcome::stillRunning;
    // Declared last so that the fixture lets go of it first: its lambdas and pointers refer to the
    // members above.
    std::shared_ptr<PipeOperator> op;
};

// Web registers first but is listed third, because both sessions in the pipe's affinity folder go
// ahead of it. Three sessions plus the two fixed entries make five options.
TEST_F(PipeOperatorTest, TheConnectCardOffersAffinitySessionsFirstThenStartNewAndNotNow)
{
    session("/work/web", 11);
    const QString app1 = session("/work/app", 12);
    session("/work/app", 13);
    pipe.affinityCwd = "/work/app";
    projects = {"/work/app"};
    owner("hello");
    const auto card = lastCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->title, QString("Which session should this line carry?"));
    ASSERT_EQ(card->options.size(), 5);
    EXPECT_TRUE(card->options[0].startsWith("app"));
    EXPECT_TRUE(card->options[1].startsWith("app"));
    EXPECT_EQ(card->options[2], QString("web"));
    EXPECT_EQ(card->options[3], QString("Start new"));
    EXPECT_EQ(card->options[4], QString("Not now"));
    EXPECT_EQ(card->marker.ttl, std::chrono::seconds(86'400));
    // The greeting that brought up the card is not queued for a session.
    EXPECT_TRUE(inbox.items().isEmpty());

    owner("1.");
    // "1." counts as 1 despite the dot, and numbers start at one: it picks the app session that
    // registered first.
    EXPECT_EQ(binds, std::vector<QString>{app1});
    EXPECT_EQ(repliesFor(card->marker.id), std::vector<QString>{"choice:1"});
    EXPECT_FALSE(op->openCardId());
}

// Five sessions are registered but four are offered, so the same answer "5" changes meaning: 4 +
// "Not now" = 5 options without projects, 4 + "Start new" + "Not now" = 6 with them.
TEST_F(PipeOperatorTest, AnswersCountOnlyFourSessionsAndNotNowLeavesThePipeIdle)
{
    for (int i = 0; i < 5; ++i) session(QString("/work/p%1").arg(i), 20 + i);
    // Without known projects "Start new" is never offered, so 5 is "Not now".
    owner("hi");
    ASSERT_EQ(lastCard()->options.size(), 5);
    owner("5");
    EXPECT_TRUE(binds.empty());
    EXPECT_EQ(sent.back(), QString("This line is idle. Answer the card above to connect a session; for a chat, go to \"devbox\"."));

    // With projects "Start new" is option 5, and it brings the project card.
    projects = {"/work/p0", "/work/other"};
    owner("hi");
    ASSERT_EQ(lastCard()->options.size(), 6);
    owner("5");
    const auto projectCard = lastCard();
    EXPECT_EQ(projectCard->title, QString("In which project?"));
    EXPECT_EQ(projectCard->options, (QStringList{"p0", "other"}));
    owner("other");
    // The label works as well as the number. The pick is held until the owner's next message,
    // which becomes the task.
    EXPECT_EQ(op->pickedProject(), QString("/work/other"));
    EXPECT_EQ(sent.back(), QString("Okay — just say what to do, and I'll start it in \"other\"."));
    owner("   ");
    // A blank message starts nothing and keeps the pick, so the next real text still goes to
    // "other".
    EXPECT_TRUE(spawns.empty());
    owner("run the tests");
    EXPECT_EQ(spawns, std::vector<QString>{"/work/other <- run the tests"});
    EXPECT_EQ(sent.back(), QString("Started in \"other\". Once its first turn finishes, this line connects; it will report when it wraps up."));
    EXPECT_FALSE(op->pickedProject());
}

TEST_F(PipeOperatorTest, AnOlderCardsMarkerIsNoAnswerToTheOpenOne)
{
    const QString s1 = session("/work/app", 31);
    owner("hi");
    const QString older = lastCard()->marker.id;
    owner("hi again");
    const QString open = lastCard()->marker.id;
    ASSERT_NE(older, open);
    // A new card closes the one before it with a "cancelled" marker, leaving one card open at a
    // time.
    EXPECT_EQ(repliesFor(older), std::vector<QString>{"cancelled"});
    // A tap on the older card: its marker names another id, so "1" is an ordinary message.
    owner("1\n\n" + buildAskReplyMarker(older, "choice:1"));
    // An ordinary message on an unbound line can bring up yet another card, as "hi again" did, so
    // the next tap asks for the current open id instead of reusing the saved one.
    EXPECT_TRUE(binds.empty());
    // A tap on the open card binds.
    owner("1\n\n" + buildAskReplyMarker(*op->openCardId(), "choice:1"));
    EXPECT_EQ(binds, std::vector<QString>{s1});
}

// The stall delay runs from the first message still waiting, not from the latest: "first" at 0 and
// "second" at 60,000 ms give a notice at 60,000 + 59,999 + 1 = 120,000 ms. If "second" restarted
// the delay, it would be due at 180,000. Each message still wakes the session.
TEST_F(PipeOperatorTest, BoundMessagesReachTheSessionAndAStallIsToldOncePerRun)
{
    const QString s1 = session("/work/app", 41);
    pipe = pipe.withBinding(s1, "/work/app");
    owner("first");
    clock.advance(60'000);
    owner("second");
    EXPECT_EQ(wakes, (std::vector<QString>{s1, s1}));
    EXPECT_EQ(inbox.items().size(), 2);
    const size_t before = sent.size();
    clock.advance(59'999);
    processEvents(3);
    EXPECT_EQ(sent.size(), before);
    clock.advance(1);
    processEvents(3);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_TRUE(sent.back().startsWith("The message is in its inbox, not picked up yet"));
    owner("third");
    clock.advance(300'000);
    processEvents(3);
    // "third" joins messages that were already reported, so even 300,000 ms more brings no second
    // notice.
    EXPECT_EQ(sent.size(), before + 1);

    // Once the session took its inbox, the next message starts a fresh probe.
    inbox.takeFor(s1);
    owner("fourth");
    clock.advance(120'000);
    processEvents(3);
    EXPECT_EQ(sent.size(), before + 2);

    // A message taken before the probe fires tells nothing.
    inbox.takeFor(s1);
    owner("fifth");
    inbox.takeFor(s1);
    clock.advance(120'000);
    processEvents(3);
    EXPECT_EQ(sent.size(), before + 2);
}

// The pipe is bound directly, without a card, so the gone text is the first thing sent. The wait
// of 600,000 ms is five times the stall delay, enough to show that no probe was left running.
TEST_F(PipeOperatorTest, AGoneSessionGetsTheGoneTextAndAFreshCardWithoutAStallNotice)
{
    const QString s1 = session("/work/app", 51);
    pipe = pipe.withBinding(s1, "/work/app");
    wakeOutcome = WakeOutcome::sessionUnknown;
    owner("are you there");
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], QString("The session on this line is gone. Answer a fresh card to reconnect, or take it to \"devbox\"."));
    EXPECT_TRUE(lastCard());
    clock.advance(600'000);
    processEvents(3);
    for (const QString& s : sent) EXPECT_FALSE(s.startsWith("The message is in its inbox"));
}

TEST_F(PipeOperatorTest, FailuresLeaveNoCardAndAreAnsweredWithTheirTexts)
{
    const QString s1 = session("/work/app", 61);
    sendFails = true;
    owner("hi");
    // A card counts as open only once its send succeeded; otherwise the owner's next number would
    // answer a card that never arrived.
    EXPECT_FALSE(op->openCardId());
    sendFails = false;
    bindSucceeds = false;
    owner("hi");
    owner("1");
    // The bind was tried once and refused, and the owner gets the same gone text as for a vanished
    // session.
    EXPECT_EQ(binds, std::vector<QString>{s1});
    EXPECT_TRUE(sent.back().startsWith("The session on this line is gone."));

    // A project whose start fails answers with the failure text.
    pipe = MachinePipe{};
    projects = {"/work/app"};
    bindSucceeds = true;
    owner("hi");
    // The session is still registered, so the card reads "app", "Start new", "Not now": 2 asks for
    // a project and the following 1 picks "app". The start is made to fail only after that, when
    // the task text arrives.
    owner("2");
    owner("1");
    spawnSucceeds = false;
    owner("build it");
    EXPECT_EQ(sent.back(), QString("Could not start in \"app\". Try again, or take it to the main agent."));
}

} // namespace
