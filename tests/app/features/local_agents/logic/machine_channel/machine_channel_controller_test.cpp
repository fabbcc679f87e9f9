// The owner conversation of one scope: routing the owner's messages to cards and sessions,
// receipts, expiry on virtual time, the bound on remembered messages and restoring after a
// restart.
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

class MachineControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests compare English receipt texts, so the locale is fixed before a controller is
        // built.
        setActiveAppLocale(AppLocale::fromTag(u"en"));
        session = presence.registerSession("/work/app", std::nullopt, std::nullopt, 10, "");
        controller = makeController();
    }
    // Each controller gets the same inbox, presence and hooks, so a second one can take the place
    // of the first as after a restart.
    std::shared_ptr<MachineChannelController> makeController()
    {
        MachineControllerHooks hooks;
        // Message ids count from 1 while sent counts from 0: sent[0] has the id "msg-1". Tests
        // quote messages by these ids. A failing send throws before the text is recorded, so it
        // uses up no id.
        hooks.send = [this](QString text) -> Task<QString> {
            if (sendFails) throw std::runtime_error("machine channel is not connected");
            sent.push_back(text);
            co_return QString("msg-%1").arg(sent.size());
        };
        hooks.persist = [this] { ++persisted; };
        hooks.ownerMessagesOn = [this] { return ownerMessages; };
        return std::make_shared<MachineChannelController>("", MachineChannelCopy([] { return QString("devbox"); }), inbox,
                                                          presence, hooks);
    }
    // postAsk() gives back an error text or nothing, hence the EXPECT_FALSE. The returned id is
    // that of the card's message, not the id of the ask itself.
    QString ask(const QStringList& options, int minutes = 120)
    {
        MachineAsk a;
        a.question = "Ship?";
        a.options = options;
        a.patienceMinutes = minutes;
        a.sessionId = session;
        EXPECT_FALSE(runTask(controller->postAsk(a)));
        return QString("msg-%1").arg(sent.size());
    }
    // Taking items also removes them, so each call returns just what has arrived since the last
    // one.
    QString takeInbox()
    {
        QStringList texts;
        for (const MachineInboxItem& i : inbox.takeFor(session)) texts << i.text;
        return texts.join(" | ");
    }
    // An empty replyTo stands for a message without a quote. The handled flag comes back at once
    // but receipts are sent by tasks, so events are run before the caller looks at sent.
    bool owner(const QString& text, const QString& replyTo = {})
    {
        const bool handled = controller->onOwnerText(text, "m", replyTo.isEmpty() ? std::nullopt : std::optional(replyTo), "Owner");
        processEvents(5);
        return handled;
    }

    VirtualClock clock;
    // Declared ahead of the inbox, the presence and the controller, so virtual time is in place
    // before they are built and stays until they are destroyed.
    ScopedClock use{clock};
    MachineInbox inbox;
    SessionPresence presence{[](QString) -> Task<bool> { co_return true; }};
    QString session;
    std::vector<QString> sent;
    int persisted = 0;
    bool sendFails = false;
    bool ownerMessages = true;
    std::shared_ptr<MachineChannelController> controller;
};

TEST_F(MachineControllerTest, AnswersFindTheirCard)
{
    ask({"Allow", "Deny"});
    EXPECT_TRUE(sent[0].contains("1. Allow\n2. Deny"));
    // Only white space, or an ask marker without a reply marker, is not handled.
    EXPECT_FALSE(owner("   "));
    EXPECT_FALSE(owner(buildAskMarker({.id = "X", .kind = AskKind::choice, .lines = 1, .ttl = std::chrono::seconds(60)})));
    for (const QString& answer : {QString("2"), QString::fromUtf8("2。"), QString("Deny")}) {
        // Disposing drops the open cards, so each round has exactly one and an answer without a
        // quote is clear. The controller can still post cards afterwards.
        controller->dispose();
        ask({"Allow", "Deny"});
        EXPECT_TRUE(owner(answer));
        EXPECT_TRUE(takeInbox().endsWith("— OWNER_PICKED option 2: Deny")) << answer.toStdString();
        EXPECT_TRUE(sent.back().startsWith("OK — Deny.")) << sent.back().toStdString();
    }
    // Any other word with one open card is no answer.
    ask({"Allow", "Deny"});
    const size_t before = sent.size();
    // The text counts as handled although it answers nothing: the card stays open and the session
    // gets no message.
    EXPECT_TRUE(owner("maybe later"));
    EXPECT_TRUE(takeInbox().isEmpty());
    EXPECT_EQ(controller->pendingCount(), 1);
    EXPECT_GT(sent.size(), before); // the quote guide receipt
}

TEST_F(MachineControllerTest, TwoCardsNeedAQuoteAndStaleTapsSayHandled)
{
    const QString first = ask({"A", "B"});
    ask({"C", "D"});
    // With two open cards "1" could mean A or C, so neither is closed. Quoting the first card
    // below settles it as A.
    owner("1");
    EXPECT_EQ(controller->pendingCount(), 2);
    owner("1", first);
    EXPECT_EQ(controller->pendingCount(), 1);
    EXPECT_TRUE(takeInbox().endsWith("OWNER_PICKED option 1: A"));
    // The marker names an ask that is not open. It decides alone: the "1" in front is not applied
    // to the card that is still open.
    owner("1\n\n" + buildAskReplyMarker("NOPE", "choice:1"));
    EXPECT_EQ(sent.back(), "This card was already handled, or has expired.");
}

TEST_F(MachineControllerTest, QuotedNoticesReachTheSessionUnlessOwnerMessagesAreOff)
{
    ASSERT_FALSE(runTask(controller->notify("Build done", "codex", session)));
    EXPECT_EQ(sent[0], "Build done\n\nFrom codex · #" + session.left(4));
    owner("great, now deploy", "msg-1");
    EXPECT_EQ(takeInbox(), "great, now deploy");
    EXPECT_TRUE(sent.back().startsWith("Passed to app #" + session.left(4)));
    // The hook reads this member on each call, so the change takes effect without a new
    // controller.
    ownerMessages = false;
    owner("and the docs", "msg-1");
    EXPECT_TRUE(takeInbox().isEmpty());
    EXPECT_TRUE(sent.back().startsWith("Cross-device control is off"));
    // A card is still answered with owner messages off.
    const QString card = ask({"A", "B"});
    owner("B", card);
    EXPECT_TRUE(takeInbox().endsWith("OWNER_PICKED option 2: B"));
}

TEST_F(MachineControllerTest, IdenticalReceiptsWithin90SecondsAreSentOnce)
{
    owner("hello?");
    ASSERT_EQ(sent.size(), 2u); // the guide with the anchor guide, then the session's anchor
    EXPECT_TRUE(sent[0].startsWith("This didn't reach any session."));
    EXPECT_TRUE(sent[0].contains("Each session below is one message"));
    EXPECT_TRUE(sent[1].startsWith("app · #"));
    // The owner's text is different but the receipt would be the same, so nothing more is sent.
    owner("hello again?");
    EXPECT_EQ(sent.size(), 2u);
    owner("x", "unknown-message");
    ASSERT_EQ(sent.size(), 3u); // a different receipt within 90 s: the text alone
    EXPECT_TRUE(sent[2].startsWith("I can't place the message you quoted"));
    EXPECT_FALSE(sent[2].contains("Each session below"));
    // 91 seconds lie just past the 90 second window, so the guide and the anchor are both sent
    // again: 3 + 2 = 5 messages, and the new anchor is "msg-5".
    clock.advance(91'000);
    owner("hello?");
    EXPECT_EQ(sent.size(), 5u);
    // The anchor stands for the session: quoting it reaches the session.
    owner("status please", "msg-5");
    EXPECT_EQ(takeInbox(), "status please");
}

TEST_F(MachineControllerTest, ExpiryLeavesTheNoAnswerText)
{
    ask({"A", "B"}, 10);
    // ask() returns the message id, so the ask id used in the expiry text is taken from the
    // snapshot.
    QString askId = QString::fromStdString(controller->snapshotState()["pending"][0]["id"].get<std::string>());
    // The clock moves exactly to the deadline, which must already count as expired. Advancing it
    // runs the due timer, so no events need processing before the inbox is read.
    clock.advance(10 * 60'000);
    EXPECT_EQ(takeInbox(), "NO_ANSWER: your question (ask " + askId +
                               ") expired after 10 minutes with no reply. Never treat silence as consent — if work was "
                               "waiting on it, stop at a safe point and notify a handover.");
}

TEST_F(MachineControllerTest, SendFailuresLeaveNoCard)
{
    sendFails = true;
    MachineAsk a;
    a.question = "q";
    a.sessionId = session;
    // The message of the exception follows the SEND_FAILED prefix, so the caller learns why the
    // card was not posted.
    EXPECT_EQ(runTask(controller->postAsk(a)), std::optional<QString>("SEND_FAILED: machine channel is not connected"));
    EXPECT_EQ(controller->pendingCount(), 0);
}

TEST_F(MachineControllerTest, FiveHundredReferencesAreKept)
{
    // One notice more than the bound of 500 pushes out the oldest, "msg-1", while "msg-501" can
    // still be quoted.
    for (int i = 0; i < 501; ++i) ASSERT_FALSE(runTask(controller->notify("n", "", session)));
    EXPECT_EQ(controller->sentCount(), 500);
    const size_t before = sent.size();
    owner("to the oldest", "msg-1");
    EXPECT_TRUE(takeInbox().isEmpty());
    ASSERT_GT(sent.size(), before);
    // The check looks at the first message after the quote, since session anchors may follow the
    // receipt.
    EXPECT_TRUE(sent[before].startsWith("I can't place the message you quoted"));
    owner("to the newest", "msg-501");
    EXPECT_EQ(takeInbox(), "to the newest");
}

TEST_F(MachineControllerTest, ARestartKeepsPlainCardsAndCancelsApprovals)
{
    ask({"A", "B"}, 30);
    Json snapshot = controller->snapshotState();
    // Both extra cards are copies of the plain one. The decision field turns this one into an
    // approval, which a restart must cancel and not restore.
    Json approval = snapshot["pending"][0];
    approval["id"] = "APPROVAL1";
    approval["decision"] = "transcript";
    snapshot["pending"].push_back(approval);
    Json old = snapshot["pending"][0];
    old["id"] = "OLD1";
    // One millisecond before the present, so this card is already overdue when it is restored.
    old["expires_at"] = clock.nowMs() - 1;
    snapshot["pending"].push_back(old);
    const QString askId = QString::fromStdString(snapshot["pending"][0]["id"].get<std::string>());
    // The old controller is disposed before time moves on, so that its timers leave nothing in the
    // inbox that both controllers share.
    controller->dispose();
    clock.advance(20 * 60'000);

    controller = makeController();
    controller->restoreState(snapshot);
    // Only the plain card is open again; the approval and the overdue card each leave a note for
    // the session instead.
    EXPECT_EQ(controller->pendingCount(), 1);
    const QString notes = takeInbox();
    EXPECT_TRUE(notes.contains("CANCELLED: the approval card for your transcript request (ask APPROVAL1) was invalidated by "
                               "an app restart."));
    EXPECT_TRUE(notes.contains("NO_ANSWER: your question (ask OLD1) expired after 30 minutes"));
    // 20 minutes passed before the restore and 10 pass now, which makes the full 30. The deadline
    // therefore stays where it was and does not start afresh with the restore.
    clock.advance(10 * 60'000);
    EXPECT_TRUE(takeInbox().startsWith("NO_ANSWER: your question (ask " + askId + ")"));
}

} // namespace
