// Nothing is acknowledged that is not durable: frames that arrive before anything can store
// them, batch items that are neither stored nor quarantined, the seq baseline of a fresh
// install, a frame already handled on an earlier connection, quarantine that drains in the
// same run, and the acknowledgement state of an account that signed out.
#include "tests/app/core/network/hub/hub_fixture.h"

#include "platform/async/fire_and_forget.h"

#include "app/core/db/caches/recall_tombstone_repository.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "tests/support/fake_service/local_service.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <functional>
#include <tuple>

using namespace hubtest;
using testsupport::spinUntil;
namespace frames = testsupport::frames;

namespace {

class DurableAcksTest : public HubFixture {
protected:
    static Json batchOf(int64_t batchId, std::vector<Json> items)
    {
        Json payload{{"batch_id", batchId}, {"items", Json::array()}};
        for (Json& item : items) payload["items"].push_back(std::move(item));
        return frames::envelope("offline.batch", payload);
    }
    std::vector<Json> batchAcks() const { return sent("offline.ack"); }
    bool idle() const { return hub->handlersRunning() == 0; }
    // Spins until done, failing only when no handler has finished within a guard.
    bool whileHandling(const std::function<bool()>& done)
    {
        for (;;) {
            const int running = hub->handlersRunning();
            if (!spinUntil([&] { return done() || hub->handlersRunning() != running; })) return false;
            if (done()) return true;
        }
    }
    // A write the file system refuses, as a full disk would.
    void refuseWrites(const char* table)
    {
        testsupport::runTask(database()->execute(QString("CREATE TRIGGER refuse_%1 BEFORE INSERT ON %1 BEGIN "
                                                         "SELECT RAISE(ABORT, 'database or disk is full'); END")
                                                     .arg(table)));
    }
    // A write of that message the file system refuses, as a full disk would; the others go in.
    void refuseMessage(const QString& id)
    {
        testsupport::runTask(database()->execute(QString("CREATE TRIGGER refuse_message BEFORE INSERT ON messages WHEN "
                                                         "NEW.id = '%1' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                                                     .arg(id)));
    }
    void acceptMessages() { testsupport::runTask(database()->execute("DROP TRIGGER refuse_message")); }
    int storedCount() { return int(testsupport::runTask(ChatMessageRepository(*database()).loadPage("c1")).size()); }

    void framesWaitForTheDatabase(bool dseq)
    {
        if (dseq) useDseq();
        start();
        setPersistence(Persistence::none);
        connectHub();
        const auto number = [&](int64_t n) { return Json{{dseq ? "dseq" : "seq", n}}; };
        // Batch items carry no dseq of their own.
        conn->send(batchOf(1, {messageFrame("b1", dseq ? Json::object() : number(1)),
                               messageFrame("b2", dseq ? Json::object() : number(2))}));
        conn->send(messageFrame("m3", dseq ? number(1) : number(3)));
        ASSERT_TRUE(spinUntil([&] { return hub->heldFrames() == 2; }));
        testsupport::processEvents(20);
        EXPECT_TRUE(sinkCalls.empty()) << "nothing is handled that could not be stored";
        EXPECT_TRUE(batchAcks().empty());
        EXPECT_TRUE(acks().empty());

        setPersistence(Persistence::repository);
        ASSERT_TRUE(spinUntil([&] { return batchAcks().size() == 1 && idle() && !acks().empty(); }));
        std::vector<std::string> handled = sinkCalls;
        std::sort(handled.begin(), handled.end());
        EXPECT_EQ(handled, (std::vector<std::string>{"receive:b1", "receive:b2", "receive:m3"}));
        EXPECT_EQ(storedCount(), 3);
        ASSERT_TRUE(spinUntil([&] { return acks().back() == (dseq ? 1 : 3); }));
    }

    void batchRefusedForTenSeconds(bool dseq)
    {
        if (dseq) useDseq("e3");
        start();
        connectHub();
        conn->send(batchOf(1, {messageFrame("a1", dseq ? Json::object() : Json{{"seq", 1}})}));
        ASSERT_TRUE(spinUntil([&] { return batchAcks().size() == 1 && idle(); }));
        refuseWrites("messages");
        if (dseq) refuseWrites("quarantined_frames");
        std::vector<Json> items;
        for (int i = 2; i <= 5; ++i)
            items.push_back(messageFrame("a" + std::to_string(i), dseq ? Json::object() : Json{{"seq", i}}));
        const Json frame = batchOf(2, items);
        const int64_t writable = clock.nowMs() + 10'000;
        int deliveries = 0;
        for (;;) {
            if (clock.nowMs() >= writable) {
                testsupport::runTask(database()->execute("DROP TRIGGER refuse_messages"));
                if (dseq) testsupport::runTask(database()->execute("DROP TRIGGER refuse_quarantined_frames"));
            }
            conn->send(frame);
            ++deliveries;
            ASSERT_TRUE(spinUntil([&] { return sinkCalls.size() >= size_t(1 + 4 * deliveries) && idle(); }));
            testsupport::processEvents(20);
            const auto acked = batchAcks();
            if (std::any_of(acked.begin(), acked.end(), [](const Json& a) { return a["payload"]["batch_id"] == 2; }))
                break;
            ASSERT_LT(deliveries, 12) << "the batch is never stored";
            awaitReconnect();
        }
        EXPECT_GE(deliveries, 3) << "delivered again after each backoff while the disk refused";
        const auto rows = testsupport::runTask(ChatMessageRepository(*database()).loadPage("c1"));
        std::map<QString, int> copies;
        for (const Message& m : rows) ++copies[m.id];
        EXPECT_EQ(copies.size(), 5u);
        for (const auto& [id, n] : copies) EXPECT_EQ(n, 1) << id.toStdString();
        std::vector<std::string> order;
        for (const auto& group : storeGroups)
            for (const std::string& id : group) order.push_back(id);
        EXPECT_EQ(std::vector<std::string>(order.end() - 4, order.end()),
                  (std::vector<std::string>{"a2", "a3", "a4", "a5"}));
        if (!dseq) {
            ASSERT_TRUE(spinUntil([&] { return !acks().empty() && acks().back() == 5; }));
        }
    }

    struct FailedStoreCase {
        bool dseq;
        bool quarantineRefused;
        bool acknowledged;
    };
    void batchWithAFailedStore(const FailedStoreCase& c)
    {
        if (c.dseq) useDseq("e7");
        start();
        if (c.quarantineRefused) refuseWrites("quarantined_frames");
        failFirstWrite = {"b2"};
        connectHub();
        const Json frame = batchOf(4, {messageFrame("b1", c.dseq ? Json::object() : Json{{"seq", 1}}),
                                       messageFrame("b2", c.dseq ? Json::object() : Json{{"seq", 2}})});
        conn->send(frame);
        ASSERT_TRUE(spinUntil([&] { return sinkCalls.size() == 2 && idle(); }));
        testsupport::processEvents(20);
        EXPECT_TRUE(stored("b1"));
        if (c.acknowledged) {
            EXPECT_EQ(batchAcks().size(), 1u);
            const auto rows = testsupport::runTask(database()->quarantinedFrames().select());
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].epoch, "e7/batch-4");
            EXPECT_EQ(rows[0].dseq, 1);
            EXPECT_EQ(rows[0].messageId, QString("b2"));
            return;
        }
        EXPECT_TRUE(batchAcks().empty());
        EXPECT_TRUE(logged("offline.batch 4: 1 item(s) neither stored nor quarantined — not acknowledged"));
        // The service sends nothing more until asked: the hub connects again after its backoff
        // and gets the batch again; the item stored before is not handled twice.
        awaitReconnect();
        conn->send(frame);
        ASSERT_TRUE(spinUntil([&] { return batchAcks().size() == 1 && idle(); }));
        EXPECT_EQ(sinkCalls, (std::vector<std::string>{"receive:b1", "receive:b2", "receive:b2"}));
        EXPECT_TRUE(stored("b2"));
    }

    // A live frame the store refuses once (in the dseq scheme its quarantine too) holds back the
    // acknowledged position: the hub connects again after its backoff, and what the service
    // delivers again is stored and acknowledged.
    void liveFrameNeitherStoredNorQuarantined(bool dseq)
    {
        if (dseq) useDseq("e5");
        start();
        if (dseq) refuseWrites("quarantined_frames");
        failFirstWrite = {"m2"};
        connectHub();
        const auto number = [&](int64_t n) { return Json{{dseq ? "dseq" : "seq", n}}; };
        for (int n = 1; n <= 3; ++n) conn->send(messageFrame("m" + std::to_string(n), number(n)));
        ASSERT_TRUE(spinUntil([&] { return hub->state().status == WsConnStatus::reconnecting; }));
        EXPECT_FALSE(stored("m2"));
        EXPECT_EQ(quarantinedRows(), 0);
        for (const int64_t acked : acks()) EXPECT_LE(acked, 1) << "the position waits behind the frame not stored";

        // A new connection of the dseq scheme numbers its frames from the start of its epoch.
        if (dseq) useDseq("e6");
        awaitReconnect();
        const int64_t first = dseq ? 1 : 2;
        for (int n = 2; n <= 3; ++n) conn->send(messageFrame("m" + std::to_string(n), number(first + n - 2)));
        ASSERT_TRUE(spinUntil([&] { return idle() && stored("m2") && !acks().empty() && acks().back() == first + 1; }));
        EXPECT_EQ(storedCount(), 3);
    }
};

// A new device (no stored position) whose backlog comes in the same read as the handshake's
// answer, ahead of the connected status, while its database is not open yet; a live message
// comes once the status was taken, and then the database opens and refuses the backlog's first
// item and its quarantine. No acknowledgement passes that item.
TEST_F(DurableAcksTest, ABacklogAheadOfTheConnectedStatusHoldsANewDevicesCursorBelowAnItemNotStored)
{
    fake.handshake().mode = testsupport::WsHandshakeScript::Mode::manual;
    start();
    setPersistence(Persistence::none);
    refuseWrites("quarantined_frames");
    testsupport::runTask(database()->execute("CREATE TRIGGER refuse_b1 BEFORE INSERT ON messages WHEN NEW.id = 'b1' "
                                             "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    fireAndForget("test.connect", hub->connect());
    conn = fake.waitForWsConnection(1);
    ASSERT_TRUE(conn);
    conn->send(frames::challenge("nonce-1"));
    ASSERT_TRUE(conn->waitForClientFrame("connect"));
    // One turn: the frames leave together and are read together.
    conn->send(frames::envelope("hello-ok", Json::object()));
    conn->send(batchOf(1, {messageFrame("b1", {{"seq", 1}}), messageFrame("b2", {{"seq", 2}}), messageFrame("b3", {{"seq", 3}})}));
    conn->send(frames::envelope("offline.done"));
    ASSERT_TRUE(spinUntil([&] { return hub->state().status == WsConnStatus::connected; }));
    EXPECT_EQ(hub->heldFrames(), 2u) << "the backlog waits for the database";
    conn->send(messageFrame("m4", {{"seq", 4}}));
    ASSERT_TRUE(spinUntil([&] { return hub->heldFrames() == 3; }));
    setPersistence(Persistence::repository);
    ASSERT_TRUE(spinUntil([&] { return stored("b2") && stored("b3") && stored("m4") && idle(); }));
    testsupport::processEvents(20);
    EXPECT_FALSE(stored("b1"));
    EXPECT_TRUE(acks().empty()) << "acknowledged up to " << acks().back() << " past the item not stored";
    EXPECT_TRUE(batchAcks().empty());
}

// The same start against the service, which keeps the device's stream until its cursor passes
// and delivers again from there. The backlog comes with the handshake's answer, ahead of the
// connected status, and waits for the database; the live message behind it is stored while the
// backlog's last item is still being handled and its first item was refused: had the cursor
// counted from the live message, the service would drop the refused item for good.
TEST_F(DurableAcksTest, ANewDevicesCursorAtTheServicePassesNoBacklogItemNotStored)
{
    testsupport::LocalChatService service(fake, {.offlineBatchSize = 3, .cursorAcks = true});
    const QString peer = service.addSignedInAccount("+15550100091", "Peer").first;
    std::tie(userId, accessToken) = service.addSignedInAccount("+15550100092", "Me");
    const QString chat = service.directChat(peer, userId);
    std::vector<QString> ids;
    for (int i = 1; i <= 3; ++i) ids.push_back(service.postText(peer, chat, "backlog " + QString::number(i)));
    start();
    setPersistence(Persistence::none);
    refuseMessage(ids.front());
    const QString last = ids.back();
    holds[last];
    readTogether = 3; // the handshake's answer, the batch and its end
    connectHub();
    EXPECT_EQ(hub->heldFrames(), 2u) << "the batch and its end wait for the database";
    ids.push_back(service.postText(peer, chat, "live"));
    ASSERT_TRUE(spinUntil([&] { return hub->heldFrames() == 3; }));

    setPersistence(Persistence::repository);
    const std::string lastReceived = "receive:" + last.toStdString();
    ASSERT_TRUE(spinUntil([&] {
        return stored(ids[1]) && stored(ids[3]) && std::count(sinkCalls.begin(), sinkCalls.end(), lastReceived) == 1;
    }));
    testsupport::processEvents(20);
    EXPECT_FALSE(stored(ids[0]));
    EXPECT_EQ(service.cursorPosition(userId, kDevice), 0) << "acknowledged past the item not stored";

    // The batch ends unanswered; the next connection, with the disk taking writes, gets it all.
    acceptMessages();
    holds[last].complete();
    awaitReconnect();
    ASSERT_TRUE(spinUntil([&] { return service.offlineCount(userId, kDevice) == 0; }));
    for (const QString& id : ids) EXPECT_TRUE(stored(id)) << id.toStdString();
    EXPECT_EQ(service.cursorPosition(userId, kDevice), 4);
}

// A new device's backlog meets a slow disk: its first item is refused, and the outcome of the
// others comes only after the link dropped and the next connection was made. Those late outcomes
// are this device's, but the new connection has not shown where its stream begins: they must
// not set its cursor's baseline above the item not stored, which comes again first.
TEST_F(DurableAcksTest, StoresOfAnEarlierConnectionFinishingLateMoveNoNewDevicesCursorPastAnItemNotStored)
{
    start();
    refuseMessage("b1");
    connectHub();
    heldStores = Completer<void>();
    const Json frame = batchOf(1, {messageFrame("b1", {{"seq", 1}}), messageFrame("b2", {{"seq", 2}}),
                                   messageFrame("b3", {{"seq", 3}})});
    conn->send(frame);
    ASSERT_TRUE(spinUntil([&] { return storesHeld > 0 && stored("b2") && stored("b3"); }));
    EXPECT_FALSE(stored("b1"));
    conn->abort();
    awaitReconnect();
    heldStores->complete();
    heldStores.reset();
    ASSERT_TRUE(spinUntil([&] { return storesHeld == 0 && idle(); }));
    testsupport::processEvents(20);
    EXPECT_TRUE(acks().empty()) << "acknowledged up to " << acks().back() << " past the item not stored";

    // Delivered again from the position acknowledged (none): everything is stored and acknowledged.
    acceptMessages();
    conn->send(frame);
    ASSERT_TRUE(spinUntil([&] { return stored("b1") && !acks().empty() && acks().back() == 3; }));
}

TEST_F(DurableAcksTest, ALiveFrameNotStoredIsDeliveredAgainAfterTheBackoffSeqScheme)
{
    liveFrameNeitherStoredNorQuarantined(false);
}

TEST_F(DurableAcksTest, ALiveFrameNeitherStoredNorQuarantinedIsDeliveredAgainAfterTheBackoffDseqScheme)
{
    liveFrameNeitherStoredNorQuarantined(true);
}

TEST_F(DurableAcksTest, FramesBeforeTheDatabaseOpensWaitForItSeqScheme) { framesWaitForTheDatabase(false); }

TEST_F(DurableAcksTest, FramesBeforeTheDatabaseOpensWaitForItDseqScheme) { framesWaitForTheDatabase(true); }

// This device's own send, acknowledged while the disk refuses its row, and its echo (which the
// seq scheme does not store itself): neither is acknowledged, nor the send shown sent, before
// the row is in; the store is tried again until it is.
TEST_F(DurableAcksTest, AnOwnEchoWaitsForItsAcknowledgedSendToBeStored)
{
    start();
    connectHub();
    scope->read(activeChat.notifier)->setState(QString("c1"));
    sinks.clientIdsByTrace["t-own"] = "cm-own";
    hub->trackOutbound(Message::draft(
        {.chatId = "c1", .clientMsgId = "cm-own", .emittedAt = 1, .fragments = {TextFragment{"mine"}}, .senderId = kUser}));
    refuseWrites("messages");
    conn->send(frames::withFields(frames::envelope("message.ack", {{"message_id", "srv-1"}}), {{"trace_id", "t-own"}}));
    conn->send(messageFrame("srv-1", {{"seq", 1}}, kUser.toStdString()));
    // Until both are handled: acknowledged, or the refused store logged and the echo seen.
    ASSERT_TRUE(spinUntil([&] {
        return !acks().empty() || (logged("acknowledged send not stored") &&
                                   std::count(sinkCalls.begin(), sinkCalls.end(), "receive:srv-1") == 1);
    }));
    clock.advance(3'000); // two more refused tries
    testsupport::processEvents(20);
    EXPECT_TRUE(acks().empty()) << "the echo waits for its store";
    EXPECT_EQ(std::count(sinkCalls.begin(), sinkCalls.end(), "ack:srv-1"), 0) << "not shown sent";
    EXPECT_FALSE(stored("srv-1"));

    testsupport::runTask(database()->execute("DROP TRIGGER refuse_messages"));
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(1'000);
        return stored("srv-1") && !acks().empty() && idle();
    }));
    EXPECT_EQ(acks().back(), 1);
    EXPECT_EQ(std::count(sinkCalls.begin(), sinkCalls.end(), "ack:srv-1"), 1);
    EXPECT_FALSE(hub->tracksOutbound("cm-own"));
}

// The preference file refuses the seq position (a full disk; here a folder stands in its
// place): the service is not told a position that is not stored, and hears it once the write
// goes through, so the next connection starts where the service is.
TEST_F(DurableAcksTest, TheSeqPositionIsAcknowledgedOnlyOnceItIsStored)
{
    start();
    connectHub();
    const QString key = V1AckHighWaterStore::keyFor(kUser, kDevice);
    conn->send(messageFrame("m1", {{"seq", 1}}));
    ASSERT_TRUE(spinUntil([&] { return !acks().empty() && idle(); }));
    ASSERT_EQ(prefs->getInt(key), 1);

    const QString file = prefs->filePath();
    ASSERT_TRUE(QFile::rename(file, file + ".away"));
    ASSERT_TRUE(QDir().mkdir(file));
    conn->send(messageFrame("m2", {{"seq", 2}}));
    conn->send(messageFrame("m3", {{"seq", 3}}));
    ASSERT_TRUE(spinUntil([&] { return acks().back() == 3 || (stored("m3") && idle() && logged("v1 high-water write failed")); }));
    clock.advance(3'000); // refused again
    testsupport::processEvents(20);
    EXPECT_EQ(acks().back(), 1) << "not acknowledged past what is stored";

    ASSERT_TRUE(QDir().rmdir(file));
    ASSERT_TRUE(QFile::rename(file + ".away", file));
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(1'000);
        return acks().back() == 3;
    }));
    EXPECT_EQ(prefs->getInt(key), 3);

    dropAndReconnect();
    conn->send(messageFrame("m4", {{"seq", 4}}));
    ASSERT_TRUE(spinUntil([&] { return !acks().empty() && acks().back() == 4; }));
    EXPECT_EQ(prefs->getInt(key), 4);
}

// The disk refuses a live frame on every delivery until the reconnect's backoff has grown to
// seconds; once it takes writes again, the hub connects at once (and not at the end of that
// backoff), and what comes again is stored and acknowledged.
TEST_F(DurableAcksTest, ARecoveredDiskResumesDeliveryWithoutWaitingForTheBackoff)
{
    start();
    connectHub();
    refuseWrites("messages");
    const Json frame = messageFrame("m1", {{"seq", 1}});
    for (int round = 0; round < 4; ++round) {
        conn->send(frame);
        awaitReconnect();
    }
    conn->send(frame);
    ASSERT_TRUE(spinUntil([&] { return hub->state().status == WsConnStatus::reconnecting; }));
    EXPECT_FALSE(stored("m1"));
    EXPECT_TRUE(acks().empty());

    testsupport::runTask(database()->execute("DROP TRIGGER refuse_messages"));
    // One probe interval and no more virtual time: the store that goes through dials at once,
    // however long the worker takes (the backoff of the fifth reconnect is 16 s).
    const size_t before = fake.wsConnections().size();
    clock.advance(WsNotifier::diskProbeIntervalMs);
    ASSERT_TRUE(spinUntil([&] { return hub->state().status != WsConnStatus::reconnecting; }))
        << "still waiting out the backoff";
    conn = fake.waitForWsConnection(before + 1);
    ASSERT_TRUE(spinUntil([&] { return hub->state().status == WsConnStatus::connected; }));
    conn->send(frame);
    ASSERT_TRUE(spinUntil([&] { return stored("m1") && !acks().empty() && idle(); }));
    EXPECT_EQ(acks().back(), 1);
}

TEST_F(DurableAcksTest, WithNothingToStoreIntoNothingIsAcknowledged)
{
    start();
    setPersistence(Persistence::none);
    connectHub();
    conn->send(batchOf(1, {messageFrame("b1", {{"seq", 1}})}));
    conn->send(messageFrame("m2", {{"seq", 2}}));
    conn->send(frames::withFields(frames::envelope("sync.mark"), {{"seq", 3}}));
    ASSERT_TRUE(spinUntil([&] { return hub->heldFrames() == 2; }));
    testsupport::processEvents(20);
    EXPECT_TRUE(batchAcks().empty());
    EXPECT_TRUE(acks().empty()) << "3 waits behind the frames nothing could store";

    // A new connection gets them again: what was held for the old one is let go.
    dropAndReconnect();
    EXPECT_EQ(hub->heldFrames(), 0u);
}

// More than can wait in memory before the database opens: those past the cap are dropped
// unacknowledged, and once the database is there the hub connects again to have them sent again.
TEST_F(DurableAcksTest, FramesDroppedPastTheHoldCapAreAskedForAgain)
{
    start();
    setPersistence(Persistence::none);
    connectHub();
    const int total = int(WsNotifier::heldFramesCap) + 3;
    for (int n = 1; n <= total; ++n) conn->send(messageFrame("h" + std::to_string(n), {{"seq", n}}));
    ASSERT_TRUE(spinUntil([&] { return hub->heldFrames() == WsNotifier::heldFramesCap && logged("holding too many frames"); }));
    setPersistence(Persistence::repository);
    // The reconnect is dialled while the held frames are handled, stored and their positions
    // written: as slow as the disk is beside whatever else runs, so each wait fails only when
    // no handler has finished within its guard.
    ASSERT_TRUE(whileHandling([&] { return hub->state().status == WsConnStatus::reconnecting; }));
    const size_t before = fake.wsConnections().size();
    ASSERT_TRUE(whileHandling([&] {
        if (hub->state().status == WsConnStatus::reconnecting) clock.advance(250);
        return hub->state().status != WsConnStatus::reconnecting;
    }));
    ASSERT_TRUE(whileHandling([&] { return fake.wsConnections().size() > before; }));
    conn = fake.wsConnections()[before];
    ASSERT_TRUE(whileHandling([&] { return hub->state().status == WsConnStatus::connected; }));
    for (int n = int(WsNotifier::heldFramesCap) + 1; n <= total; ++n) conn->send(messageFrame("h" + std::to_string(n), {{"seq", n}}));
    ASSERT_TRUE(whileHandling([&] { return idle() && stored(QString("h%1").arg(total)); }));
    EXPECT_TRUE(stored("h1") && stored(QString("h%1").arg(WsNotifier::heldFramesCap)));
}

TEST_F(DurableAcksTest, SeqBatchWithAnItemNotStoredIsNotAcknowledged)
{
    batchWithAFailedStore({.dseq = false, .quarantineRefused = false, .acknowledged = false});
}

TEST_F(DurableAcksTest, DseqBatchItemIsQuarantinedByItsBatchAndPlaceThenAcknowledged)
{
    batchWithAFailedStore({.dseq = true, .quarantineRefused = false, .acknowledged = true});
}

TEST_F(DurableAcksTest, DseqBatchWhoseQuarantineIsRefusedIsNotAcknowledged)
{
    batchWithAFailedStore({.dseq = true, .quarantineRefused = true, .acknowledged = false});
}

// The disk refuses every write for ten seconds in the middle of a batch (in the dseq scheme the
// quarantine too): the hub asks for the batch again after each backoff until it can be stored,
// and every item ends stored once, in the batch's order, and answered.
TEST_F(DurableAcksTest, SeqBatchRefusedForTenSecondsIsStoredOnceWhenTheDiskTakesWritesAgain)
{
    batchRefusedForTenSeconds(false);
}

TEST_F(DurableAcksTest, DseqBatchRefusedForTenSecondsIsStoredOnceWhenTheDiskTakesWritesAgain)
{
    batchRefusedForTenSeconds(true);
}

TEST_F(DurableAcksTest, AFreshCursorNeverPassesTheItemsOfTheFirstBatch)
{
    start();
    connectHub();
    holds["b1"];
    conn->send(batchOf(1, {messageFrame("b1", {{"seq", 1}}), messageFrame("b2", {{"seq", 2}})}));
    conn->send(messageFrame("m3", {{"seq", 3}}));
    ASSERT_TRUE(spinUntil([&] { return stored("m3"); }));
    testsupport::processEvents(20);
    EXPECT_TRUE(acks().empty()) << "the live frame behind the batch must not become the baseline";

    holds["b1"].complete();
    ASSERT_TRUE(spinUntil([&] { return batchAcks().size() == 1 && idle(); }));
    ASSERT_TRUE(spinUntil([&] { return !acks().empty() && acks().back() == 3; }));
    EXPECT_TRUE(stored("b1") && stored("b2"));
}

TEST_F(DurableAcksTest, AFrameHandledOnAnEarlierConnectionStillMovesTheNextCursor)
{
    start();
    failFirstWrite = {"m1"};
    holds["m1"]; // m2 is stored before m1 fails
    connectHub();
    conn->send(messageFrame("m1", {{"seq", 1}}));
    conn->send(messageFrame("m2", {{"seq", 2}}));
    ASSERT_TRUE(spinUntil([&] { return stored("m2") && hub->handlersRunning() == 1; }));
    holds["m1"].complete();
    ASSERT_TRUE(spinUntil([&] { return hub->state().status == WsConnStatus::reconnecting; }));
    EXPECT_TRUE(acks().empty()) << "2 waits behind 1, which was not stored";

    awaitReconnect(); // asked for again by the hub
    conn->send(batchOf(1, {messageFrame("m1", {{"seq", 1}}), messageFrame("m2", {{"seq", 2}})}));
    ASSERT_TRUE(spinUntil([&] { return batchAcks().size() == 1 && idle(); }));
    EXPECT_EQ(sinkCalls, (std::vector<std::string>{"receive:m1", "receive:m2", "receive:m1"}))
        << "m2 was handled once and is not handled again";
    ASSERT_TRUE(spinUntil([&] { return !acks().empty() && acks().back() == 2; }));
}

TEST_F(DurableAcksTest, QuarantineDrainsInTheSameRunOnceTheDiskTakesWritesAgain)
{
    useDseq();
    start();
    failFirstWrite = {"m1"};
    connectHub();
    conn->send(messageFrame("m1", {{"dseq", 1}}));
    ASSERT_TRUE(spinUntil([&] { return quarantinedRows() == 1 && idle(); }));
    clock.advance(WsNotifier::quarantineRetryFirstMs);
    ASSERT_TRUE(spinUntil([&] { return quarantinedRows() == 0; })) << "retried with no change of binding";
    EXPECT_TRUE(stored("m1"));

    // A successful write does not wait for the backoff.
    failFirstWrite = {"m2"};
    conn->send(messageFrame("m2", {{"dseq", 2}}));
    ASSERT_TRUE(spinUntil([&] { return quarantinedRows() == 1 && idle(); }));
    conn->send(messageFrame("m3", {{"dseq", 3}}));
    ASSERT_TRUE(spinUntil([&] { return quarantinedRows() == 0 && stored("m3"); }));
    EXPECT_TRUE(stored("m2"));
}

TEST_F(DurableAcksTest, QuarantineReplayDropsRecalledMessagesAndDeletedChats)
{
    useDseq();
    start();
    setPersistence(Persistence::failing);
    connectHub();
    conn->send(messageFrame("gone", {{"dseq", 1}}));
    conn->send(messageFrame("m2", {{"dseq", 2}}, "peer", "c9"));
    conn->send(messageFrame("m3", {{"dseq", 3}}));
    ASSERT_TRUE(spinUntil([&] { return quarantinedRows() == 3 && idle(); }));

    // Recalled and deleted while the frames waited.
    testsupport::runTask(scope->read(recallTombstoneRepositoryProvider)->insert("c1", "gone"));
    chatList->deleted.insert("c9");
    setPersistence(Persistence::repository);
    ASSERT_TRUE(spinUntil([&] { return quarantinedRows() == 0; }));
    EXPECT_FALSE(stored("gone"));
    EXPECT_FALSE(stored("m2"));
    EXPECT_TRUE(stored("m3"));
}

TEST_F(DurableAcksTest, NumbersThatAreNotIntegersAreReadAsTheyCanBe)
{
    struct Case {
        Json remaining;
        int64_t published;
    };
    const Case cases[] = {{2.5, 2}, {"3", 0}, {Json::object(), 0}, {1e300, 0}};
    start();
    connectHub();
    int64_t batchId = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remaining.dump());
        Json frame = batchOf(++batchId, {});
        frame["payload"]["remaining"] = c.remaining;
        conn->send(frame);
        ASSERT_TRUE(spinUntil([&] { return int64_t(batchAcks().size()) == batchId && idle(); }));
        EXPECT_EQ(hub->state().offlineRemaining, c.published);
    }

    for (const Json& at : {Json(1700000000000.75), Json("1700000000000")}) {
        conn->send(frames::withFields(frames::envelope("message.read", {{"last_read_emitted_at", at}}),
                                      {{"chat_id", "c1"}}));
    }
    ASSERT_TRUE(spinUntil([&] { return idle() && !chatList->calls.empty(); }));
    testsupport::processEvents(10);
    std::vector<std::string> reads;
    for (const std::string& call : chatList->calls)
        if (call.rfind("remoteRead:", 0) == 0) reads.push_back(call);
    EXPECT_EQ(reads, std::vector<std::string>{"remoteRead:c1:1700000000000"})
        << "a fraction is cut off; text counts as absent";
}

TEST_F(DurableAcksTest, ASignedOutAccountsCursorIsNeitherResentNorStoredUnderTheNext)
{
    start();
    connectHub();
    conn->send(frames::withFields(frames::envelope("sync.mark"), {{"seq", 5}}));
    ASSERT_TRUE(spinUntil([&] { return prefs->getInt(V1AckHighWaterStore::keyFor(kUser, kDevice)) == 5; }));

    hub->disconnect();
    userId = "u2";
    clock.advance(2 * WsNotifier::v1ResendIntervalMs);
    testsupport::processEvents(10);
    EXPECT_FALSE(prefs->containsKey(V1AckHighWaterStore::keyFor("u2", kDevice)));

    connectHub();
    clock.advance(WsNotifier::v1ResendIntervalMs);
    testsupport::processEvents(10);
    EXPECT_TRUE(acks().empty()) << "the new account's connection carries none of the old cursor";
}

} // namespace
