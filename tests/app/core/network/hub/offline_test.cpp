// Catching up after a connection: offline batches item by item with one "offline.ack" each,
// de-duplicated against frames already handled; malformed batches; a reconnect in the middle of
// a batch; the replay window; unanswered sends replayed after reconnects; a change of account.
#include "tests/app/core/network/hub/hub_fixture.h"

#include "app/core/crypto/envelope/decrypt_pipeline.h"
#include "app/core/db/message_mapper.h"
#include "app/core/crypto/envelope/wire_fragments.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "tests/app/core/crypto/session_db_fixture.h"

#include <algorithm>
#include <vector>

using namespace hubtest;
using testsupport::spinUntil;
namespace frames = testsupport::frames;

namespace {

// Adds builders for offline batches and outgoing sends, and readers for what the client answered.
// A typical test sends frames, waits for an expected count together with settled(), and then
// compares four records: the conversations' calls, the groups stored, the rows in the database and
// the acknowledgements. The readers look at the current connection, so their counts start again
// after a reconnect.
class OfflineTest : public HubFixture {
protected:
    static Json batch(const Json& batchId, std::vector<Json> items, int64_t remaining = 0)
    {
        // The items start as an explicit empty array, so a batch without items still carries a
        // list and not null.
        Json payload{{"batch_id", batchId}, {"items", Json::array()}, {"remaining", remaining}};
        for (Json& item : items) payload["items"].push_back(std::move(item));
        return frames::envelope("offline.batch", payload);
    }
    // The message id goes into the payload only when one is given. The tests that match an error
    // by chat and message id need it; the others identify a send by its trace.
    static Json sendFrame(const std::string& trace, const std::string& chat = "c1", const std::string& messageId = "")
    {
        Json payload{{"text", "out " + trace}};
        if (!messageId.empty()) payload["message_id"] = messageId;
        return frames::withFields(frames::envelope("message.send", payload), {{"trace_id", trace}, {"chat_id", chat}});
    }
    std::vector<Json> offlineAcks() const { return sent("offline.ack"); }
    // The traces of the "message.send" frames this connection carried.
    std::vector<std::string> sentTraces() const
    {
        std::vector<std::string> out;
        for (const Json& f : sent("message.send")) out.push_back(f["trace_id"].get<std::string>());
        return out;
    }
    // Also true before a sent frame has reached the hub, so it proves nothing alone. The waits
    // pair it with a sign that the frame was handled, such as a sink call or an acknowledgement.
    bool settled() const { return hub->handlersRunning() == 0; }

    // The database itself refuses one message (a trigger): the batch's transaction fails, its
    // items are stored one by one, the refused one is quarantined where it can be, and the batch
    // is answered only when every item came to an end.
    struct RefusedItemCase {
        // Chooses the numbering scheme. With dseq the items of the batch carry no number of their
        // own; with seq they are numbered 1 to 3.
        bool dseq;
        bool quarantineRefused;
        // The expected result: whether the batch gets its "offline.ack" although b2 was refused.
        bool answered;
    };
    // Runs one batch of b1, b2 and b3 with b2 refused by the database. When the case expects no
    // answer, it goes on to lift the refusal and deliver the same batch again, which must handle
    // b2 alone and then be answered.
    void batchWithAnItemTheDatabaseRefuses(const RefusedItemCase& c)
    {
        if (c.dseq) useDseq();
        start();
        connectHub();
        // The trigger aborts the insert of b2 and no other, so the shared transaction fails while
        // b1 and b3 succeed when stored singly.
        testsupport::runTask(database()->execute("CREATE TRIGGER refuse_b2 BEFORE INSERT ON messages WHEN NEW.id = "
                                                 "'b2' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        if (c.quarantineRefused)
            testsupport::runTask(database()->execute("CREATE TRIGGER refuse_q BEFORE INSERT ON quarantined_frames "
                                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        auto number = [&](int n) { return c.dseq ? Json::object() : Json{{"seq", n}}; };
        const Json frame =
            batch(3, {messageFrame("b1", number(1)), messageFrame("b2", number(2)), messageFrame("b3", number(3))});
        conn->send(frame);
        // All three conversations' calls are expected, b2 included: a message reaches its
        // conversation before the outcome of its store is known.
        ASSERT_TRUE(spinUntil([&] { return sinkCalls.size() == 3 && settled(); }));
        // Gives an answer that must not be sent the time to show up, so that the zero count below
        // means something.
        testsupport::processEvents(20);
        EXPECT_TRUE(stored("b1") && stored("b3"));
        EXPECT_FALSE(stored("b2"));
        EXPECT_EQ(storeGroups.size(), 1u) << "one store for the batch; the repository goes one by one inside it";
        // A quarantine row needs both the dseq scheme and a quarantine table that accepts it. In
        // the other two cases b2 ends nowhere, which is why the batch stays unanswered.
        EXPECT_EQ(quarantinedRows(), c.dseq && !c.quarantineRefused ? 1 : 0);
        EXPECT_EQ(offlineAcks().size(), c.answered ? 1u : 0u);
        if (!c.dseq) {
            EXPECT_EQ(acks(), std::vector<int64_t>{1}) << "the run before the refused item only";
        }
        if (c.answered) return;

        // The service sends nothing more until asked: the hub connects again after its backoff,
        // and once the database takes it only the refused item is handled again.
        testsupport::runTask(database()->execute("DROP TRIGGER refuse_b2"));
        // The hub dropped the link itself, so the test only moves time through the backoff and
        // does not abort anything.
        awaitReconnect();
        conn->send(frame);
        ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == 1 && settled(); }));
        // b1 and b3 were stored and are skipped the second time. b2 was not, so it must count as
        // unhandled and reach its conversation again.
        EXPECT_EQ(sinkCalls, (std::vector<std::string>{"receive:b1", "receive:b2", "receive:b3", "receive:b2"}));
        EXPECT_EQ(testsupport::runTask(ChatMessageRepository(*database()).loadPage("c1")).size(), 3u);
        // With b2 stored the gap is closed, and the acknowledged number moves from 1 past both 2
        // and 3.
        if (!c.dseq) {
            ASSERT_TRUE(spinUntil([&] { return !acks().empty() && acks().back() == 3; }));
        }
    }
};

// m2 arrives live first. The batch then holds m1, m2, m3 and m1 again: m2 is skipped as already
// handled and the second m1 as a copy, which leaves m1 and m3 to handle and one answer for the
// whole batch.
TEST_F(OfflineTest, ABatchIsHandledItemByItemSkippingWhatWasHandledAndAnsweredOnce)
{
    start();
    connectHub();
    conn->send(messageFrame("m2", {{"seq", 1}}));
    ASSERT_TRUE(spinUntil([&] { return stored("m2") && settled(); }));

    // Naming the key is enough: the map creates an open completer for it, and the recording sink
    // waits on it inside onReceive.
    holds["m1"]; // m1's conversation keeps it until released
    conn->send(batch(9, {messageFrame("m1", {{"seq", 2}}), messageFrame("m2", {{"seq", 1}}),
                         messageFrame("m3", {{"seq", 3}}), messageFrame("m1", {{"seq", 2}})},
                     4));
    // Two calls are the live m2 and the held m1; m3 must not have started.
    ASSERT_TRUE(spinUntil([&] { return sinkCalls.size() == 2; }));
    EXPECT_TRUE(hub->offlineBatchActive());
    // The count comes from the batch's own "remaining" field, and the "offline.done" below sets it
    // back to 0.
    EXPECT_EQ(hub->state().offlineRemaining, 4);
    testsupport::processEvents(20);
    EXPECT_EQ(sinkCalls.size(), 2u) << "the next item waits for the one before";
    EXPECT_TRUE(offlineAcks().empty());

    holds["m1"].complete();
    ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == 1 && settled(); }));
    EXPECT_EQ(sinkCalls, (std::vector<std::string>{"receive:m2", "receive:m1", "receive:m3"}));
    const Json ack = offlineAcks()[0];
    EXPECT_EQ(ack["payload"], (Json{{"batch_id", 9}}));
    EXPECT_FALSE(ack.contains("trace_id"));
    EXPECT_EQ(ack["version"], "2");
    EXPECT_TRUE(stored("m1") && stored("m3"));
    EXPECT_EQ(chatList->calls.back(), "incoming:c1:hi m3:replay");
    // The answer to the batch and the seq acknowledgement are separate frames, so the second has
    // its own wait. The numbers 1, 2 and 3 are all stored by then.
    ASSERT_TRUE(spinUntil([&] { return !acks().empty() && acks().back() == 3; }));

    conn->send(frames::envelope("offline.done"));
    ASSERT_TRUE(spinUntil([&] { return !hub->offlineBatchActive() && chatList->calls.back() == "replayDone"; }));
    EXPECT_EQ(hub->state().offlineRemaining, 0);
    // The list is reloaded before it is told that the replay is over. The order matters to this
    // check, which looks at the last two calls.
    EXPECT_EQ(chatList->calls[chatList->calls.size() - 2], "load");
}

// A conversation having seen a message is not enough to count it as handled. m1 was shown but not
// stored, so it is not acknowledged, the hub connects again, and the batch's copy must go through
// the whole path a second time instead of being skipped.
TEST_F(OfflineTest, ALiveFrameWhoseStoringFailedIsTakenFromTheNextBatch)
{
    start();
    setPersistence(Persistence::failing);
    connectHub();
    conn->send(messageFrame("m1", {{"seq", 1}}));
    ASSERT_TRUE(spinUntil([&] { return sinkCalls.size() == 1 && settled(); }));
    EXPECT_TRUE(acks().empty());

    setPersistence(Persistence::repository);
    awaitReconnect(); // asked for again
    conn->send(batch(1, {messageFrame("m1", {{"seq", 1}})}));
    ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == 1 && settled(); }));
    EXPECT_EQ(sinkCalls, (std::vector<std::string>{"receive:m1", "receive:m1"}));
    EXPECT_TRUE(stored("m1"));
    ASSERT_TRUE(spinUntil([&] { return acks() == std::vector<int64_t>{1}; }));
}

TEST_F(OfflineTest, MalformedBatchesHandleNothingAndMalformedItemsAreSkipped)
{
    start();
    connectHub();
    // In turn: no batch id, a batch id that is a string, items that are an object, and no items at
    // all. The first holds a well-formed message, which must still not be handled, since a batch
    // without an id could not be answered.
    const std::vector<Json> malformed = {
        frames::envelope("offline.batch", {{"items", Json::array({messageFrame("x1", Json::object())})}}),
        frames::envelope("offline.batch", {{"batch_id", "7"}, {"items", Json::array()}}),
        frames::envelope("offline.batch", {{"batch_id", 7}, {"items", {{"a", 1}}}}),
        frames::envelope("offline.batch", {{"batch_id", 7}}),
    };
    for (const Json& frame : malformed) {
        SCOPED_TRACE(frame.dump());
        // The captured log is emptied for each frame, so that the error waited for belongs to this
        // frame and not to the one before.
        lines.clear();
        conn->send(frame);
        ASSERT_TRUE(spinUntil([&] { return logged("WS v2: handler error for offline.batch") && settled(); }));
    }
    EXPECT_TRUE(sinkCalls.empty());
    EXPECT_TRUE(offlineAcks().empty());

    // An item that can never be read would stop every delivery of its batch at the same place.
    const Json mixed = batch(5, {messageFrame("m1", {{"seq", 1}}), Json(42),
                                 Json{{"payload", {{"message_id", "no-event"}}}, {"emitted_at", 1}},
                                 messageFrame("m2", {{"seq", 2}})});
    conn->send(mixed);
    ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == 1 && settled(); }));
    EXPECT_EQ(sinkCalls, (std::vector<std::string>{"receive:m1", "receive:m2"}));
    EXPECT_TRUE(logged("offline.batch 5: item 1 is not an envelope — skipped"));
    EXPECT_TRUE(logged("offline.batch 5: item 2 is not an envelope — skipped"));

    conn->send(mixed); // delivered again: the well-formed items were handled once
    // The repeated delivery is answered too, although none of its items is handled again; without
    // that answer the service would have no reason to stop sending it.
    ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == 2 && settled(); }));
    EXPECT_EQ(sinkCalls.size(), 2u);
    EXPECT_EQ(hub->state().status, WsConnStatus::connected);
    EXPECT_TRUE(conn->isOpen());
}

// The first delivery's handler survives the loss of its link. It pauses at b2, the same batch
// arrives on the new connection, and two handlers then meet on the same messages. Each message
// must still reach its conversation once and be stored once.
TEST_F(OfflineTest, AReconnectInTheMiddleOfABatchLosesNothingAndStoresNothingTwice)
{
    start();
    connectHub();
    holds["b2"];
    const Json frame = batch(1, {messageFrame("b1", {{"seq", 1}}), messageFrame("b2", {{"seq", 2}}),
                                 messageFrame("b3", {{"seq", 3}})});
    conn->send(frame);
    ASSERT_TRUE(spinUntil([&] { return sinkCalls.size() == 2; }));
    EXPECT_FALSE(stored("b1")) << "stored with the rest of its batch";

    dropAndReconnect();
    conn->send(frame); // not acknowledged: the service delivers the batch again
    // The two handlers are the paused first delivery and the second one, which has skipped b1 and
    // now waits at b2.
    ASSERT_TRUE(spinUntil([&] { return hub->handlersRunning() == 2; }));
    testsupport::processEvents(20);
    EXPECT_EQ(sinkCalls, (std::vector<std::string>{"receive:b1", "receive:b2"}))
        << "b1 was handled; the second delivery waits while b2 is being handled";
    EXPECT_TRUE(offlineAcks().empty());

    holds["b2"].complete(); // the first delivery goes on where it waited
    // Both deliveries are answered on the new connection, the first included, although the link it
    // came on is gone.
    ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == 2 && settled(); }));
    EXPECT_EQ(sinkCalls, (std::vector<std::string>{"receive:b1", "receive:b2", "receive:b3"}));
    EXPECT_TRUE(stored("b2") && stored("b3"));
    EXPECT_EQ(testsupport::runTask(ChatMessageRepository(*database()).loadPage("c1")).size(), 3u);
    ASSERT_TRUE(spinUntil([&] { return !acks().empty() && acks().back() == 3; }));
}

// The five items include a second m2. It is left out before the store, so the group has four
// messages, and the acknowledged number reaches 4 once they are written.
TEST_F(OfflineTest, ABatchIsStoredInOneGoThenRecordedThenAnswered)
{
    start();
    connectHub();
    std::vector<Json> items;
    for (int n = 1; n <= 4; ++n) items.push_back(messageFrame("m" + std::to_string(n), {{"seq", n}}));
    items.push_back(messageFrame("m2", {{"seq", 2}})); // a copy inside the batch
    conn->send(batch(1, items));
    ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == 1 && settled(); }));
    EXPECT_EQ(storeGroups, (std::vector<std::vector<std::string>>{{"m1", "m2", "m3", "m4"}}));
    EXPECT_EQ(sinkCalls, (std::vector<std::string>{"receive:m1", "receive:m2", "receive:m3", "receive:m4"}));
    ASSERT_TRUE(spinUntil([&] { return !acks().empty() && acks().back() == 4; }));
}

TEST_F(OfflineTest, InsideTheReplayWindowOnlyWhatWasNotStoredBeforeGetsAReceipt)
{
    start();
    // These three are written straight to the database before the hub connects, so the hub has not
    // handled them and can know them only by asking the database.
    for (const char* id : {"old", "kept", "prior"})
        testsupport::runTask(ChatMessageRepository(*database()).upsertFinalized(
            MessageMapper::fromWire(Envelope::fromJson(messageFrame(id, Json::object())))));
    connectHub();
    ASSERT_TRUE(hub->inReplayWindow());
    // Collects the message ids of the receipts sent so far on this connection, in the order they
    // went out.
    auto receipts = [&] {
        std::vector<std::string> ids;
        for (const Json& r : sent("message.delivered")) ids.push_back(r["payload"]["message_id"].get<std::string>());
        return ids;
    };
    conn->send(batch(1, {messageFrame("old", {{"seq", 1}}), messageFrame("new", {{"seq", 2}})}));
    ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == 1 && settled(); }));
    EXPECT_EQ(receipts(), std::vector<std::string>{"new"}) << "asked before the batch stored anything";

    // The batch's answers serve its own items only: a later copy finds its message stored.
    conn->send(messageFrame("new", {{"seq", 3}}));
    ASSERT_TRUE(spinUntil([&] { return !acks().empty() && acks().back() == 3 && settled(); }));
    EXPECT_EQ(receipts(), std::vector<std::string>{"new"});

    // The lookup holds back no store: a frame after a batch is stored after the batch's items,
    // and the items' receipts wait for the answer.
    storeGroups.clear();
    // Holding the answers back separates the two things under test: the stores must go ahead
    // without them, and the receipts must not.
    heldLookups.emplace();
    conn->send(batch(2, {messageFrame("b1", {{"seq", 4}}), messageFrame("prior", {{"seq", 5}})}));
    conn->send(messageFrame("live", {{"seq", 6}}));
    // Two groups appear while the lookup is still unanswered: the batch's items first, then the
    // live frame that came after it.
    ASSERT_TRUE(spinUntil([&] { return storeGroups.size() == 2; })) << storeGroups.size();
    EXPECT_EQ(storeGroups, (std::vector<std::vector<std::string>>{{"b1", "prior"}, {"live"}}));
    heldLookups->complete();
    heldLookups.reset();
    const auto receiptsOf = [&](const std::string& id) {
        const std::vector<std::string> all = receipts();
        return std::count(all.begin(), all.end(), id);
    };
    // The parked receipt goes out once the answer is in, on its own time.
    ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == 2 && acks().back() == 6 && settled() && receiptsOf("b1") > 0; }));
    // The snapshot is taken after b1's receipt is known to be out, so a wrong receipt for prior,
    // which would come from the same lookup, has had its chance.
    const std::vector<std::string> afterSecond = receipts();
    EXPECT_EQ(std::count(afterSecond.begin(), afterSecond.end(), "b1"), 1);
    EXPECT_EQ(std::count(afterSecond.begin(), afterSecond.end(), "prior"), 0) << "stored before its batch";

    // Past the window no lookup decides any more: kept has been in the database since before the
    // connection and gets its receipt all the same.
    clock.advance(WsNotifier::replayWindowMs);
    ASSERT_FALSE(hub->inReplayWindow());
    conn->send(messageFrame("kept", {{"seq", 7}}));
    ASSERT_TRUE(spinUntil([&] { return acks().back() == 7 && settled(); }));
    EXPECT_EQ(receipts().back(), "kept") << "outside the window a stored message too";
}

// A lookup that answers while its batch runs lets the parked receipts out over several turns:
// a receipt decided after the answer still queues behind them, and the batch's answer takes
// whatever is left along ahead of itself.
TEST_F(OfflineTest, ReceiptsParkedForALookupThatAnswersMidBatchGoOutInItemOrderAheadOfItsAnswer)
{
    // Two cases run over one connection. In the first the last item is held in its conversation,
    // so its receipt is decided after the lookup has answered. In the second every receipt is
    // parked but the outcome of the store comes late. Either way the receipts must leave in item
    // order, with the batch's answer behind them.
    start();
    connectHub();
    ASSERT_TRUE(hub->inReplayWindow());
    struct Case {
        const char* name;
        bool lastItemWaits; // in its conversation until the answer is in
        bool storeWaits;    // its outcome, until the answer is in
    };
    // These run on across both cases: the seq numbers and batch ids keep rising, and framesBefore
    // marks where the frames of the present case begin in the connection's log.
    int64_t seq = 0;
    int batchId = 0;
    size_t framesBefore = 0;
    for (const Case& c : {Case{"a receipt decided after the answer", true, false},
                          Case{"the store done before the receipts", false, true}}) {
        SCOPED_TRACE(c.name);
        // More receipts than one turn sends.
        const int count = int(WsNotifier::receiptsPerTurn) + 7;
        std::vector<Json> items;
        std::vector<std::string> ids;
        for (int n = 1; n <= count; ++n) {
            // The prefix gives each case its own ids; repeated ids would be skipped as handled and
            // send no receipts.
            ids.push_back(std::string(c.lastItemWaits ? "w" : "s") + std::to_string(n));
            items.push_back(messageFrame(ids.back(), {{"seq", ++seq}}));
        }
        const QString last = QString::fromStdString(ids.back());
        if (c.lastItemWaits) holds[last] = Completer<void>();
        if (c.storeWaits) heldStores.emplace();
        heldLookups.emplace();
        conn->send(batch(++batchId, items));
        // Every item has reached its conversation, and the last one is still held there. All the
        // receipts before it are parked by now.
        if (c.lastItemWaits) ASSERT_TRUE(spinUntil([&] { return sinkCalls.size() == size_t(count); }));
        if (c.storeWaits) ASSERT_TRUE(spinUntil([&] { return storesHeld == 1; }));
        heldLookups->complete();
        heldLookups.reset();
        // Released with no turn of the event loop in between, so the parked receipts have not all
        // gone out when the last one is decided.
        if (c.lastItemWaits) holds[last].complete();
        if (c.storeWaits) {
            heldStores->complete();
            heldStores.reset();
        }
        ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == size_t(batchId) && settled(); }));
        // A receipt sent too late would arrive after the answer already waited for. These turns
        // let it appear before the frames are read.
        testsupport::processEvents(20);

        std::vector<std::string> receipts;
        bool answered = false;
        const std::vector<Json>& frames = conn->clientFrames();
        // The frames are walked in the order they were sent, so once the answer has been passed, a
        // further receipt is out of order.
        for (size_t i = framesBefore; i < frames.size(); ++i) {
            const std::string event = frames::eventOf(frames[i]);
            if (event == "offline.ack") answered = true;
            if (event != "message.delivered") continue;
            EXPECT_FALSE(answered) << "a receipt after the batch's answer: " << frames[i].dump();
            receipts.push_back(frames[i]["payload"]["message_id"].get<std::string>());
        }
        EXPECT_EQ(receipts, ids) << "each once, in item order";
        framesBefore = frames.size();
        // The next case waits for the number of calls to equal its item count, so the list has to
        // start empty.
        sinkCalls.clear();
    }
}

// Being quarantined counts as an end for an item: b2 has a row there, so nothing is left open and
// the batch can be answered.
TEST_F(OfflineTest, ARefusedItemIsQuarantinedAndTheBatchAnswered)
{
    batchWithAnItemTheDatabaseRefuses({.dseq = true, .quarantineRefused = false, .answered = true});
}

// b2 is neither stored nor quarantined. Answering would let the service forget a message that
// exists nowhere on this side, so the batch stays open until a later delivery succeeds.
TEST_F(OfflineTest, ARefusedItemThatCannotBeQuarantinedHoldsTheAnswer)
{
    batchWithAnItemTheDatabaseRefuses({.dseq = true, .quarantineRefused = true, .answered = false});
}

// Under seq a refused item is not quarantined. The number stays at 1, before the refused 2, even
// though 3 is stored, because acknowledging 3 would cover 2 as well.
TEST_F(OfflineTest, ARefusedItemOfTheSeqSchemeHoldsTheAnswerAndTheCursor)
{
    batchWithAnItemTheDatabaseRefuses({.dseq = false, .quarantineRefused = false, .answered = false});
}

// Batch 1 holds z and pauses at h with x still to come; batch 2 handles x and then meets z. If
// batch 2 waited for z with x unsettled, batch 1 would later wait for x, and neither would end.
TEST_F(OfflineTest, TwoBatchesWaitingForEachOthersMessagesBothEnd)
{
    start();
    connectHub();
    holds["h"]; // the first batch pauses after z, before x
    conn->send(batch(1, {messageFrame("z", {{"seq", 1}}), messageFrame("h", {{"seq", 2}}),
                         messageFrame("x", {{"seq", 3}})}));
    ASSERT_TRUE(spinUntil([&] { return sinkCalls.size() == 2; }));
    conn->send(batch(2, {messageFrame("x", {{"seq", 3}}), messageFrame("z", {{"seq", 1}})}));
    // The second batch holds x and reaches z, which the first holds: it settles x first (the
    // write takes z along, which stays the first batch's until that batch settles).
    ASSERT_TRUE(spinUntil([&] { return stored("x"); }));
    testsupport::processEvents(20);
    EXPECT_TRUE(offlineAcks().empty());

    holds["h"].complete();
    ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == 2 && settled(); }));
    // x was handled by the second batch while the first was paused, so the first skips it when it
    // gets there. Each message is seen once.
    EXPECT_EQ(sinkCalls, (std::vector<std::string>{"receive:z", "receive:h", "receive:x"}));
    EXPECT_TRUE(stored("z") && stored("h"));
    ASSERT_TRUE(spinUntil([&] { return !acks().empty() && acks().back() == 3; }));
}

// The live frame is held in its conversation when a batch with the same message arrives, so the
// batch cannot know yet whether to skip it. If the live store succeeds, the item is skipped. If it
// fails, the batch handles the message itself, and the conversation sees it twice.
TEST_F(OfflineTest, ABatchItemWhoseMessageIsBeingHandledLiveWaitsForIt)
{
    struct Case {
        std::string live, other;
        bool liveWriteFails;
        std::vector<std::string> calls; // what the conversations see in all
    };
    const std::vector<Case> cases = {
        {"a1", "a2", false, {"receive:a1", "receive:a2"}},
        {"b1", "b2", true, {"receive:b1", "receive:b1", "receive:b2"}},
    };
    start();
    connectHub();
    int64_t seq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.live);
        sinkCalls.clear();
        // Answers add up over both cases on the one connection, so each case counts from where it
        // began.
        const size_t acksBefore = offlineAcks().size();
        const QString live = QString::fromStdString(c.live);
        if (c.liveWriteFails) failFirstWrite.insert(live);
        holds[live];
        conn->send(messageFrame(c.live, {{"seq", ++seq}}));
        ASSERT_TRUE(spinUntil([&] { return sinkCalls.size() == 1; }));
        // The copy in the batch has the same seq as the live frame, and the other message takes
        // the next one. The increment at the end of the loop accounts for that second number.
        conn->send(batch(1, {messageFrame(c.live, {{"seq", seq}}), messageFrame(c.other, {{"seq", seq + 1}})}));
        ASSERT_TRUE(spinUntil([&] { return hub->handlersRunning() == 2; }));
        testsupport::processEvents(20);
        EXPECT_EQ(sinkCalls.size(), 1u) << "the batch waits at the item being handled";
        holds[live].complete();
        ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == acksBefore + 1 && settled(); }));
        // In the failing case b1 appears twice, first live and then from the batch, and still
        // ahead of b2: the batch keeps its order while it waits.
        EXPECT_EQ(sinkCalls, c.calls);
        EXPECT_TRUE(stored(live) && stored(QString::fromStdString(c.other)));
        ++seq;
    }
}

// Three frames arrive, each one second before the window would close. Together they keep it open
// well beyond one window length, and none of them may raise a sound or a notification.
TEST_F(OfflineTest, TheReplayWindowClosesFiveSecondsAfterTheLastFrame)
{
    start();
    connectHub();
    for (int i = 0; i < 3; ++i) {
        clock.advance(WsNotifier::replayWindowMs - 1'000);
        ASSERT_TRUE(hub->inReplayWindow()) << i;
        // The call count is taken before the frame is sent, because settled() is already true at
        // that point and would let the wait end at once.
        const size_t before = chatList->calls.size();
        conn->send(messageFrame("r" + std::to_string(i), Json::object()));
        ASSERT_TRUE(spinUntil([&] { return chatList->calls.size() > before && settled(); }));
    }
    EXPECT_TRUE(alerts->calls.empty());
    EXPECT_EQ(chatList->calls.back(), "incoming:c1:hi r2:replay");
    clock.advance(WsNotifier::replayWindowMs - 1);
    EXPECT_TRUE(hub->inReplayWindow());
    clock.advance(1);
    EXPECT_FALSE(hub->inReplayWindow());

    // The first message after the window is treated as live: no replay mark in the chat list, and
    // both the sound and the notification.
    conn->send(messageFrame("late", Json::object()));
    ASSERT_TRUE(spinUntil([&] { return chatList->calls.back() == "incoming:c1:hi late" && settled(); }));
    EXPECT_EQ(alerts->calls, (std::vector<std::string>{"sound", "notify:c1:hi late"}));
}

// Of three sends, one is acknowledged and one given up by its conversation, so t-open is the one
// left to replay. A planned disconnect does not replay it; a dropped link does.
TEST_F(OfflineTest, UnansweredSendsAreReplayedAfterThreeReconnectsThenGivenUp)
{
    start();
    connectHub();
    hub->sendUplink(Envelope::fromJson(sendFrame("t-open")));
    hub->sendUplink(Envelope::fromJson(sendFrame("t-acked")));
    hub->sendUplink(Envelope::fromJson(sendFrame("t-dropped")));
    ASSERT_TRUE(spinUntil([&] { return sentTraces().size() == 3; }));
    conn->send(frames::withFields(frames::envelope("message.ack", {{"message_id", "srv"}}), {{"trace_id", "t-acked"}}));
    ASSERT_TRUE(spinUntil([&] { return !hub->inflight().contains("t-acked") && settled(); }));
    hub->dropInflight("t-dropped"); // its conversation gave up on it

    hub->disconnect();
    connectHub();
    testsupport::processEvents(20);
    EXPECT_TRUE(sentTraces().empty()) << "no drop since the last connection: nothing to replay";

    const Json original = sendFrame("t-open");
    // Only a connection that lasted long enough to bring an answer counts its replay.
    auto lastLongEnoughForAnAnswer = [&] {
        // Time moves in one-second steps with events processed in between, so that work falling
        // due on the way can run before the clock goes further.
        for (int64_t ms = 0; ms < WsNotifier::replayAnswerWindowMs; ms += 1'000) {
            clock.advance(1'000);
            testsupport::processEvents();
        }
    };
    auto replayedOnce = [&] {
        lastLongEnoughForAnAnswer();
        dropAndReconnect();
        // One send in the new connection's log is the replay, and the comparison below checks that
        // it carries the original trace and payload.
        ASSERT_TRUE(spinUntil([&] { return sentTraces().size() == 1; }));
        const Json replayed = sent("message.send")[0];
        EXPECT_EQ(replayed["trace_id"], "t-open");
        EXPECT_EQ(replayed["payload"], original["payload"]) << "sent again unchanged";
    };
    replayedOnce();
    replayedOnce();
    // Sent again by its conversation under the same trace: its count starts again.
    hub->sendUplink(Envelope::fromJson(original));
    // Two sends on this connection: the replay from the reconnect and the one its conversation
    // just made under the same trace.
    ASSERT_TRUE(spinUntil([&] { return sentTraces().size() == 2; }));
    // Two replays were already counted before the resend. Had the count not started again, the
    // second round of this loop would have found the send given up.
    for (int replay = 1; replay <= WsNotifier::maxInflightReplays; ++replay) {
        SCOPED_TRACE(replay);
        replayedOnce();
    }
    // One more drop after the full number of replays. The send is now removed instead of sent,
    // with a log line, and the queue is empty.
    lastLongEnoughForAnAnswer();
    dropAndReconnect();
    testsupport::processEvents(20);
    EXPECT_TRUE(sentTraces().empty());
    EXPECT_TRUE(logged("giving up on message.send trace=t-open chat=c1 after 3 replays with no ack or error — "
                       "dropping from the replay queue"));
    EXPECT_TRUE(hub->inflight().empty());
}

// A storm of sends across an outage, more than the replay queue holds, with refused sends
// among them (their messages stay tracked): every send the service acknowledges after the
// replay is stored once, under the id its acknowledgement names.
TEST_F(OfflineTest, EverySendAcknowledgedAfterAnOutageIsStoredWhateverTheCaps)
{
    start();
    connectHub();
    scope->read(activeChat.notifier)->setState(QString("c1"));
    // Sends as a conversation does: its sink can name the client id for the trace, the hub tracks
    // the optimistic message, and then the frame goes out. The acknowledgement later brings only
    // the trace and the service's id, so these links are what lead back to the message.
    auto send = [&](const std::string& trace) {
        const QString clientId = QString::fromStdString("cm-" + trace);
        sinks.clientIdsByTrace[QString::fromStdString(trace)] = clientId;
        hub->trackOutbound(Message::draft({.chatId = "c1", .clientMsgId = clientId, .emittedAt = 1,
                                           .fragments = {TextFragment{QString::fromStdString(trace)}}, .senderId = kUser}));
        hub->sendUplink(Envelope::fromJson(sendFrame(trace)));
    };
    for (int i = 0; i < 150; ++i) send("s" + std::to_string(i));
    for (int i = 0; i < 100; ++i) {
        send("e" + std::to_string(i));
        conn->send(frames::withFields(frames::envelope("message.error", {{"code", "rate_limited"}}),
                                      {{"trace_id", "e" + std::to_string(i)}, {"chat_id", "c1"}}));
    }
    // 250 sends went out and the 100 refused ones have left the queue, which leaves s0 to s149
    // waiting for an answer.
    ASSERT_TRUE(spinUntil([&] { return hub->inflight().size() == 150 && settled(); }));
    conn->abort();
    ASSERT_TRUE(spinUntil([&] { return hub->state().status == WsConnStatus::reconnecting; }));
    for (int i = 150; i < 300; ++i) send("s" + std::to_string(i)); // no link: kept for the replay
    awaitReconnect();
    // 300 sends compete for 256 places. The 150 that went out keep theirs, and 106 places remain
    // for those made without a link: s194 to s299. So s193 is the newest one left out.
    ASSERT_TRUE(spinUntil([&] { return sentTraces().size() == InflightSends::cap; }));
    const std::vector<std::string> replayed = sentTraces();
    EXPECT_EQ(replayed.front(), "s0") << "sends that went out are kept before newer ones that never did";
    EXPECT_EQ(std::count(replayed.begin(), replayed.end(), "s193"), 0);
    EXPECT_EQ(replayed.back(), "s299");
    // Only the sends that were replayed are acknowledged, each under an id made from its trace, so
    // every stored row can be traced back to its send.
    for (const std::string& trace : sentTraces())
        conn->send(frames::withFields(frames::envelope("message.ack", {{"message_id", "srv-" + trace}}),
                                      {{"trace_id", trace}}));
    ASSERT_TRUE(spinUntil([&] { return hub->inflight().empty() && settled(); }));
    std::map<QString, int> copies;
    for (const auto& row : testsupport::runTask(database()->messages().select())) ++copies[row.id];
    int missing = 0;
    for (const std::string& trace : sentTraces())
        if (copies[QString::fromStdString("srv-" + trace)] != 1) ++missing;
    EXPECT_EQ(missing, 0) << "acknowledged sends not stored exactly once";
    // Once nothing is missing, a count equal to the cap also shows that no refused or left-out
    // send was stored.
    EXPECT_EQ(copies.size(), InflightSends::cap);
}

// A send that fell out of the replay queue behind newer ones, and whose message then left the
// bounded tracked table, is still stored when its acknowledgement comes at last: from what its
// conversation shows.
TEST_F(OfflineTest, ASendAcknowledgedAfterItsMessageLeftTheTrackedTableIsStoredOnce)
{
    start();
    connectHub();
    scope->read(activeChat.notifier)->setState(QString("c1"));
    const Message old = Message::draft(
        {.chatId = "c1", .clientMsgId = "cm-old", .emittedAt = 1, .fragments = {TextFragment{"slow"}}, .senderId = kUser});
    sinks.clientIdsByTrace["t-old"] = "cm-old";
    // The conversation's own copy is the last one left after the hub's tables have moved on. At
    // the acknowledgement the sink files it under srv-old, where sealedMessageById finds it.
    sinks.shown["cm-old"] = old;
    hub->trackOutbound(old);
    hub->sendUplink(Envelope::fromJson(sendFrame("t-old")));
    // The loop makes cap + 1 newer sends, enough to push the old one out of both the replay queue
    // and the tracked table.
    for (size_t i = 0; i <= InflightSends::cap; ++i) {
        const std::string trace = "n" + std::to_string(i);
        hub->trackOutbound(Message::draft({.chatId = "c1", .clientMsgId = QString::fromStdString("cm-" + trace),
                                           .emittedAt = 2, .senderId = kUser}));
        hub->sendUplink(Envelope::fromJson(sendFrame(trace)));
    }
    ASSERT_FALSE(hub->inflight().contains("t-old"));
    ASSERT_FALSE(hub->tracksOutbound("cm-old")) << "the table stays bounded";

    conn->send(frames::withFields(frames::envelope("message.ack", {{"message_id", "srv-old"}}), {{"trace_id", "t-old"}}));
    ASSERT_TRUE(spinUntil([&] { return stored("srv-old") && settled(); }));
    // All rows are read: the newer sends were not acknowledged, so the one row must be the old
    // message, with its client id and its text intact.
    const auto rows = testsupport::runTask(database()->messages().select());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].clientMsgId, QString("cm-old"));
    EXPECT_TRUE(rows[0].bodyJson.contains("slow"));
}

// Both sends name message m5 and differ in their chat, so the message id alone would not tell them
// apart. The error names c5 and must remove t-1 and leave t-2.
TEST_F(OfflineTest, AnErrorWithoutTraceForgetsTheSendWithItsChatAndMessageId)
{
    start();
    connectHub();
    hub->sendUplink(Envelope::fromJson(sendFrame("t-1", "c5", "m5")));
    hub->sendUplink(Envelope::fromJson(sendFrame("t-2", "c6", "m5")));
    conn->send(frames::withFields(frames::envelope("message.error", {{"message_id", "m5"}}), {{"chat_id", "c5"}}));
    ASSERT_TRUE(spinUntil([&] { return !hub->inflight().contains("t-1") && settled(); }));
    EXPECT_TRUE(hub->inflight().contains("t-2"));
    EXPECT_TRUE(logged("message.error without trace_id — untracked inflight send by (chat_id, message_id) trace=t-1 "
                       "chat=c5 message_id=m5"));
    // No send has the pair c5 and m9. Nothing may be removed on a partial match, and the log line
    // counts t-2 as the one still waiting.
    conn->send(frames::withFields(frames::envelope("message.error", {{"message_id", "m9"}}), {{"chat_id", "c5"}}));
    ASSERT_TRUE(spinUntil([&] { return logged("no (chat_id, message_id) match") && settled(); }));
    EXPECT_TRUE(logged("(chat=c5 message_id=m9 inflight=1)"));
}

// The hub object lives on through a sign-out, so what it remembers has to be tied to the user.
// Signing in again as u1 keeps the waiting send, the tracked message and the seen ids; connecting
// as u2 must drop all three.
TEST_F(OfflineTest, AnotherAccountStartsWithoutTheSendsTrackedAndSeenOfTheLast)
{
    start();
    connectHub();
    hub->sendUplink(Envelope::fromJson(sendFrame("t-1")));
    hub->trackOutbound(Message::draft({.chatId = "c1", .clientMsgId = "cm-1", .emittedAt = 1, .senderId = kUser}));
    conn->send(messageFrame("m1", {{"seq", 1}}));
    ASSERT_TRUE(spinUntil([&] { return stored("m1") && settled(); }));

    // Signed out and in again as the same user: everything is kept.
    hub->disconnect();
    connectHub();
    EXPECT_TRUE(hub->inflight().contains("t-1"));
    EXPECT_TRUE(hub->tracksOutbound("cm-1"));
    conn->send(batch(1, {messageFrame("m1", {{"seq", 1}})}));
    ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == 1 && settled(); }));
    EXPECT_EQ(sinkCalls, std::vector<std::string>{"receive:m1"}) << "seen live";

    // Another user: nothing of the first account is sent again, tracked or skipped.
    hub->disconnect();
    // The hub reads the user through the fixture, so the change takes effect with the next
    // connection.
    userId = "u2";
    connectHub();
    EXPECT_TRUE(hub->inflight().empty());
    EXPECT_FALSE(hub->tracksOutbound("cm-1"));
    conn->send(batch(1, {messageFrame("m1", {{"seq", 1}})}));
    ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == 1 && settled(); }));
    // The second call shows that the seen ids were dropped as well: u1's copy was skipped, u2's is
    // handled.
    EXPECT_EQ(sinkCalls, (std::vector<std::string>{"receive:m1", "receive:m1"}));
    // A dropped link is what sets off a replay, so this is where a send kept from the first
    // account would go out under the second.
    dropAndReconnect();
    testsupport::processEvents(20);
    EXPECT_TRUE(sentTraces().empty());
}

// One frame comes live and two in a batch, all encrypted in the same session between Alice's and
// Bob's devices. The texts can come only from decryption, since the outside of each frame shows
// just the lock.
TEST_F(OfflineTest, EncryptedBatchItemsAreDecryptedInOrderLikeLiveFrames)
{
    TestDevice alice{"u-alice", "d-alice", home.file("crypto-alice")};
    // Bob's device takes the fixture's user and device ids, because he is the one the hub is
    // signed in as and the fragments are addressed to him.
    TestDevice bob{kUser, kDevice, home.file("crypto-bob")};
    const PrekeyBundle bobBundle = bob.publish();
    // The stage and the session manager are given to the client when it is built, so both must be
    // set before start().
    decryptStage = DecryptPipeline::stage([] { return kDevice; });
    sessionManager = [&bob] { return bob.manager.get(); };
    start();
    connectHub();
    // A frame from alice as the service relays it: only a lock on the outside.
    auto sealed = [&](const std::string& id, const std::string& text) {
        const Json inner{{"message_id", id},
                         {"message_mode", "normal"},
                         {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text}}})}}}}}};
        const CiphertextFragment fragment = testsupport::runTask(
            alice.manager->encryptFor(QByteArray::fromStdString(inner.dump()), bobBundle, kDevice, kUser));
        Json frame = messageFrame(id, Json::object(), "u-alice");
        frame["origin_device_id"] = "d-alice";
        frame["payload"] = Json{{"message_id", id}, {"kind", "text"}, {"body", "🔒"}};
        frame["ciphertext_fragments"] = Json::array({toWireFragment(fragment).toJson()});
        return frame;
    };
    conn->send(sealed("e1", "one"));
    conn->send(batch(2, {sealed("e2", "two"), sealed("e3", "three")}));
    ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == 1 && stored("e1") && settled(); }));
    EXPECT_EQ(sinkCalls, (std::vector<std::string>{"receive:e1", "receive:e2", "receive:e3"}));
    std::vector<QString> texts;
    for (const Message& m : testsupport::runTask(ChatMessageRepository(*database()).loadPage("c1"))) {
        ASSERT_EQ(m.fragments.size(), 1u) << m.id.toStdString();
        const auto* text = m.fragments[0].as<TextFragment>();
        // A fragment of another kind gives an empty string here, so the comparison below fails
        // with a readable difference instead of a null access.
        texts.push_back(text ? text->text : QString());
    }
    EXPECT_EQ(texts, (std::vector<QString>{"one", "two", "three"}));
}

// A send of chat "c<n>" and message "m<n>".
Envelope inflightSend(int n)
{
    Envelope e;
    e.event = "message.send";
    e.chatId = "c" + QString::number(n);
    e.payload = Json{{"message_id", "m" + std::to_string(n)}};
    return e;
}

// 257 sends, t0 to t256, go into 256 places, so t0 leaves and t1 becomes the oldest. Putting t1
// again moves it to the end and sets its two counted replays back to 0.
TEST(InflightSendsTest, KeepsTheNewest256AndASendAgainMovesToTheEndWithItsCountReset)
{
    InflightSends inflight;
    for (int n = 0; n <= 256; ++n) inflight.put("t" + QString::number(n), inflightSend(n));
    EXPECT_EQ(inflight.size(), 256u);
    EXPECT_FALSE(inflight.contains("t0"));
    EXPECT_EQ(inflight.traceIds().front(), "t1");

    inflight.setReplayAttempts("t1", 2);
    inflight.put("t1", inflightSend(1));
    EXPECT_EQ(inflight.traceIds().back(), "t1");
    EXPECT_EQ(inflight.replayAttempts("t1"), 0);
    EXPECT_EQ(inflight.traceFor("c7", "m7"), QString("t7"));
    // m8 exists, but in chat c8. Both parts of the pair have to match.
    EXPECT_EQ(inflight.traceFor("c7", "m8"), std::nullopt);
}

// A send that went out may be held by the service: past the cap it waits aside (still one whose
// answer may come), ahead of one that never went out, and takes the first place freed.
TEST(InflightSendsTest, ASendThatWentOutWaitsAsideForAPlaceInsteadOfBeingForgotten)
{
    // The queue is filled to exactly the cap: ten sends that went out on a connection since ended,
    // one that never went out, and then others that did. Each further send forces a choice of
    // which one has to leave.
    InflightSends inflight;
    for (int n = 0; n < 10; ++n) {
        inflight.put("h" + QString::number(n), inflightSend(n));
        inflight.noteHanded("h" + QString::number(n), 1, 0);
    }
    inflight.connectionEnded(1, 0, 5'000);
    inflight.put("never", inflightSend(99));
    for (int n = 10; n < int(InflightSends::cap) - 1; ++n) {
        inflight.put("h" + QString::number(n), inflightSend(n));
        inflight.noteHanded("h" + QString::number(n), 2, 0);
    }
    inflight.put("h-last", inflightSend(500)); // one more than the cap: the send that never went out leaves
    // The send that never went out is forgotten completely and not set aside: the service cannot
    // answer what it did not receive.
    EXPECT_FALSE(inflight.answerMayStillCome("never", 2, 0, 5'000));
    EXPECT_TRUE(inflight.contains("h0"));
    inflight.noteHanded("h-last", 2, 0);
    inflight.put("h-more", inflightSend(501)); // all went out: the oldest waits aside
    EXPECT_FALSE(inflight.contains("h0"));
    EXPECT_TRUE(inflight.answerMayStillCome("h0", 2, 0, 5'000));
    // A send waiting aside no longer counts towards the size, but it can still be found by chat
    // and message id, so an error without a trace can reach it.
    EXPECT_EQ(inflight.traceFor("c0", "m0"), QString("h0"));
    EXPECT_EQ(inflight.size(), InflightSends::cap);
    EXPECT_TRUE(inflight.refill().empty()) << "no place is free";
    // Dropping one send frees one place. refill() fills it with the send waiting aside and returns
    // its trace, and the last check shows that the envelope was kept with it.
    inflight.drop("h5");
    EXPECT_EQ(inflight.refill(), std::vector<QString>{"h0"});
    EXPECT_TRUE(inflight.contains("h0"));
    EXPECT_EQ(inflight.envelopeFor("h0")->chatId, QString("c0"));
}

} // namespace

// Bob's key state and his messages share one database here. Each decryption moves the session on
// in memory, and that step is to be saved together with its message. e2 is refused between e1 and
// e3, so the state saved with e3 is already past it, and its key has to be kept for it to open
// later.
TEST_F(OfflineTest, EncryptedBatchStepsAreSavedWithTheirMessagesAndARefusedItemKeepsItsKey)
{
    TestDevice alice{"u-alice", "d-alice", home.file("crypto-alice")};
    TestDevice bob{kUser, kDevice, home.file("crypto-bob")};
    const PrekeyBundle bobBundle = bob.publish();
    useDseq();
    // Empty until the database exists. The getter and the saver hold a reference to this pointer
    // and look at it when called, so they see the manager created after start().
    std::unique_ptr<SessionManager> sessions;
    decryptStage = DecryptPipeline::stage([] { return kDevice; }, DecryptPipeline::StepSave::withMessage);
    sessionManager = [&sessions] { return sessions.get(); };
    saveRatchetSteps = [&sessions](std::vector<RatchetStepRef> steps) -> Task<SqlWritePlan> {
        SqlWritePlan plan = co_await sessions->planSaveWithMessages(std::move(steps));
        co_return plan;
    };
    start();
    connectHub();
    // Bob's sessions live in the database the hub stores messages in, as in the application.
    sessions = std::make_unique<SessionManager>(*database(), bob.storage);
    // The fragments are kept by id so that a frame the hub has refused can be opened again at the
    // end of the test.
    std::map<std::string, CiphertextFragment> fragments;
    auto sealed = [&](const std::string& id, const std::string& text) {
        const Json inner{{"message_id", id},
                         {"message_mode", "normal"},
                         {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text}}})}}}}}};
        fragments[id] = testsupport::runTask(
            alice.manager->encryptFor(QByteArray::fromStdString(inner.dump()), bobBundle, kDevice, kUser));
        Json frame = messageFrame(id, Json::object(), "u-alice");
        frame["origin_device_id"] = "d-alice";
        frame["payload"] = Json{{"message_id", id}, {"kind", "text"}, {"body", "🔒"}};
        frame["ciphertext_fragments"] = Json::array({toWireFragment(fragments[id]).toJson()});
        return frame;
    };
    testsupport::runTask(database()->execute("CREATE TRIGGER refuse_e2 BEFORE INSERT ON messages WHEN NEW.id = "
                                             "'e2' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    conn->send(batch(7, {sealed("e1", "one"), sealed("e2", "two"), sealed("e3", "three")}));
    // Under dseq the quarantined e2 counts as settled, so the batch is answered although one item
    // was not stored.
    ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == 1 && settled(); }));
    EXPECT_TRUE(stored("e1") && stored("e3"));
    EXPECT_FALSE(stored("e2"));
    EXPECT_EQ(quarantinedRows(), 1);
    ASSERT_EQ(storeGroups.size(), 1u);
    auto rows = [&](const char* table) { return countRows(*database(), table); };
    EXPECT_EQ(rows("sessions"), 1);
    EXPECT_EQ(rows("skipped_keys"), 1) << "e2 was not stored: its key stays with the state saved after it";
    // No step is left only in memory: e1 and e3 went in with their messages, and e2 is covered by
    // the key kept for it.
    EXPECT_EQ(sessions->unsavedSteps({"u-alice", "d-alice"}), 0u);

    // A restart: the saved state is the newest, and the refused frame still opens.
    sessions = std::make_unique<SessionManager>(*database(), bob.storage);
    auto opens = [&](const CiphertextFragment& f) {
        const QByteArray plain = testsupport::runTask(sessions->decryptFromFragment(f, "d-alice", "u-alice"));
        return json::parse(plain.toStdString())["message_id"].get<std::string>();
    };
    EXPECT_EQ(opens(fragments["e2"]), "e2");
    // Called for its side effect, which is to encrypt e4 and keep the fragment. The frame itself
    // is not sent; opening it shows that the saved state has not fallen behind Alice's.
    sealed("e4", "four");
    EXPECT_EQ(opens(fragments["e4"]), "e4");
}

namespace {

// Bob's hub with the decrypt stage that leaves steps to be saved with their messages, and Alice
// sending him encrypted frames; frames to "c-gone" (a deleted conversation) are dropped by rule.
// Also: a copy delivered again after its message was stored (its key is used up by then).
class SealedFramesTest : public OfflineTest {
protected:
    // The order matters: the stage, the getter and the saver must be in place before start()
    // builds the client, and the session manager can be created only afterwards, because it lives
    // in the database that start() opens.
    void SetUp() override
    {
        OfflineTest::SetUp();
        bobBundle = bob.publish();
        useDseq();
        decryptStage = DecryptPipeline::stage([] { return kDevice; }, DecryptPipeline::StepSave::withMessage);
        sessionManager = [this] { return sessions.get(); };
        saveRatchetSteps = [this](std::vector<RatchetStepRef> steps) -> Task<SqlWritePlan> {
            SqlWritePlan plan = co_await sessions->planSaveWithMessages(std::move(steps));
            co_return plan;
        };
        start();
        chatList->deleted.insert(QStringLiteral("c-gone"));
        connectHub();
        sessions = std::make_unique<SessionManager>(*database(), bob.storage);
    }

    // The encrypted text is the message id itself, so a test can tell from a stored body whether
    // the right message was opened. Frames of one test must be built in the order they are meant
    // to be sent, since each call moves Alice's side of the session on.
    Json sealed(const std::string& id, const std::string& chat, const Json& numbering = Json::object())
    {
        const Json inner{{"message_id", id},
                         {"message_mode", "normal"},
                         {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", id}}})}}}}}};
        fragments[id] = testsupport::runTask(
            alice.manager->encryptFor(QByteArray::fromStdString(inner.dump()), bobBundle, kDevice, kUser));
        Json frame = messageFrame(id, numbering, "u-alice", chat);
        frame["origin_device_id"] = "d-alice";
        frame["payload"] = Json{{"message_id", id}, {"kind", "text"}, {"body", "🔒"}};
        frame["ciphertext_fragments"] = Json::array({toWireFragment(fragments[id]).toJson()});
        return frame;
    }
    // After a restart of Bob's client: the message id the fragment opens to.
    std::string opensAfterRestart(const std::string& id, const QString& device = "d-alice", const QString& user = "u-alice")
    {
        // The new manager shares the database and Bob's storage with the first but none of its
        // memory, so a step that was not saved is missing here.
        restarted = std::make_unique<SessionManager>(*database(), bob.storage);
        const QByteArray plain = testsupport::runTask(restarted->decryptFromFragment(fragments[id], device, user));
        return json::parse(plain.toStdString())["message_id"].get<std::string>();
    }
    int64_t rows(const char* table) { return countRows(*database(), table); }
    // Steps of the session with Alice's device that are still only in memory and would be lost if
    // the client stopped now.
    size_t unsaved() const { return sessions->unsavedSteps({"u-alice", "d-alice"}); }

    // The base class is constructed first, so the temporary directory already exists when the two
    // devices are given their paths in it.
    TestDevice alice{"u-alice", "d-alice", home.file("crypto-alice")};
    TestDevice bob{kUser, kDevice, home.file("crypto-bob")};
    PrekeyBundle bobBundle;
    std::unique_ptr<SessionManager> sessions;
    std::unique_ptr<SessionManager> restarted;
    std::map<std::string, CiphertextFragment> fragments;
};

TEST_F(SealedFramesTest, ALiveDroppedFrameSavesItsStepBeforeItsAckAndKeepsAnEarlierUnstoredKey)
{
    // e1 cannot be stored (quarantined, its step stays unsaved); e2 is dropped by rule after it.
    testsupport::runTask(database()->execute("CREATE TRIGGER refuse_e1 BEFORE INSERT ON messages WHEN NEW.id = "
                                             "'e1' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    conn->send(sealed("e1", "c1", {{"dseq", 1}}));
    ASSERT_TRUE(spinUntil([&] { return quarantinedRows() == 1 && settled(); }));
    // e1's frame is safe in quarantine, but its step was not written with it, because there was no
    // stored message to carry it.
    EXPECT_EQ(unsaved(), 1u);
    conn->send(sealed("e2", "c-gone", {{"dseq", 2}}));
    // A dropped frame has no message to be saved with, so its step must be written separately
    // before number 2 is acknowledged. After that the service would not send the frame again.
    ASSERT_TRUE(spinUntil([&] { return !acks().empty() && acks().back() == 2 && settled(); }));
    EXPECT_FALSE(stored("e2"));
    EXPECT_EQ(unsaved(), 0u) << "the dropped frame's step is on disk by its acknowledgement";
    EXPECT_EQ(rows("sessions"), 1);
    EXPECT_EQ(rows("skipped_keys"), 1) << "e1's key is kept with the newer state";

    // A restart: the quarantined e1 still opens, and so does what Alice sends next.
    EXPECT_EQ(opensAfterRestart("e1"), "e1");
    sealed("e3", "c1");
    // Opening e1 with its kept key has left the restarted manager nothing to save, so e3 is read
    // from the state as it stood on disk.
    EXPECT_EQ(restarted->unsavedSteps({"u-alice", "d-alice"}), 0u);
    const QByteArray plain = testsupport::runTask(restarted->decryptFromFragment(fragments["e3"], "d-alice", "u-alice"));
    EXPECT_EQ(json::parse(plain.toStdString())["message_id"], "e3");
}

// b2 and b3 belong to the deleted conversation and are not stored, yet they moved the session on.
// Their steps must go into the transaction that stores b1; otherwise a restart would go back to
// the state before them.
TEST_F(SealedFramesTest, ADroppedBatchItemsStepCommitsWithTheBatch)
{
    conn->send(batch(4, {sealed("b1", "c1"), sealed("b2", "c-gone"), sealed("b3", "c-gone")}));
    ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == 1 && settled(); }));
    EXPECT_TRUE(stored("b1"));
    EXPECT_FALSE(stored("b2") || stored("b3"));
    ASSERT_EQ(storeGroups.size(), 1u) << "one transaction for the batch, its dropped items' steps included";
    EXPECT_EQ(storeGroups[0], std::vector<std::string>{"b1"});
    EXPECT_EQ(unsaved(), 0u);
    EXPECT_EQ(rows("skipped_keys"), 0) << "a dropped frame's key is not kept";

    // The saved state is past all three: the next message opens after a restart.
    sealed("b4", "c1");
    EXPECT_EQ(opensAfterRestart("b4"), "b4");
}

// The message key was used up by the first delivery, so neither copy can be decrypted. That must
// not replace the readable stored body with a failure, and it must not hold back the
// acknowledgements either, or the service would go on sending the copy.
TEST_F(SealedFramesTest, ACopyThatCanNoLongerBeOpenedLeavesTheStoredTextAndIsAcknowledged)
{
    const Json first = sealed("r1", "c1", {{"dseq", 1}});
    conn->send(first);
    ASSERT_TRUE(spinUntil([&] { return stored("r1") && settled(); }));
    auto body = [&] {
        // Read with plain SQL to compare the column as it is stored, without a mapper in between.
        return testsupport::runTask(database()->select(QStringLiteral("SELECT body_json FROM messages WHERE id = 'r1'")))
            .front()
            .read<QString>("body_json");
    };
    ASSERT_TRUE(body().contains("\"r1\"")) << body().toStdString();

    // The service delivers it again (as after a restart that lost the acknowledgement), live and
    // in a batch: the ciphertext no longer opens here.
    Json again = first;
    again["dseq"] = 2;
    conn->send(again);
    Json item = first;
    // Items of a batch carry no number of their own under dseq, so the copied frame loses its one.
    item.erase("dseq");
    conn->send(batch(5, {item}));
    ASSERT_TRUE(spinUntil([&] { return offlineAcks().size() == 1 && !acks().empty() && acks().back() == 2 && settled(); }));
    EXPECT_TRUE(body().contains("\"r1\"")) << "the stored text was replaced: " << body().toStdString();
}

// History records from another of the user's devices, held by a receiver that has not written
// them yet: the progress record after them must not move the saved session past them.
TEST_F(SealedFramesTest, AHistoryProgressStepWaitsForTheMessagesAheadOfItAndNoKeyIsKept)
{
    struct FromPhone : HistorySyncController {
        bool acceptsRecordsFrom(const QString& origin) const override { return origin == "d-phone"; }
        void onProgress(const HistorySyncProgress&) override {}
        void onDone(const HistorySyncDone&) override {}
    };
    // Notes each id as soon as it is handed over and then keeps both the message and the written()
    // call open until the gate is completed. This is the state in which a record is decrypted but
    // not yet on disk.
    struct HeldReceiver : HistorySyncReceiver {
        std::vector<std::string> ids;
        Completer<void> gate;
        Task<void> onMessage(HistorySyncMessage m) override
        {
            ids.push_back(m.messageId().toStdString());
            return untilOpen(gate);
        }
        Task<void> written() override { return untilOpen(gate); }
        std::vector<QString> takeTouchedChatIds() override { return {}; }
        // The completer is passed by value, so the waiting coroutine has its own copy and does not
        // depend on the receiver's member.
        static Task<void> untilOpen(Completer<void> gate) { co_await gate.future(); }
    };
    auto receiver = std::make_shared<HeldReceiver>();
    hub->updateHistorySync(std::make_shared<FromPhone>(), nullptr, receiver);
    TestDevice phone{kUser, "d-phone", home.file("crypto-phone")};
    // Wraps a history record the way the other frames are built: encrypted by the phone for this
    // device, under the same user, with the record inside and an empty payload outside. The
    // fragment is kept so that it can be opened after a restart.
    auto transit = [&](const std::string& id, Json record, int dseq) {
        fragments[id] = testsupport::runTask(
            phone.manager->encryptFor(QByteArray::fromStdString(record.dump()), bobBundle, kDevice, kUser));
        Json frame = frames::envelope("history.transit", Json::object());
        frame["sender"] = {{"id", kUser.toStdString()}};
        frame["origin_device_id"] = "d-phone";
        frame["dseq"] = dseq;
        frame["ciphertext_fragments"] = Json::array({toWireFragment(fragments[id]).toJson()});
        return frame;
    };
    auto message = [&](const std::string& id, int dseq) {
        return transit(id, Json{{"kind", "history_sync_message"}, {"chat_id", "c1"}, {"message_id", id},
                                {"sender_id", "u1"}, {"emitted_at", dseq}},
                       dseq);
    };
    for (int n = 1; n <= 3; ++n) conn->send(message("h" + std::to_string(n), n));
    // The progress record is the fourth step of the phone's session, after the three messages. Its
    // handling does not wait for the receiver, so it could try to save its step first.
    conn->send(transit("p3", HistorySyncProgress{3, 3, QStringLiteral("c1")}.toJson(), 4));
    ASSERT_TRUE(spinUntil([&] { return receiver->ids.size() == 3; }));
    testsupport::processEvents(20);
    EXPECT_EQ(rows("skipped_keys"), 0) << "no key is kept for a message still being written";
    // Saving step 4 now would put the stored session past three messages that are not written,
    // with keys to keep for each. So nothing of the session is on disk yet, and none of the four
    // numbers is acknowledged.
    EXPECT_EQ(rows("sessions"), 0) << "a kill now finds the session as it was before the first message";
    EXPECT_TRUE(acks().empty());

    receiver->gate.complete();
    ASSERT_TRUE(spinUntil([&] { return !acks().empty() && acks().back() == 4 && settled(); }));
    EXPECT_EQ(unsaved(), 0u);
    EXPECT_EQ(rows("skipped_keys"), 0) << "the steps went to disk with their messages";
    // h4 is encrypted but not sent to the hub. It follows the progress record in the session, so
    // opening it after a restart shows how far the saved state has come.
    transit("h4", Json{{"kind", "history_sync_message"}, {"message_id", "h4"}}, 5);
    EXPECT_EQ(opensAfterRestart("h4", "d-phone", kUser), "h4") << "the saved state is past the progress record";
}

} // namespace
