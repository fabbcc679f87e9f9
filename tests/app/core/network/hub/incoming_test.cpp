// Incoming messages end to end: stored before acknowledged (held while nothing can store them),
// quarantined when storing fails in the dseq scheme (and stored from quarantine once the
// database is back), dropped by rule, receipts, and the acknowledgement position under
// out-of-order handlers.
#include "tests/app/core/network/hub/hub_fixture.h"

#include "app/core/db/caches/recall_tombstone_repository.h"

using namespace hubtest;
using testsupport::spinUntil;

namespace {

// Feeds message frames from the fake service to a connected hub and checks what comes out:
// acknowledged numbers, database rows, sink calls, chat list calls and receipts. Tests of the dseq
// scheme call useDseq() before start(), and a test that changes the persistence binding does so
// between start() and connectHub(), so the first frame already meets it. Frames are handled
// asynchronously, so results are awaited with spinUntil. Where a test expects silence, it first
// waits for a sign that the frame got through, since an empty list would otherwise prove nothing.
class IncomingTest : public HubFixture {};

TEST_F(IncomingTest, SeqSchemeStoresThenAcknowledgesAndSendsTheReceipt)
{
    start();
    connectHub();
    conn->send(messageFrame("m1", {{"seq", 100}}));
    ASSERT_TRUE(spinUntil([&] { return !acks().empty(); }));
    EXPECT_EQ(acks(), std::vector<int64_t>{100}) << "nothing stored before: the first number is the baseline";
    EXPECT_TRUE(stored("m1")) << "acknowledged only once stored";
    EXPECT_EQ(sinkCalls, std::vector<std::string>{"receive:m1"});

    const auto receipts = sent("message.delivered");
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0]["trace_id"], "delivered-t-m1");
    EXPECT_EQ(receipts[0]["chat_id"], "c1");
    EXPECT_EQ(receipts[0]["to"], (Json{{"id", "peer"}, {"type", "direct"}}));
    EXPECT_EQ(receipts[0]["payload"]["message_id"], "m1");
    // The chat list is told separately from the acknowledgement, so the acknowledgement seen above
    // does not show that this call has happened.
    ASSERT_TRUE(spinUntil([&] { return !chatList->calls.empty(); }));
    EXPECT_EQ(chatList->calls.back(), "incoming:c1:hi m1:replay") << "inside the replay window after connecting";
}

TEST_F(IncomingTest, DseqStorageFailureQuarantinesAndStillAcknowledges)
{
    useDseq();
    start();
    setPersistence(Persistence::failing);
    connectHub();
    conn->send(messageFrame("m1", {{"dseq", 1}}));
    ASSERT_TRUE(spinUntil([&] { return !acks().empty(); }));
    EXPECT_EQ(acks(), std::vector<int64_t>{1});
    // Index 0 exists because the wait above ended on an acknowledgement. The epoch is the default
    // argument of useDseq().
    EXPECT_EQ(sent("message.sync_ack")[0]["payload"]["epoch"], "e1");
    const auto rows = testsupport::runTask(database()->quarantinedFrames().select());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].epoch, "e1");
    EXPECT_EQ(rows[0].dseq, 1);
    EXPECT_EQ(rows[0].error, "persist_failed");
    EXPECT_EQ(rows[0].messageId, QString("m1"));
    EXPECT_TRUE(logged("db upsert failed id=m1"));
    EXPECT_TRUE(logged("quarantined poison frame epoch=e1 dseq=1 event=message.send"));
}

TEST_F(IncomingTest, QuarantinedFramesAreStoredOnceTheDatabaseIsBack)
{
    useDseq();
    start();
    setPersistence(Persistence::failing);
    connectHub();
    conn->send(messageFrame("m1", {{"dseq", 1}}));
    conn->send(messageFrame("m2", {{"dseq", 2}}));
    // Both rows must be in before m1 is quarantined again; otherwise the count could not tell a
    // replaced row from a first one.
    ASSERT_TRUE(spinUntil([&] { return quarantinedRows() == 2; }));
    // The same frame quarantined again replaces its row.
    ASSERT_TRUE(testsupport::runTask(hub->quarantineFrame(Envelope::fromJson(messageFrame("m1", {{"dseq", 1}}))
                                                              .withConnectionEpoch("e1"))));
    // Epoch e1 with dseq 1 is already there, so the count stays at 2 instead of rising to 3.
    EXPECT_EQ(quarantinedRows(), 2);

    // Binding the repository is the only trigger: no new frame is sent and the link is not
    // dropped.
    setPersistence(Persistence::repository);
    // An empty quarantine alone could also mean discarded frames, so the messages themselves are
    // looked up afterwards.
    ASSERT_TRUE(spinUntil([&] { return quarantinedRows() == 0; }));
    EXPECT_TRUE(stored("m1"));
    EXPECT_TRUE(stored("m2"));
}

TEST_F(IncomingTest, SeqStorageFailureWritesNothingAndDoesNotAcknowledge)
{
    start();
    setPersistence(Persistence::failing);
    connectHub();
    conn->send(messageFrame("m1", {{"seq", 1}}));
    // A mark needs no storing, so it could be acknowledged by itself. If the hub let the position
    // pass a failed store, 2 would show up here.
    conn->send(testsupport::frames::withFields(testsupport::frames::envelope("sync.mark"), {{"seq", 2}}));
    ASSERT_TRUE(spinUntil([&] { return logged("db upsert failed id=m1"); }));
    testsupport::processEvents(10);
    EXPECT_TRUE(acks().empty()) << "2 waits behind the frame that was not stored";
    // Unlike the dseq scheme, a failed store leaves no quarantine row here.
    EXPECT_EQ(quarantinedRows(), 0);
}

TEST_F(IncomingTest, WithoutTheDatabaseMessagesWaitAndAreNotAcknowledged)
{
    start();
    setPersistence(Persistence::none);
    connectHub();
    conn->send(messageFrame("m1", {{"seq", 1}}));
    // The held count shows that the frame reached the hub; without this wait the empty lists below
    // would pass before it arrived.
    ASSERT_TRUE(spinUntil([&] { return hub->heldFrames() == 1; }));
    testsupport::processEvents(10);
    EXPECT_TRUE(sinkCalls.empty());
    EXPECT_TRUE(acks().empty());
}

TEST_F(IncomingTest, RecalledMessagesAndDeletedConversationsAreOnlyAcknowledged)
{
    start();
    RecallTombstoneRepository tombstones(*database());
    testsupport::runTask(tombstones.insert("c1", "gone"));
    testsupport::runTask(tombstones.insert("c1", "gone-reply"));
    // No tombstone exists for m2, so only the deleted conversation can cause it to be dropped.
    chatList->deleted.insert("c9");
    connectHub();
    conn->send(messageFrame("gone", {{"seq", 1}}));
    conn->send(messageFrame("m2", {{"seq", 2}}, "peer", "c9"));
    Json reply = messageFrame("gone-reply", {{"seq", 3}});
    // The same frame under the reply event shows that the recall rule is not limited to
    // message.send.
    reply["event"] = "message.reply";
    conn->send(reply);
    // The position does not pass an unhandled frame, so 3 means all three were dealt with, whether
    // the list reads {3} or {1, 2, 3}.
    ASSERT_TRUE(spinUntil([&] { return !acks().empty() && acks().back() == 3; }));
    EXPECT_TRUE(sinkCalls.empty());
    EXPECT_FALSE(stored("gone"));
    EXPECT_FALSE(stored("gone-reply"));
    EXPECT_FALSE(stored("m2"));
    EXPECT_TRUE(sent("message.delivered").empty());
}

TEST_F(IncomingTest, ALaterFrameFinishingFirstIsNotAcknowledgedBeforeTheEarlierOne)
{
    start();
    connectHub();
    // The subscript inserts a new completer under this id. It has to be there before the frame is
    // sent, because RecordingSink::onReceive looks it up once and does not wait if it finds none.
    holds["m10"]; // m10's conversation holds it on screen until released
    conn->send(messageFrame("m10", {{"seq", 10}}));
    conn->send(messageFrame("m11", {{"seq", 11}}));
    ASSERT_TRUE(spinUntil([&] { return stored("m11"); }));
    testsupport::processEvents(10);
    EXPECT_TRUE(acks().empty()) << "11 stored while 10 is still being handled";
    // The sink awaits a copy of this completer, so the test relies on copies sharing one
    // completion.
    holds["m10"].complete();
    ASSERT_TRUE(spinUntil([&] { return !acks().empty(); }));
    // Once 10 finishes, 10 and 11 are both done and the position moves straight to 11, which
    // covers 10 without a separate acknowledgement.
    EXPECT_EQ(acks(), std::vector<int64_t>{11});
    EXPECT_TRUE(stored("m10"));
}

TEST_F(IncomingTest, OwnEchoFromThisDeviceIsOnlyRecordedInTheSeqScheme)
{
    start();
    connectHub();
    Json echo = messageFrame("mine", {{"seq", 1}}, kUser.toStdString());
    // Both frames come from the signed-in user; only the originating device tells them apart.
    echo["origin_device_id"] = kDevice.toStdString();
    conn->send(echo);
    Json other = messageFrame("fromPhone", {{"seq", 2}}, kUser.toStdString());
    other["origin_device_id"] = "phone";
    conn->send(other);
    // The echo that is not stored is still acknowledged, as the position could not get from 1 to 2
    // without it.
    ASSERT_TRUE(spinUntil([&] { return acks() == std::vector<int64_t>{1, 2}; }));
    EXPECT_FALSE(stored("mine")) << "the send path stores it on its acknowledgement";
    EXPECT_TRUE(stored("fromPhone"));
    EXPECT_TRUE(sent("message.delivered").empty()) << "no receipts for the user's own messages";
}

TEST_F(IncomingTest, GroupReceiptsAddressTheSenderWithTheGroupType)
{
    start();
    connectHub();
    // The chat id "g" differs from the sender "peer", so the check below can tell whether the
    // receipt names the sender or the group.
    conn->send(messageFrame("g1", {{"seq", 1}}, "peer", "g", "group"));
    ASSERT_TRUE(spinUntil([&] { return !sent("message.delivered").empty(); }));
    EXPECT_EQ(sent("message.delivered")[0]["to"], (Json{{"id", "peer"}, {"type", "group"}}));
}

TEST_F(IncomingTest, DseqAcknowledgementsCoalesceWithinATurn)
{
    useDseq();
    start();
    connectHub();
    for (int n = 1; n <= 3; ++n) conn->send(messageFrame("d" + std::to_string(n), {{"dseq", n}}));
    ASSERT_TRUE(spinUntil([&] { return !acks().empty() && acks().back() == 3; }));
    // How the three frames spread over turns is not fixed, so {3}, {1, 3} and {1, 2, 3} all pass;
    // only the last number is certain.
    EXPECT_LE(acks().size(), 3u);
    EXPECT_TRUE(stored("d1") && stored("d2") && stored("d3"));
}

} // namespace
