// Both ends of history transfer over a real user database on virtual time: what the source
// sends for a request (after its user's answer), and how the requester's state moves with the
// records that reach it.

#include "app/core/db/caches/repository_provider.h"
#include "app/features/history_sync/data/history_sync_rows.h"
#include "app/features/history_sync/logic/history_sync_providers.h"
#include "app/features/history_sync/logic/history_sync_receiver.h"
#include "platform/time/virtual_clock.h"
#include "platform/async/completer.h"
#include "tests/support/run_task.h"

#include <QTemporaryDir>

#include <set>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// One record as it left the code under test, with the device it was addressed to; both fixtures
// collect these in the order of sending.
struct Sent {
    Json record;
    QString target;
};

// Runs a real LocalHistoryPusher against an on-disk database, with its outside links replaced by
// members a test can change. The dependency lambdas read those members when they are called, so a
// test may alter devices, encryptionOn, answerWith or onSend at any time before the step that uses
// them.
class SourceTest : public ::testing::Test {
protected:
    // The member initialisers have already opened the database when this body runs, so db and
    // tombstones can be handed on. The device list is filled after the pusher is built, which
    // works because ownDevices copies it on each call.
    SourceTest()
    {
        LocalHistoryPusher::Deps deps;
        deps.db = db;
        deps.cursors = repositoryOver<HistorySyncDao>(db);
        deps.tombstones = tombstones;
        // Each sender stores the record first and runs the hook second, so a hook sees its own
        // record as the last in sent. The hook runs inside the send, which lets a test cancel
        // while a message is still on its way out.
        deps.newSender = [this]() -> HistoryTransitSend {
            return [this](Json record, QString target) -> Task<void> {
                sent.push_back({record, target});
                if (onSend) onSend(sent.back());
                co_return;
            };
        };
        deps.ownDevices = [this]() -> Task<QList<DeviceListItem>> { co_return QList<DeviceListItem>(devices); };
        deps.encryptionOn = [this]() -> Task<bool> { co_return encryptionOn; };
        // A set answerWith is given from within the call, before the pusher holds the function
        // that takes the question down. With answerWith empty the answer callback is dropped, and
        // the request then stays open until its time limit.
        deps.ask = [this](HistorySyncConsentQuestion q, std::function<void(bool)> answer) -> std::function<void()> {
            questions.push_back(q);
            if (answerWith) answer(*answerWith);
            return [this] { ++takenDown; };
        };
        pusher = std::make_shared<LocalHistoryPusher>(std::move(deps));
        devices = {device("dev-a", true), device("dev-b", false)};
    }
    // The database is closed while the clock, the directory and the pusher still exist, since
    // members are destroyed only after this body.
    ~SourceTest() override { runTask(db->close()); }

    static DeviceListItem device(const QString& id, bool current)
    {
        DeviceListItem d;
        d.deviceId = id;
        d.platform = "linux";
        d.isCurrent = current;
        return d;
    }
    // Inserts the chat row that makes a chat part of the history; a message whose chat has no such
    // row is left out of a push.
    void chat(const QString& id)
    {
        ChatsCompanion c;
        c.chatId = id;
        c.type = QString("group");
        c.title = id;
        c.avatarUrl = QString();
        c.cachedAt = 1;
        runTask(db->chats().insert(c));
    }
    // The time is the first sort key of a push and the id the second, so tests choose both to fix
    // the expected order.
    void message(const QString& id, const QString& chatId, int64_t at)
    {
        runTask(db->messages().insert(MessagesCompanion::insert(id, chatId, "usr_a", at, R"([{"kind":"text","text":"x"}])")));
    }
    std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (const Sent& s : sent) out.push_back(s.record["kind"].get<std::string>());
        return out;
    }
    std::vector<Json> ofKind(const std::string& kind) const
    {
        std::vector<Json> out;
        for (const Sent& s : sent)
            if (s.record["kind"] == kind) out.push_back(s.record);
        return out;
    }
    // An empty select reads the whole cursor table, so a test can also show that a chat has no
    // cursor.
    std::vector<HistorySyncCursorRow> cursors() { return runTask(db->historySyncCursors().select({})); }
    // Runs a request to its end. The last field says that the requester acknowledges, yet nothing
    // here sends an ack, so this suits pushes that fit within kHistoryPushWindow; a longer one
    // would park, and the window test starts its push by hand for that reason. The two arguments
    // are the device named in the record and the device it came from.
    void request(const QString& named = "dev-b", const QString& origin = "dev-b")
    {
        runTask(pusher->onRequest(HistorySyncRequest{named, std::nullopt, std::nullopt, true}, origin));
    }

    // Declaration order matters from here: the clock must exist before it is installed, and both
    // must be in place before the database and pusher are built. The directory comes before the
    // database, so its files are removed only after the fixture has let go of its handle.
    VirtualClock clock;
    ScopedClock useClock{clock};
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db{AppDatabase::forUser("usr_a", dir.path())};
    std::shared_ptr<RecallTombstoneRepository> tombstones = repositoryOver<RecallTombstoneRepository>(db);
    std::shared_ptr<LocalHistoryPusher> pusher;
    QList<DeviceListItem> devices;
    bool encryptionOn = true;
    // Three states: true accepts, false refuses, and empty leaves the question unanswered.
    std::optional<bool> answerWith = true;
    std::vector<HistorySyncConsentQuestion> questions;
    // Counts calls of the function that ask returned, which the pusher uses to withdraw a question
    // nobody answered.
    int takenDown = 0;
    std::vector<Sent> sent;
    std::function<void(const Sent&)> onSend;
};

// An empty history still ends with a done record, so the requester is not left waiting. Comparing
// the dumped text also fixes the key order and shows that a complete end carries no error_message
// key.
TEST_F(SourceTest, NoChatsGivesOnlyACompleteDone)
{
    request();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].record.dump(), R"({"kind":"history_sync_done","total_pushed":0,"end_reason":"complete"})");
    EXPECT_EQ(sent[0].target, "dev-b");
}

TEST_F(SourceTest, FortyFiveMessagesGiveProgressAtTwentyAndFortyThenDone)
{
    chat("c1");
    // Ids are padded to two digits, so m00 to m44 sort the same way by text as by time.
    for (int i = 0; i < 45; ++i) message(QString("m%1").arg(i, 2, 10, QChar('0')), "c1", 1000 + i);
    request();
    const std::vector<Json> progress = ofKind("history_sync_progress");
    // A progress record follows each 20th message: 45 messages give them at 20 and 40, and the
    // remaining five bring only the done record.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].dump(), R"({"kind":"history_sync_progress","pushed":20,"total":45,"current_chat_id":"c1"})");
    EXPECT_EQ(progress[1]["pushed"], 40);
    // Indexes 0 to 19 hold the first twenty messages, so index 20 must be the progress record.
    EXPECT_EQ(kinds()[20], "history_sync_progress") << "right after the 20th message";
    EXPECT_EQ(sent.back().record.dump(), R"({"kind":"history_sync_done","total_pushed":45,"end_reason":"complete"})");
    EXPECT_EQ(ofKind("history_sync_message").size(), 45u);
    const std::vector<HistorySyncCursorRow> rows = cursors();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, "done");
    EXPECT_EQ(rows[0].pushedCount, 45);
    // The total is kept on a cursor only while its chat is under way; the cancelled push below
    // still shows it on the chat it stopped in.
    EXPECT_FALSE(rows[0].totalCount);
}

// The expected order is m3 at time 4, then m1 and m2, which share time 5 and fall back to id order
// although m2 was stored first. The tombstone holds back "gone", and "orphan" has no chat row.
TEST_F(SourceTest, RecalledAndOrphanMessagesAreNotSentButRecalledOnesCountInTheTotal)
{
    chat("c1");
    message("m2", "c1", 5);
    message("m1", "c1", 5); // same time: id order
    message("m3", "c1", 4);
    message("gone", "c1", 6);
    message("orphan", "nochat", 1);
    runTask(tombstones->insert("c1", "gone"));
    onSend = [](const Sent&) {};
    request();
    std::vector<std::string> ids;
    for (const Json& m : ofKind("history_sync_message")) ids.push_back(m["message_id"].get<std::string>());
    EXPECT_EQ(ids, (std::vector<std::string>{"m3", "m1", "m2"}));
    EXPECT_EQ(sent.back().record["total_pushed"], 3);
    // The total (4, the recalled one included) shows in progress records; none went out for 3.
    EXPECT_TRUE(ofKind("history_sync_progress").empty());
    // Four is m1, m2, m3 and the recalled one. The orphan is not counted, so the total can exceed
    // what is sent by recalled messages but not by orphans.
    EXPECT_EQ(runTask(countHistoryMessages(*db)), 4);
}

TEST_F(SourceTest, ALongChatGoesOutWholeAndInOrderAcrossItsPages)
{
    // More than two pages, with runs of equal times across the page edges, stored newest first.
    chat("c1");
    // Two full pages and a part of a third, so the push must cross two page edges and also end on
    // a page that is not full.
    const int n = int(kHistoryRowsPerPage) * 2 + 50;
    std::vector<SqlStatement> rows;
    std::vector<std::pair<int64_t, std::string>> expected;
    // Inserting from the highest index down means that a push which merely followed insertion
    // order would fail the comparison.
    for (int i = n - 1; i >= 0; --i) {
        const QString id = QString("m%1").arg(i, 5, 10, QChar('0'));
        // Integer division by 7 gives seven neighbours one time: m00000 to m00006 get 0, m00007 to
        // m00013 get 1. Paging by time alone would skip or repeat rows when a page ends inside
        // such a run, so the position must include the id.
        rows.push_back({"INSERT INTO messages (id, chat_id, sender_id, emitted_at, mode, body_json) VALUES (?, 'c1', 'usr_a', ?, 'normal', '[]')",
                        {id, int64_t(i / 7)}});
        expected.push_back({i / 7, id.toStdString()});
    }
    runTask(db->batch(std::move(rows)));
    // Pairs compare by time and then by id, which is the order the push has to keep; five-digit
    // padding makes text order equal number order.
    std::sort(expected.begin(), expected.end());
    request();
    std::vector<std::string> ids;
    for (const Json& m : ofKind("history_sync_message")) ids.push_back(m["message_id"].get<std::string>());
    ASSERT_EQ(ids.size(), size_t(n)) << "each row once";
    for (int i = 0; i < n; ++i) ASSERT_EQ(ids[i], expected[i].second) << "at " << i;
    EXPECT_EQ(sent.back().record["total_pushed"], n);
    const std::vector<HistorySyncCursorRow> cursor = cursors();
    ASSERT_EQ(cursor.size(), 1u);
    EXPECT_EQ(cursor[0].state, "done");
    EXPECT_EQ(cursor[0].pushedCount, n);
}

// Three messages of the first chat and one of the second go out, giving 4. The cursors then tell
// three cases apart: a finished chat, a chat stopped midway with its last sent id, and a chat
// never reached, which has no row.
TEST_F(SourceTest, CancelDuringTheSecondOfThreeChats)
{
    for (const char* c : {"c1", "c2", "c3"}) {
        chat(c);
        for (int i = 0; i < 3; ++i) message(QString("%1-%2").arg(c).arg(i), c, 10 + i);
    }
    // The chats go in the table's own order.
    const std::vector<QString> order = runTask(loadHistoryChatIds(*db));
    ASSERT_EQ(order.size(), 3u);
    const QString second = order[1];
    onSend = [&](const Sent& s) {
        // Another device of the user cannot stop a push that goes elsewhere; the target can.
        if (s.record.value("message_id", "") == (order[0] + "-1").toStdString()) pusher->cancel("dev-c");
        if (s.record.value("message_id", "") == (second + "-0").toStdString()) pusher->cancel("dev-b");
    };
    request();
    EXPECT_EQ(ofKind("history_sync_message").size(), 4u) << "the message being sent is finished";
    EXPECT_EQ(sent.back().record.dump(), R"({"kind":"history_sync_done","total_pushed":4,"end_reason":"cancelled"})");
    std::map<QString, HistorySyncCursorRow> byChat;
    for (const HistorySyncCursorRow& r : cursors()) byChat[r.chatId] = r;
    ASSERT_EQ(byChat.size(), 2u) << "chat 3 gets no cursor";
    EXPECT_FALSE(byChat.contains(order[2]));
    EXPECT_EQ(byChat[order[0]].state, "done");
    EXPECT_EQ(byChat[second].state, "pushing");
    // The cancel arrived during the send of the first message, and that message is still recorded
    // as pushed: 1 of 3.
    EXPECT_EQ(byChat[second].pushedCount, 1);
    EXPECT_EQ(byChat[second].totalCount, 3);
    EXPECT_EQ(byChat[second].lastPushedMessageId, second + "-0");
}

// Each round cancels after a chosen number of messages, compares what the receiver stored with
// what was sent, then pushes again in full. The rounds share the source database, so cursors left
// by earlier rounds are present in later ones.
TEST_F(SourceTest, ACancelAtAnyPointLeavesTheReceiverWholeAndAPushAgainCompletesIt)
{
    // Two pages and a bit of one chat, then a short one; the records reach a receiver over a
    // database of its own without waiting for its writes, as the hub hands them on.
    const int longChat = int(kHistoryRowsPerPage) * 2 + 1;
    chat("c1");
    chat("c2");
    std::vector<SqlStatement> rows;
    for (int i = 0; i < longChat + 10; ++i)
        rows.push_back({"INSERT INTO messages (id, chat_id, sender_id, emitted_at, mode, body_json) VALUES (?, ?, 'usr_a', ?, 'normal', ?)",
                        {QString("m%1").arg(i, 5, 10, QChar('0')), i < longChat ? QString("c1") : QString("c2"), int64_t(i),
                         QString(R"([{"kind":"text","text":"t%1"}])").arg(i)}});
    runTask(db->batch(std::move(rows)));
    const int total = longChat + 10;
    const std::vector<QString> order = runTask(loadHistoryChatIds(*db));
    // Either chat may be listed first, so the stop at a chat boundary is 10 or the long chat's
    // length accordingly.
    const int firstChat = order.front() == "c1" ? longChat : 10;
    // The stops sit where paging changes state: the first message, one before, at and one after a
    // page edge, the end of the first chat, and the last message of all.
    for (const int stopAt : {1, int(kHistoryRowsPerPage) - 1, int(kHistoryRowsPerPage), int(kHistoryRowsPerPage) + 1, firstChat, total}) {
        SCOPED_TRACE(stopAt);
        QTemporaryDir otherDir;
        auto other = std::shared_ptr<AppDatabase>(AppDatabase::forUser("usr_a", otherDir.path()));
        auto receiver = std::make_shared<HistoryMessageStore>(repositoryOver<ChatMessageRepository>(other),
                                                              repositoryOver<RecallTombstoneRepository>(other));
        // The store tasks are kept and not awaited during the push, so sending can run ahead of
        // writing. They are run to their end only after the push has returned.
        std::vector<Task<void>> stores;
        int handed = 0;
        onSend = [&](const Sent& s) {
            if (s.record["kind"] != "history_sync_message") return;
            stores.push_back(receiver->onMessage(HistorySyncMessage::fromJson(s.record)));
            // The cancel comes from inside the send of message number stopAt, which is still
            // finished, so exactly stopAt messages are expected.
            if (++handed == stopAt) pusher->cancel("dev-b");
        };
        sent.clear();
        request();
        for (Task<void>& t : stores) runTask(std::move(t));
        stores.clear();
        // Waiting for the individual tasks is followed by waiting for the store itself, so the
        // table is read only after its writes have settled.
        runTask(receiver->settled());
        const std::vector<MessageRow> got = runTask(other->messages().select({.orderBy = {MessagesTable::id.asc()}}));
        const std::vector<Json> messages = ofKind("history_sync_message");
        ASSERT_EQ(messages.size(), size_t(stopAt));
        ASSERT_EQ(got.size(), size_t(stopAt)) << "every message handed on is stored, nothing else";
        // Membership is checked through a set because the rows come back by id, while the messages
        // went out chat by chat.
        std::set<std::string> handedIds;
        for (const Json& m : messages) handedIds.insert(m["message_id"].get<std::string>());
        for (const MessageRow& row : got) {
            ASSERT_TRUE(handedIds.contains(row.id.toStdString())) << row.id.toStdString();
            // The body carries the number in the id, for example m00012 with t12, so a body stored
            // under the wrong message would show.
            EXPECT_EQ(row.bodyJson, QString(R"([{"kind":"text","text":"t%1"}])").arg(row.id.mid(1).toInt()));
        }
        // Asked again, the whole history arrives; what came the first time is there once.
        handed = -total;
        sent.clear();
        request();
        for (Task<void>& t : stores) runTask(std::move(t));
        stores.clear();
        runTask(receiver->settled());
        EXPECT_EQ(sent.back().record["end_reason"], "complete");
        // Messages from the cancelled push arrive a second time here; the row count equals total
        // only if a repeated id does not add a row.
        EXPECT_EQ(runTask(other->messages().select({})).size(), size_t(total));
        runTask(other->close());
    }
}

// Follows one push through its waiting points: parked at the window, probing after silence, going
// back to a requested position, and resuming even after its done record.
TEST_F(SourceTest, ThePushWaitsAtItsWindowAndSendsAgainFromWhereAStretchWentMissing)
{
    chat("c1");
    // 200 messages more than the window, so the push cannot finish without an acknowledgement.
    const int count = int(kHistoryPushWindow) + 200;
    std::vector<SqlStatement> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({"INSERT INTO messages (id, chat_id, sender_id, emitted_at, mode, body_json) VALUES (?, 'c1', 'usr_a', ?, 'normal', '[]')",
                        {QString("m%1").arg(i, 5, 10, QChar('0')), int64_t(i)}});
    runTask(db->batch(std::move(rows)));
    const auto messageIds = [&] {
        std::vector<std::string> out;
        for (const Json& m : ofKind("history_sync_message")) out.push_back(m["message_id"].get<std::string>());
        return out;
    };
    // Builds the expected record through the production type, so the comparison is about the
    // position and not about the JSON layout.
    const auto progress = [&](int64_t pushed) {
        return HistorySyncProgress{pushed, count, QString("c1")}.toJson().dump();
    };
    // The push is started and held, not run to its end, because it will stop at the window until
    // the test acknowledges.
    Task<void> push = pusher->pushHistory("dev-b");
    // Parked at its window: the window's messages and its progress record out and its probe set.
    // The probe counts from when the wait begins, after the step's cursor write on the database's
    // thread, so time moved before that would not reach it.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return messageIds().size() == size_t(kHistoryPushWindow) && sent.back().record.dump() == progress(kHistoryPushWindow) &&
               clock.nextDueMs() == clock.nowMs() + kHistoryProbeMs;
    }));
    // This ack would open the window fully if its sender were not checked. Events are processed
    // afterwards to give a wrongly woken push the chance to send.
    pusher->onAck({int64_t(kHistoryPushWindow), std::nullopt}, "dev-c"); // not the device pushed to
    testsupport::processEvents();
    EXPECT_EQ(messageIds().size(), size_t(kHistoryPushWindow)) << "nothing past the window without an answer";

    // Silence: the last progress record goes again, which asks for an answer.
    size_t before = sent.size();
    clock.advance(kHistoryProbeMs);
    ASSERT_TRUE(testsupport::spinUntil([&] { return sent.size() == before + 1; }));
    EXPECT_EQ(sent.back().record.dump(), progress(kHistoryPushWindow));

    // Everything up to 4,000 is stored there, and what came after 4,200 did not all arrive.
    before = sent.size();
    // The first number is what is stored and the second where to send again from. What remains
    // past 4,000 is window + 200 - 4,000, less than a whole window, so the push reaches its end
    // without a further ack.
    pusher->onAck({4'000, 4'200}, "dev-b");
    runTask(std::move(push));
    ASSERT_GT(sent.size(), before);
    // The restart opens with a progress record at the requested position, which the requester
    // needs to tell the new pass from leftovers of the old one.
    EXPECT_EQ(sent[before].record.dump(), progress(4'200)) << "it starts again from the position asked for";
    std::vector<std::string> again;
    for (size_t i = before; i < sent.size(); ++i)
        if (sent[i].record["kind"] == "history_sync_message") again.push_back(sent[i].record["message_id"].get<std::string>());
    ASSERT_EQ(again.size(), size_t(count - 4'200));
    // Ids count from 0, so position 4,200 means m00000 to m04199 are already passed and m04200 is
    // next.
    EXPECT_EQ(again.front(), "m04200");
    EXPECT_EQ(again.back(), QString("m%1").arg(count - 1, 5, 10, QChar('0')).toStdString());
    const HistorySyncDone done{count, HistorySyncDone::EndReason::complete, std::nullopt};
    EXPECT_EQ(sent.back().record.dump(), done.toJson().dump());

    // After its done record the push can still be taken up again from a later position.
    sent.clear();
    // No push task is left to await at this point, so the test spins until a new done record
    // appears.
    pusher->onAck({4'000, count - 40}, "dev-b");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !sent.empty() && sent.back().record["kind"] == "history_sync_done"; }));
    EXPECT_EQ(sent.front().record.dump(), progress(count - 40));
    EXPECT_EQ(ofKind("history_sync_message").size(), 40u);
    // The total counts the whole transfer, not the 40 messages of this last pass.
    EXPECT_EQ(sent.back().record["total_pushed"], count);
}

TEST_F(SourceTest, ARequestWithoutAcksGetsThePushWholeWithoutWaitingAndNoResend)
{
    // A peer that knows only the five transit records never acknowledges; time passes meanwhile.
    chat("c1");
    const int count = int(kHistoryPushWindow) + 200;
    std::vector<SqlStatement> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({"INSERT INTO messages (id, chat_id, sender_id, emitted_at, mode, body_json) VALUES (?, 'c1', 'usr_a', ?, 'normal', '[]')",
                        {QString("m%1").arg(i, 5, 10, QChar('0')), int64_t(i)}});
    runTask(db->batch(std::move(rows)));
    // The request has no acks key, and leaving it out must read as a peer that does not
    // acknowledge. A default of true would park this push at the window for good.
    const Json oldForm = Json::parse(R"({"kind":"history_sync_request","requester_device_id":"dev-b"})");
    // The clock moves a full probe interval on each turn, so a push that waited or probed would
    // repeat a progress record and break the count below.
    testsupport::runTaskEachTurn(pusher->onRequest(HistorySyncRequest::fromJson(oldForm), "dev-b"),
                                 [&] { clock.advance(kHistoryProbeMs); });
    EXPECT_EQ(ofKind("history_sync_message").size(), size_t(count));
    const std::vector<Json> progress = ofKind("history_sync_progress");
    // One progress record per interval and no more. The last one falls on count itself, so the
    // window plus 200 has to stay a multiple of the interval for this check to hold.
    ASSERT_EQ(progress.size(), size_t(count / kHistoryProgressInterval)) << "no progress record repeated";
    EXPECT_EQ(progress.back()["pushed"], count);
    EXPECT_EQ(sent.back().record.dump(), (HistorySyncDone{count, HistorySyncDone::EndReason::complete, std::nullopt}.toJson().dump()));

    // What such a peer sends anyway is not taken: no stretch goes again.
    const size_t before = sent.size();
    pusher->onAck({0, 100}, "dev-b");
    testsupport::processEvents();
    // Moving past another probe interval shows that the ignored ack left no timer running either.
    clock.advance(kHistoryProbeMs);
    testsupport::processEvents();
    EXPECT_EQ(sent.size(), before);
}

// A refused row must cost only itself: m1 and m3 are stored, m2 is counted, and that count is what
// later turns a complete transfer into an error on the requester's side.
TEST(ReceiverTest, MessagesAStoreWriteDidNotTakeAreCountedOnceAndTheRestStored)
{
    QTemporaryDir dir;
    auto db = std::shared_ptr<AppDatabase>(AppDatabase::forUser("usr_a", dir.path()));
    // The disk refuses one row, as a full or failing disk refuses a write.
    runTask(db->batch({{"CREATE TRIGGER refuse_m2 BEFORE INSERT ON messages WHEN NEW.id = 'm2' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                        {}}}));
    HistoryMessageStore receiver(repositoryOver<ChatMessageRepository>(db), repositoryOver<RecallTombstoneRepository>(db));
    std::vector<Task<void>> stores;
    // All three messages are handed over before any task is awaited, so the refusal can strike
    // while its neighbours are pending.
    for (const char* id : {"m1", "m2", "m3"}) {
        Json record = {{"chat_id", "c1"}, {"message_id", id}, {"sender_id", "s"}, {"emitted_at", 1}};
        stores.push_back(receiver.onMessage(HistorySyncMessage::fromJson(record)));
    }
    for (Task<void>& t : stores) runTask(std::move(t));
    runTask(receiver.settled());
    EXPECT_EQ(receiver.takeUnstoredCount(), 1);
    // Reading the count also resets it, so one lost row is not charged to two transfers.
    EXPECT_EQ(receiver.takeUnstoredCount(), 0) << "taken once";
    EXPECT_EQ(runTask(db->messages().select({})).size(), 2u);
    // Two stored messages of the same chat give one entry, and the chat needs no row of its own in
    // this database.
    EXPECT_EQ(receiver.takeTouchedChatIds(), std::vector<QString>{"c1"});
    runTask(db->close());
}

// The plaintext flag is the opposite of encryptionOn. It only changes what the user is told: after
// a yes the message is sent all the same.
TEST_F(SourceTest, TheUserIsAskedNamingTheDeviceAndPlaintext)
{
    chat("c1");
    message("m1", "c1", 1);
    encryptionOn = false;
    request();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].device.deviceId, "dev-b");
    EXPECT_TRUE(questions[0].plaintext);
    EXPECT_EQ(ofKind("history_sync_message").size(), 1u);
}

// Refusal and silence both end in a done record with an error, but with different texts, and in
// neither case does a message leave the device.
TEST_F(SourceTest, ARefusalOrNoAnswerSendsOnlyAnErrorDone)
{
    chat("c1");
    message("m1", "c1", 1);
    answerWith = false;
    request();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].record["end_reason"], "error");
    EXPECT_EQ(sent[0].record["error_message"], kHistoryDeclinedText);

    sent.clear();
    answerWith.reset();
    // The task is held instead of run, because with no answer set it finishes only once the
    // virtual clock reaches the limit.
    Task<void> pending = pusher->onRequest(HistorySyncRequest{"dev-b", std::nullopt, std::nullopt}, "dev-b");
    // One millisecond short of the limit nothing may be sent; the next single step must end the
    // wait.
    clock.advance(kHistoryConsentLapseMs - 1);
    EXPECT_TRUE(sent.empty()) << "still waiting for the user";
    clock.advance(1);
    runTask(std::move(pending));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].record["error_message"], kHistoryLapsedText);
    // The count spans both halves of the test, so 1 also shows that the refused question was not
    // taken down.
    EXPECT_EQ(takenDown, 1) << "the unanswered question is taken down";
}

// The request is dropped before the user is asked and without any reply, not even an error done
// record.
TEST_F(SourceTest, RequestsNamingAnotherDeviceOrFromAStrangerAreIgnored)
{
    chat("c1");
    message("m1", "c1", 1);
    request("dev-c", "dev-b"); // everything would go to a device that did not ask
    request("dev-x", "dev-x"); // not one of the user's devices
    request("dev-a", "dev-a"); // this device itself
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(questions.empty());
}

// The requester, on virtual time, fed the records the hub hands it.
class RequesterTest : public ::testing::Test {
protected:
    // Looks the notifier up in the container each time, and the container builds it through the
    // override below on first use.
    HistorySyncRequester& controller() { return *scope.read(historySyncControllerProvider.notifier); }
    HistorySyncStateData state() { return scope.read(historySyncControllerProvider); }
    void begin(const QString& source = "dev-a") { runTask(controller().beginRequest("dev-b", source)); }

    VirtualClock clock;
    ScopedClock useClock{clock};
    std::vector<Sent> sent;
    // The container is declared last, so it is destroyed first, before the clock and the sent list
    // that its controller uses.
    ProviderContainer scope{{historySyncControllerProvider.overrideWith([this](Ref&) {
        return std::make_shared<HistorySyncRequester>([this]() -> HistoryTransitSend {
            return [this](Json record, QString target) -> Task<void> {
                sent.push_back({record, target});
                co_return;
            };
        });
    })}};
};

TEST_F(RequesterTest, StateMovesWithTheRecords)
{
    begin();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].record.dump(),
              R"({"kind":"history_sync_request","requester_device_id":"dev-b","since_message_id":null,"since_emitted_at":null,"acks":true})")
        << "it says it acknowledges";
    EXPECT_EQ(sent[0].target, "dev-a");
    EXPECT_EQ(state().status, HistorySyncStatus::requested);
    EXPECT_TRUE(controller().acceptsRecordsFrom("dev-a"));
    EXPECT_FALSE(controller().acceptsRecordsFrom("dev-c")) << "only the device asked";

    controller().onProgress({20, 60, "A"});
    controller().onProgress({40, 60, "B"});
    controller().onProgress({60, 60, "A"});
    EXPECT_EQ(state().status, HistorySyncStatus::inProgress);
    // Three records name A, B and A again; the list holds each chat once, in the order first seen.
    EXPECT_EQ(state().seenChatIds, (QList<QString>{"A", "B"}));
    EXPECT_EQ(state().currentChatId, "A");
    controller().onProgress({60, 60, std::nullopt});
    EXPECT_EQ(state().currentChatId, "A") << "kept when a record names none";

    controller().onDone({58, HistorySyncDone::EndReason::complete, std::nullopt});
    EXPECT_EQ(state().status, HistorySyncStatus::done);
    // The done record's own count replaces the 60 from the last progress record.
    EXPECT_EQ(state().pushed, 58);
    EXPECT_FALSE(controller().acceptsRecordsFrom("dev-a")) << "nothing more after the end";
    clock.advance(kHistoryDoneHideMs);
    // After the hide delay the state equals a fresh one, so no source is remembered and the retry
    // below has no one to ask.
    EXPECT_EQ(state(), HistorySyncStateData());
    runTask(retryHistorySync(scope));
    EXPECT_EQ(sent.size(), 1u) << "retry while idle asks nobody";
}

// The second request starts 100 ms before the first transfer's hide timer is due, and the clock
// then goes 200 ms on. A timer left running would have reset the new request to idle.
TEST_F(RequesterTest, ARequestInsideTheHideDelayIsNotReset)
{
    begin();
    controller().onDone({0, HistorySyncDone::EndReason::complete, std::nullopt});
    clock.advance(kHistoryDoneHideMs - 100);
    begin("dev-c");
    clock.advance(200);
    EXPECT_EQ(state().status, HistorySyncStatus::requested);
    EXPECT_EQ(state().sourceDeviceId, "dev-c");
}

TEST_F(RequesterTest, SilenceForAMinuteIsAnErrorAndRetryAsksTheSameSource)
{
    begin();
    clock.advance(kHistoryStallMs - 1);
    EXPECT_EQ(state().status, HistorySyncStatus::requested);
    clock.advance(1);
    EXPECT_EQ(state().status, HistorySyncStatus::error);
    // The error raised by silence has no text of its own, unlike one that a source reports in its
    // done record.
    EXPECT_TRUE(state().errorMessage.isEmpty());
    runTask(retryHistorySync(scope));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].target, "dev-a");
    EXPECT_EQ(state().status, HistorySyncStatus::requested);
    controller().onProgress({20, 40, "A"});
    // The two waits together last almost twice the stall limit, so the state survives only if the
    // progress record between them restarted the timer.
    clock.advance(kHistoryStallMs - 1);
    controller().onProgress({40, 40, "A"});
    clock.advance(kHistoryStallMs - 1);
    EXPECT_EQ(state().status, HistorySyncStatus::inProgress) << "each progress re-arms the watchdog";
}

// The done record as the hub hands it on, after the messages that arrived before it were stored.
TEST_F(RequesterTest, AStretchThatCameShortIsAskedForAgainAndTheTransferIsDoneOnlyWhenEveryMessageIsStored)
{
    // One way a transfer can end: which ids came before and after the progress record, how many
    // rows the store refused, and the status and resend position expected from that.
    struct Case {
        const char* name;
        std::vector<QString> arrivedBeforeProgress; // then a progress record {2, 3}
        std::vector<QString> arrivedAfter;
        int64_t unstored;
        HistorySyncDone::EndReason reason;
        HistorySyncStatus want;
        std::optional<int64_t> askedFrom; // the position the source is asked to send again from
    };
    const auto complete = HistorySyncDone::EndReason::complete;
    const auto waiting = HistorySyncStatus::inProgress;
    const Case cases[] = {
        {"all arrived and stored", {"m1", "m2"}, {"m3"}, 0, complete, HistorySyncStatus::done, std::nullopt},
        {"the last one lost", {"m1", "m2"}, {}, 0, complete, waiting, 2},
        {"one not stored", {"m1", "m2"}, {"m3"}, 1, complete, HistorySyncStatus::error, std::nullopt},
        {"a redelivered frame counts once", {"m1", "m2"}, {"m2"}, 0, complete, waiting, 2},
        {"lost before the progress, the count filled up later", {"m1"}, {"m3", "m4"}, 0, complete, waiting, 0},
        {"a cancelled push stays cancelled", {"m1", "m2"}, {}, 0, HistorySyncDone::EndReason::cancelled,
         HistorySyncStatus::cancelled, std::nullopt},
    };
    // The source claims three messages in each case. A resend starts from the last position whose
    // count was confirmed: with m1 and m2 in at progress 2 it is 2. With only m1 in by then it is
    // 0, even though m3 and m4 later bring the count to the expected three.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        begin();
        sent.clear();
        for (const QString& id : c.arrivedBeforeProgress) controller().onMessageArrived(id);
        controller().onProgress({2, 3, "A"});
        for (const QString& id : c.arrivedAfter) controller().onMessageArrived(id);
        // A refused row ends in an error with no resend, while a missing message is asked for
        // again; a cancelled end is neither.
        controller().onDoneAfterStore({3, c.reason, std::nullopt}, c.unstored);
        EXPECT_EQ(state().status, c.want);
        EXPECT_TRUE(state().errorMessage.isEmpty());
        std::vector<int64_t> asked;
        for (const Sent& s : sent)
            if (s.record["kind"] == "history_sync_ack" && s.record.contains("resend_from"))
                asked.push_back(s.record["resend_from"].get<int64_t>());
        ASSERT_EQ(asked, c.askedFrom ? std::vector<int64_t>{*c.askedFrom} : std::vector<int64_t>{});
        if (!c.askedFrom) continue;
        // The source's pass from there: the old pass's stray records before it no longer count.
        controller().onMessageArrived("m9");
        // Progress at the requested position marks the start of the new pass, so the stray m9 just
        // before it is not counted.
        controller().onProgress({*c.askedFrom, 3, "A"});
        // From position 2 only m3 is due, from position 0 all of m1 to m3; either way the count
        // ends at 3.
        for (int64_t i = *c.askedFrom + 1; i <= 3; ++i) controller().onMessageArrived(QString("m%1").arg(i));
        controller().onDoneAfterStore({3, complete, std::nullopt}, 0);
        EXPECT_EQ(state().status, HistorySyncStatus::done);
        EXPECT_EQ(state().pushed, 3);
    }
    // The next request starts counting afresh.
    begin();
    // These ids were seen in earlier transfers. Unless a new request forgets them they would pass
    // for redelivered ones and the count would stay short.
    for (const char* id : {"m1", "m2", "m3"}) controller().onMessageArrived(id);
    controller().onDoneAfterStore({3, complete, std::nullopt}, 0);
    EXPECT_EQ(state().status, HistorySyncStatus::done);
    EXPECT_EQ(state().pushed, 3);
    // A stretch that keeps coming short is asked for a few times, then the transfer fails.
    begin();
    // The loop runs one time more than the limit: the first pass plus kHistoryResendsAtMost
    // repeats, each bringing one message of three. The last short pass has no repeat left and
    // becomes the error.
    for (int round = 0; round <= kHistoryResendsAtMost; ++round) {
        if (round > 0) controller().onProgress({0, 3, "A"}); // the source starts over
        controller().onMessageArrived("m1");
        controller().onDoneAfterStore({3, complete, std::nullopt}, 0);
        if (round < kHistoryResendsAtMost) {
            ASSERT_EQ(state().status, HistorySyncStatus::inProgress) << round;
        }
    }
    EXPECT_EQ(state().status, HistorySyncStatus::error);
}

// Once a stretch has been asked for, later records from a source that did not go back must not
// complete the transfer. It stays in progress until the stall timer ends it.
TEST_F(RequesterTest, AgainstASourceThatNeverSendsAStretchAgainTheTransferEndsInErrorNotDone)
{
    // A source that knows only the five transit records goes on as if nothing was asked.
    struct Case {
        const char* name;
        std::function<void()> records;
    };
    const Case cases[] = {
        {"short when the done record came",
         [&] {
             controller().onMessageArrived("m1");
             controller().onDoneAfterStore({2, HistorySyncDone::EndReason::complete, std::nullopt}, 0);
         }},
        {"short before a progress record, the rest came after it",
         [&] {
             controller().onMessageArrived("m1");
             // Only m1 has arrived at position 2, so the gap lies before this record. The later
             // m3, m4 and progress at 4 do not close it, and the done record finds three of four.
             controller().onProgress({2, 4, "A"});
             controller().onMessageArrived("m3");
             controller().onMessageArrived("m4");
             controller().onProgress({4, 4, "A"});
             controller().onDoneAfterStore({4, HistorySyncDone::EndReason::complete, std::nullopt}, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        begin();
        sent.clear();
        c.records();
        ASSERT_EQ(state().status, HistorySyncStatus::inProgress) << "waits for the stretch asked for";
        ASSERT_FALSE(sent.empty());
        EXPECT_TRUE(sent.back().record.contains("resend_from"));
        // The clock has stood still since the request, so one full stall interval is enough to
        // reach the timer.
        clock.advance(kHistoryStallMs);
        EXPECT_EQ(state().status, HistorySyncStatus::error);
    }
}

TEST_F(RequesterTest, StoredStretchesAreAcknowledgedFirstThenEveryThousandAndWhenTheSourceRepeatsItself)
{
    // The store answers when the test says so.
    std::vector<Completer<void>> writes;
    // Each wait for the store adds a completer the test can finish later. The coroutine keeps its
    // own copy, because a later call may grow the vector and move its elements while this one is
    // suspended.
    controller().setStoreSettled([&writes]() -> Task<void> {
        writes.emplace_back();
        Completer<void> written = writes.back();
        co_await written.future();
    });
    begin();
    sent.clear();
    const auto acks = [&] {
        std::vector<int64_t> out;
        for (const Sent& s : sent)
            if (s.record["kind"] == "history_sync_ack") out.push_back(s.record["received"].get<int64_t>());
        return out;
    };
    // Not a multiple of 20: the loop's last progress record is at 2,100, which leaves 2,110 as a
    // new position for the final step.
    constexpr int kCount = 2'110;
    for (int n = 1; n <= kCount; ++n) {
        controller().onMessageArrived(QString("m%1").arg(n));
        if (n % 20 == 0) controller().onProgress({n, kCount, "A"});
    }
    EXPECT_TRUE(acks().empty()) << "nothing is acknowledged before it is stored";
    for (Completer<void>& w : writes) w.complete();
    // The first progress record is acknowledged, then the first one at least 1,000 further: 20,
    // 1,020, 2,020. The next would be 3,020, beyond the end.
    EXPECT_EQ(acks(), (std::vector<int64_t>{20, 1'020, 2'020}));
    // The source waits at its window: a progress record where it stands, then the same again.
    controller().onProgress({kCount, kCount, "A"});
    // The first record at 2,110 is too near 2,020 to earn an ack. The identical second one shows
    // that the source is waiting, and that brings the ack once the store has settled.
    controller().onProgress({kCount, kCount, "A"});
    writes.back().complete();
    EXPECT_EQ(acks(), (std::vector<int64_t>{20, 1'020, 2'020, kCount}));
    EXPECT_EQ(sent.back().target, "dev-a");
    // The controller outlives this test body, while the hook refers to the local writes, so the
    // hook is removed before that vector goes away.
    controller().setStoreSettled({});
}

// A cancel only sends a record; the status changes when the source's done record arrives. The
// counts from the last progress stay visible, so the user can see 20 of 40.
TEST_F(RequesterTest, CancelledKeepsCountsAndAnErrorDoneCarriesItsText)
{
    begin();
    controller().onProgress({20, 40, "A"});
    runTask(controller().cancel());
    EXPECT_EQ(sent.back().record.dump(), R"({"kind":"history_sync_cancel"})");
    EXPECT_EQ(state().status, HistorySyncStatus::inProgress) << "the state follows the source's answer";
    controller().onDone({20, HistorySyncDone::EndReason::cancelled, std::nullopt});
    EXPECT_EQ(state().status, HistorySyncStatus::cancelled);
    EXPECT_EQ(state().pushed, 20);
    EXPECT_EQ(state().total, 40);
    // A new request can follow a cancelled transfer directly, and its error then shows the
    // source's text unchanged.
    begin();
    controller().onDone({0, HistorySyncDone::EndReason::error, "declined"});
    EXPECT_EQ(state().status, HistorySyncStatus::error);
    EXPECT_EQ(state().errorMessage, "declined");
}

} // namespace
