/*
 * Drives a recall from the uplink frame to what remains in the transcript and in storage. A test
 * stores messages, lets the notifier load them, starts a recall that stays suspended, and then
 * plays the server by answering the frame's trace, or by staying silent until the watchdog fires.
 * A confirmed recall removes the message, usually puts a notice in its place and calls the purger;
 * other outcomes leave the message where it was. Timing comes from the fixture's clock, so time
 * limits are reached by advancing it. The last tests cover how dropped messages and stored notices
 * behave on reload and paging, and when recall is offered.
 */
#include "app/core/db/caches/recall_notice_repository.h"
#include "app/core/db/caches/recall_tombstone_repository.h"
#include "app/core/network/hub/recall_trace_registry.h"
#include "tests/app/features/chat/logic/messages/recall_fixture.h"

#include <functional>

namespace messagestest {
namespace {

// Adds transcript lookups and a way to seed messages. They read the current state on each call, so
// a result reflects only what the notifier has published up to then.
class RecallTest : public RecallFixture {
protected:
    void SetUp() override
    {
        startWithPurger();
        now = clock.nowMs();
    }

    bool inTranscript(const QString& id)
    {
        for (const Message& m : stateOf().items) {
            if (m.id == id) return true;
        }
        return false;
    }
    // Returns a copy, so the caller can go on using it after the state has changed.
    std::optional<Message> item(const QString& id)
    {
        for (const Message& m : stateOf().items) {
            if (m.id == id) return m;
        }
        return std::nullopt;
    }
    // A stored own message the notifier has loaded.
    void haveOwn(const Message& m)
    {
        // The row is stored first and then refreshed explicitly, because seeding may already be
        // over and would not pick it up. A failed ASSERT here leaves only this helper, and the
        // calling test runs on.
        storeMessage(m);
        waitSeeded();
        testsupport::runTask(notifier()->refreshFromDb());
        ASSERT_TRUE(inTranscript(m.id));
    }

    // Taken once in SetUp and not moved by clock.advance(). Tests that advance the clock must read
    // clock.nowMs() again for the current time.
    int64_t now = 0;
};

TEST_F(RecallTest, TheFrameNamesTheTargetAndEachAnswerGivesItsOutcome)
{
    struct Case {
        const char* name;
        std::function<void(const QString& trace)> answer;
        RecallOutcome expected;
    };
    // An acknowledgement and an echo of the recall both confirm it. The error codes map to
    // separate outcomes, and not_sender stands here for a refusal that is neither about age nor
    // about rate.
    const std::vector<Case> cases = {
        {"acknowledged", [this](const QString& tr) { answerAck(tr); }, RecallOutcome::ok},
        {"echoed", [this](const QString& tr) { answerEcho(tr); }, RecallOutcome::ok},
        {"too old", [this](const QString& tr) { answerError(tr, "recall_window_expired"); },
         RecallOutcome::windowExpired},
        {"rate limited", [this](const QString& tr) { answerError(tr, "recall_rate_limited"); },
         RecallOutcome::rateLimited},
        {"refused", [this](const QString& tr) { answerError(tr, "not_sender"); },
         RecallOutcome::notAllowed},
    };
    waitSeeded();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own message, since a confirmed recall takes its message out of the
        // transcript for good.
        const QString id = "m" + QString::number(++n);
        storeMessage(ownText(id, now - 1000));
        testsupport::runTask(notifier()->refreshFromDb());

        auto running = recall(id);
        // The recall has to be waiting at this point. Otherwise the frame checks below would look
        // at a recall that ended without being answered.
        ASSERT_FALSE(ended(*running));
        const Envelope sent = ws->framesOf("message.recall").back();
        EXPECT_EQ(sent.version, "2");
        EXPECT_EQ(sent.chatId, kChat);
        EXPECT_FALSE(sent.to.has_value());
        EXPECT_EQ(sent.emittedAt, now);
        // For the first case this is {"target_message_id":"m1"}: the target travels in the
        // payload, while the chat is named by the envelope.
        EXPECT_EQ(sent.payload.dump(), R"({"target_message_id":")" + id.toStdString() + R"("})");
        ASSERT_EQ(sent.traceId->size(), 36);

        c.answer(*sent.traceId);
        ASSERT_TRUE(waitEnded(*running));
        EXPECT_EQ(*running->outcome, c.expected);
        const bool ok = c.expected == RecallOutcome::ok;
        // Message and notice exclude each other: success swaps one for the other, and a failure
        // changes neither.
        EXPECT_EQ(inTranscript(id), !ok);
        EXPECT_EQ(inTranscript(recallNoticeRowId(id)), ok);
        // The purger's list grows over the cases, so only its last entry tells about this one.
        // After a failed case the last entry is still an earlier id.
        EXPECT_EQ(!purger->purged.empty() && purger->purged.back() == id, ok);
        // The trace entry must go on failure too, or a later frame with the same trace would still
        // be matched to this chat.
        EXPECT_FALSE(scope->read(recallTraceRegistryProvider)->chatFor(*sent.traceId));
    }
    EXPECT_EQ(clock.pendingTimers(), 0); // every watchdog went with its answer
}

TEST_F(RecallTest, NoAnswerWithinSixSecondsLeavesTheMessage)
{
    haveOwn(ownText("m1", now - 1000));
    auto running = recall("m1");
    // One millisecond short of the limit, then exactly on it: 5'999 + 1 = 6'000 ms.
    clock.advance(5'999);
    EXPECT_FALSE(ended(*running));
    clock.advance(1);
    ASSERT_TRUE(waitEnded(*running));
    EXPECT_EQ(*running->outcome, RecallOutcome::noAnswer);
    EXPECT_TRUE(inTranscript("m1"));
    // Without a confirmation nothing may be deleted, since the other members may still see the
    // message.
    EXPECT_TRUE(purger->purged.empty());
    EXPECT_TRUE(logged("[chat] W recall watchdog fired chat=c1 msg=m1 trace=" + lastRecallTrace().toStdString() +
                       " after 6s"));

    // A late acknowledgement of the abandoned trace is only an acknowledgement.
    answerAck(lastRecallTrace());
    EXPECT_TRUE(inTranscript("m1"));
}

TEST_F(RecallTest, ASecondRecallWhileTheFirstRunsAnswersAtOnce)
{
    haveOwn(ownText("m1", now - 1000));
    auto first = recall("m1");
    // The second call is refused before anything is sent, which is why it has already ended
    // without an answer and the frame count stays at 1.
    auto second = recall("m1");
    ASSERT_TRUE(ended(*second));
    EXPECT_EQ(*second->outcome, RecallOutcome::alreadyInFlight);
    EXPECT_EQ(ws->framesOf("message.recall").size(), 1u);

    // A failed answer must release the message as well, or the third recall would be reported as
    // already in flight.
    answerError(lastRecallTrace(), "recall_rate_limited");
    ASSERT_TRUE(waitEnded(*first));
    // Once answered the message can be recalled again.
    auto third = recall("m1");
    EXPECT_FALSE(ended(*third));
    EXPECT_EQ(ws->framesOf("message.recall").size(), 2u);
    answerAck(lastRecallTrace());
    ASSERT_TRUE(waitEnded(*third));
    EXPECT_EQ(*third->outcome, RecallOutcome::ok);
}

TEST_F(RecallTest, OfflineOrUnsendableRecallsEndAtOnce)
{
    haveOwn(ownText("m1", now - 1000));
    // An empty id names no message, so it is refused even though the connection is up.
    auto empty = recall("");
    ASSERT_TRUE(ended(*empty));
    EXPECT_EQ(*empty->outcome, RecallOutcome::notAllowed);

    ws->connected = false;
    auto offline = recall("m1");
    ASSERT_TRUE(ended(*offline));
    EXPECT_EQ(*offline->outcome, RecallOutcome::offline);
    // The connection is checked before the uplink is used, so no frame was even attempted.
    EXPECT_TRUE(ws->frames.empty());
    EXPECT_TRUE(logged("[chat] W recall while offline chat=c1 msg=m1"));

    ws->connected = true;
    ws->throwOnSend = true;
    // A send that throws is reported like a missing connection, but logged as an error instead of
    // a warning.
    auto thrown = recall("m1");
    ASSERT_TRUE(waitEnded(*thrown));
    EXPECT_EQ(*thrown->outcome, RecallOutcome::offline);
    EXPECT_TRUE(logged("[chat] E recall uplink threw chat=c1 msg=m1"));
    // The watchdog must not outlive a failed send. Left running, it would fire six seconds later
    // for a recall that has already ended.
    EXPECT_EQ(clock.pendingTimers(), 0);

    // Neither left the message in flight.
    ws->throwOnSend = false;
    auto later = recall("m1");
    EXPECT_FALSE(ended(*later));
    EXPECT_EQ(ws->framesOf("message.recall").size(), 1u);
}

TEST_F(RecallTest, ARefusalOfAnAlreadyRecalledMessageCountsAsDone)
{
    haveOwn(ownText("m1", now - 1000));
    // The tombstone marks m1 as recalled before the server refuses. The refusal then means that
    // the goal is already reached, so the outcome is ok and not windowExpired.
    testsupport::runTask(scope->read(recallTombstoneRepositoryProvider)->insert(kChat, "m1"));
    auto running = recall("m1");
    answerError(lastRecallTrace(), "recall_window_expired");
    ASSERT_TRUE(waitEnded(*running));
    EXPECT_EQ(*running->outcome, RecallOutcome::ok);
    EXPECT_FALSE(inTranscript(recallNoticeRowId("m1"))); // recalled elsewhere: no notice here
}

TEST_F(RecallTest, TheNoticeTakesTheMessagesPlaceAndOffersItsTextForTwoMinutes)
{
    haveOwn(ownText("m1", now - 5'000, "typo here"));
    storeMessage(textMessage("m2", now - 4'000, "later"));
    // haveOwn refreshed before m2 was stored, so m2 needs a refresh of its own.
    testsupport::runTask(notifier()->refreshFromDb());
    // Moves the recall time away from now, so the notice's recall time and its place in the chat
    // can't be mixed up: recalledAt is now + 1'000, emittedAt stays now - 5'000.
    clock.advance(1'000);
    const int64_t recalledAt = clock.nowMs();
    auto running = recall("m1");
    answerAck(lastRecallTrace());
    ASSERT_TRUE(waitEnded(*running));

    const auto items = stateOf().items;
    ASSERT_EQ(items.size(), 2);
    // The notice keeps the send time of m1, now - 5'000, and so sorts before m2 at now - 4'000.
    // With the recall time it would have moved to the end.
    const Message& notice = items.at(0);
    EXPECT_EQ(notice.id, "rn:m1");
    EXPECT_EQ(notice.emittedAt, now - 5'000);
    EXPECT_EQ(notice.senderId, kMe);
    EXPECT_EQ(recallNoticeRecalledAt(notice), recalledAt);
    // The window counts from the recall, not from the send: 120'000 ms later the text can still be
    // edited, 120'001 ms later it can't.
    EXPECT_TRUE(canReeditRecalled(recalledAt + 120'000, recallNoticeRecalledAt(notice), recallNoticeText(notice)));
    EXPECT_FALSE(canReeditRecalled(recalledAt + 120'001, recallNoticeRecalledAt(notice), recallNoticeText(notice)));
    EXPECT_EQ(recallNoticeText(notice), QString("typo here"));

    // Stored, so a later opening shows the notice again.
    const auto rows = testsupport::runTask(scope->read(recallNoticeRepositoryProvider)->forChat(kChat));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].messageId, "m1");
    EXPECT_EQ(rows[0].originalText, QString("typo here"));
}

TEST_F(RecallTest, AnImageWithCaptionLeavesANoticeWithoutText)
{
    Message m = ownText("m1", now - 1000);
    MediaFragment image;
    image.kind = "image";
    image.url = "https://cdn/p.png";
    // The caption alone would be editable text, but the image next to it rules the body out, so
    // the notice offers nothing to edit.
    m.fragments = {Fragment(image), TextFragment{"caption"}};
    haveOwn(m);
    auto running = recall("m1");
    answerEcho(lastRecallTrace());
    ASSERT_TRUE(waitEnded(*running));
    const auto notice = item("rn:m1");
    ASSERT_TRUE(notice);
    EXPECT_EQ(recallNoticeText(*notice), std::nullopt);
}

TEST_F(RecallTest, AFailedPurgeAfterConfirmationStillCountsAsRecalled)
{
    haveOwn(ownText("m1", now - 1000));
    // The server has already recalled the message for everybody, so a local deletion that fails
    // can't turn the outcome back into a failure. It is logged, and the notice still appears.
    purger->fail = true;
    auto running = recall("m1");
    answerAck(lastRecallTrace());
    ASSERT_TRUE(waitEnded(*running));
    EXPECT_EQ(*running->outcome, RecallOutcome::ok);
    EXPECT_TRUE(inTranscript("rn:m1"));
    EXPECT_TRUE(logged("[chat] E recall purge failed after server confirmation chat=c1 msg=m1"));
}

TEST_F(RecallTest, DisposalEndsARunningRecallWithNoAnswer)
{
    haveOwn(ownText("m1", now - 1000));
    auto running = recall("m1");
    const QString trace = lastRecallTrace();
    // Disposing the provider has to end the waiting recall, drop its trace and cancel its
    // watchdog. Otherwise the caller would hang and the timer would fire into a notifier that is
    // gone.
    scope->invalidate(messageProvider(kChat));
    ASSERT_TRUE(waitEnded(*running));
    EXPECT_EQ(*running->outcome, RecallOutcome::noAnswer);
    EXPECT_FALSE(scope->read(recallTraceRegistryProvider)->chatFor(trace));
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_TRUE(purger->purged.empty());
}

TEST_F(RecallTest, RecalledMessagesNeverComeBackFromStorage)
{
    // 51 stored: the first page holds m2..m51.
    for (int i = 1; i <= 51; ++i) storeMessage(textMessage("m" + QString::number(i), i * 1000));
    waitSeeded();
    // Gives m30 state outside the message list, so the drop below has to clean up more than the
    // row.
    Envelope reaction = frame("message.reaction", {{"target_message_id", "m30"}, {"reactor_user_id", "u2"},
                                                   {"emoji", "👍"}, {"emitted_at", 5}});
    testsupport::runTask(notifier()->onReaction(reaction));
    ASSERT_TRUE(stateOf().reactionsByMsg.contains("m30"));

    // m30 is in the loaded page, m1 is older than it. The drop must be remembered for ids that are
    // not in memory yet, or paging would bring m1 in later.
    notifier()->dropMessagesLocally({"m30", "m1"});
    EXPECT_FALSE(inTranscript("m30"));
    EXPECT_FALSE(stateOf().reactionsByMsg.contains("m30"));

    // The rows are still stored (the purge deletes them separately); memory must not take them back.
    testsupport::runTask(notifier()->refreshFromDb());
    // This page reaches m1 in storage, where it is filtered out by the earlier drop.
    testsupport::runTask(notifier()->loadOlder());
    EXPECT_FALSE(inTranscript("m30"));
    EXPECT_FALSE(inTranscript("m1"));
    EXPECT_TRUE(inTranscript("m2"));

    // Nothing to drop publishes nothing.
    const MessageState before = stateOf();
    notifier()->dropMessagesLocally({});
    notifier()->dropMessagesLocally({"unknown"});
    EXPECT_EQ(stateOf(), before);
}

TEST_F(RecallTest, StoredNoticesJoinTheTranscriptOnceTheirTimeIsLoaded)
{
    // Message i is sent at i * 1'000, so the first page covers the times 2'000 to 51'000.
    for (int i = 1; i <= 51; ++i) storeMessage(textMessage("m" + QString::number(i), i * 1000));
    {
        auto notices = scope->read(recallNoticeRepositoryProvider);
        // 1'500 lies between m1 and m2, before the loaded page, so this notice must wait. 30'500
        // lies between m30 and m31, inside it.
        testsupport::runTask(notices->record("gone-old", kChat, 1'500, now, QString("old")));
        testsupport::runTask(notices->record("gone-new", kChat, 30'500, now, QString("new")));
    }
    waitSeeded();
    // The notices are not guaranteed to be there when seeding ends, so the test waits for the
    // newer one before it checks that the older is absent.
    ASSERT_TRUE(testsupport::spinUntil([&] { return inTranscript("rn:gone-new"); }));
    EXPECT_FALSE(inTranscript("rn:gone-old"));
    EXPECT_EQ(recallNoticeText(*item("rn:gone-new")), QString("new"));

    // Loading m1 at 1'000 extends the covered time below 1'500, which lets the older notice in.
    testsupport::runTask(notifier()->loadOlder());
    EXPECT_TRUE(inTranscript("m1"));
    EXPECT_TRUE(inTranscript("rn:gone-old"));

    // Paging uses the oldest real message as its cursor, never a notice.
    testsupport::runTask(notifier()->loadOlder());
    // 51 messages and 2 notices. Another page request at the end of the history adds nothing and
    // duplicates nothing.
    EXPECT_EQ(stateOf().items.size(), 53);
}

TEST_F(RecallTest, RecallIsOfferedForOwnAcknowledgedMessagesWithinTheWindow)
{
    waitSeeded();
    // A provider's reference, as a widget holds one.
    const Provider<std::shared_ptr<Ref>> refProbe{"refProbe", [](Ref& ref) { return std::make_shared<Ref>(ref); }};
    const std::shared_ptr<Ref> ref = scope->read(refProbe);
    auto offered = [&](const Message& m, bool own) { return canOfferRecall(*ref, m, own); };
    Message acked = ownText("m1", now);
    acked.localStatus = LocalStatus::sent;
    EXPECT_TRUE(offered(acked, true));
    EXPECT_FALSE(offered(acked, false));
    // Exactly 110 seconds after the send recall is still offered; the extra millisecond below
    // closes the window.
    clock.advance(110'000);
    EXPECT_TRUE(offered(acked, true));
    clock.advance(1);
    EXPECT_FALSE(offered(acked, true));

    // Its send time is fresh, so it is not the age that refuses it but the missing id and the
    // sending state.
    Message unacked = ownText("", clock.nowMs());
    unacked.localStatus = LocalStatus::sending;
    EXPECT_FALSE(offered(unacked, true));

    // A send still awaiting its acknowledgement is not offered, even when it carries an id.
    testsupport::runTask(notifier()->sendText(QStringLiteral("hi"), "direct", kPeer));
    // The send is still unanswered, so its trace maps to the client id that the next message
    // borrows.
    ASSERT_FALSE(stateOf().pendingTraceToClient.isEmpty());
    Message awaiting = ownText("m2", clock.nowMs());
    awaiting.clientMsgId = stateOf().pendingTraceToClient.cbegin().value();
    EXPECT_FALSE(offered(awaiting, true));
    // Only the client id changes, which shows that the match with the pending send was what
    // blocked the offer.
    awaiting.clientMsgId = QString("someone-else");
    EXPECT_TRUE(offered(awaiting, true));
}

} // namespace
} // namespace messagestest
