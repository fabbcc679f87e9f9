// A recall announced by the service removes the message everywhere on this device and leaves
// its tombstone; the announcing frame is acknowledged only once that is stored.

#include "app/core/db/app_database_provider.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "app/core/network/hub/ws_notifier.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/desktop/recall/recall_purger.h"
#include "app/features/desktop/recall/viewer_recall_bus.h"
#include "app/core/viewer/image_viewer_controller.h"
#include "tests/support/runner_image_viewer.h"
#include "tests/app/bindings/root_scope_fixture.h"
#include "tests/app/core/db/database_close.h"
#include "tests/support/fake_service/ws_frames.h"
#include "tests/support/run_task.h"

#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

using namespace testsupport;

namespace {

// Bob is the account under test, with a full scope and connection. Alice is merely an identity
// that relay() sends from. Frames relayed to Bob take consecutive sequence numbers, which is what
// the acknowledgement checks count.
class RecallPurgeTest : public RootScopeFixture {
protected:
    void SetUp() override
    {
        bob = &signIn("u-bob", "d-b1", false);
        // Collects the announced ids in order. It is subscribed before any frame arrives, so no
        // removal is missed.
        removedSub = viewerRecallBus().onMessageRemoved().listen([this](const QString& id) { removed.push_back(id); });
    }

    // Relays a text message and waits until it is stored, so messages sent this way one after
    // another are stored in that order. A failed wait ends this helper but not the test that
    // called it.
    void receive(const std::string& id, const std::string& text)
    {
        Json frame = frames::envelope("message.send", {{"message_id", id},
                                                       {"message_mode", "normal"},
                                                       {"message", {{"body", {{"fragments", {{{"kind", "text"}, {"text", text}}}}}}}}});
        frame["chat_id"] = "c-ab";
        frame["chat_type"] = "direct";
        relay(alice, frame, *bob);
        ASSERT_TRUE(spinUntil([&] { return storedIds().contains(QString::fromStdString(id)); }));
    }
    // Returns without waiting, because some tests expect the recall to be refused. Callers wait
    // for the effect they need.
    void recall(const std::string& id)
    {
        Json frame = frames::envelope("message.recall", {{"target_message_id", id}});
        frame["chat_id"] = "c-ab";
        frame["trace_id"] = "tr-" + id;
        relay(alice, frame, *bob);
    }
    // The set is empty while there is no repository, so an id being absent proves a removal only
    // after that id has been seen stored.
    QSet<QString> storedIds()
    {
        QSet<QString> ids;
        if (auto repo = bob->scope->read(chatMessageRepositoryProvider))
            for (const Message& m : runTask(repo->loadPage("c-ab"))) ids.insert(m.id);
        return ids;
    }
    // Reads the table itself, so it sees what was written and not what a provider holds. The
    // database must already be open, as its value is dereferenced directly.
    bool tombstoned(const QString& id)
    {
        const AsyncValue<std::shared_ptr<AppDatabase>> db = bob->scope->read(appDatabaseProvider);
        auto rows = runTask((*db.valueOrNull())->recallTombstones().select());
        for (const auto& r : rows)
            if (r.messageId == id) return true;
        return false;
    }
    // The highest sequence the hub acknowledged so far.
    int64_t acknowledged()
    {
        // Sends a pending acknowledgement now, and the event round lets it reach the fake service
        // before the frames are read.
        bob->scope->read(wsProvider.notifier)->flushAck();
        processEvents();
        int64_t seq = 0;
        // Takes the maximum over the frames of the connection bob->ws currently points to. After a
        // reconnect the earlier acknowledgements no longer count, and with none at all the result
        // is 0.
        for (const Json& f : bob->ws->clientFrames())
            if (f.value("event", "") == "message.cursor_ack") seq = std::max<int64_t>(seq, f["payload"]["seq"]);
        return seq;
    }

    AppAccount* bob = nullptr;
    AppAccount alice{"u-alice", "d-a1"};
    std::vector<QString> removed;
    // Declared after the vector its callback fills, so it is destroyed first and no late event can
    // write to a vector already gone.
    Broadcast<QString>::Subscription removedSub;
};

TEST_F(RecallPurgeTest, ARecallRemovesTheMessageEverywhereAndIsAcknowledgedOnceStored)
{
    receive("msg-1", "first");
    receive("msg-2", "second");
    // Opens the conversation, so the recall also has a live message list to change and not just
    // the store.
    auto chat = bob->scope->read(messageProvider("c-ab").notifier);
    ASSERT_EQ(bob->scope->read(messageProvider("c-ab")).items.size(), 2u);
    ReplyRef quoted;
    quoted.replyToMsgId = "msg-2";
    bob->scope->read(chatReplyDraftProvider("c-ab").notifier)->setState(quoted);
    // The listener keeps the draft provider in use until its value is checked.
    auto draftSub = bob->scope->listen(chatReplyDraftProvider("c-ab"), [](const std::optional<ReplyRef>&) {});

    recall("msg-2");
    ASSERT_TRUE(spinUntil([&] { return !storedIds().contains("msg-2"); }));
    EXPECT_TRUE(storedIds().contains("msg-1"));
    EXPECT_TRUE(tombstoned("msg-2"));
    // The store, the open list and the viewer bus are updated at separate moments, so each gets
    // its own wait.
    ASSERT_TRUE(spinUntil([&] { return bob->scope->read(messageProvider("c-ab")).items.size() == 1; }));
    EXPECT_FALSE(bob->scope->read(chatReplyDraftProvider("c-ab")).has_value()) << "the draft quoted the recalled message";
    ASSERT_TRUE(spinUntil([&] { return !removed.empty(); }));
    EXPECT_EQ(removed, std::vector<QString>{"msg-2"});
    // Two messages and the recall make sequence 3.
    EXPECT_TRUE(spinUntil([&] { return acknowledged() == 3; })) << "the recall frame is acknowledged with the two messages before it";

    // The same message arriving again is dropped by its tombstone.
    receive("msg-3", "third");
    // Built by hand because receive() would wait for msg-2 to be stored, which must not happen
    // here.
    Json again = frames::envelope("message.send", {{"message_id", "msg-2"},
                                                   {"message_mode", "normal"},
                                                   {"message", {{"body", {{"fragments", {{{"kind", "text"}, {"text", "x"}}}}}}}}});
    again["chat_id"] = "c-ab";
    relay(alice, again, *bob);
    // Serves as a marker: msg-4 was sent after the repeated frame, so once it is stored, the
    // absence of msg-2 means that frame was dropped and not merely still on its way.
    receive("msg-4", "fourth");
    EXPECT_FALSE(storedIds().contains("msg-2"));
}

TEST_F(RecallPurgeTest, ARecallOfAMessageNeverReceivedStillLeavesItsTombstoneAndIsAcknowledged)
{
    recall("msg-unknown");
    ASSERT_TRUE(spinUntil([&] { return tombstoned("msg-unknown"); }));
    // The recall is the first frame relayed in this test, hence sequence 1.
    ASSERT_TRUE(spinUntil([&] { return acknowledged() == 1; }));
    EXPECT_EQ(removed, std::vector<QString>{"msg-unknown"}) << "the image viewer hears of it even with no conversation open";
}

// With the image viewer open on the conversation's pictures, a recall takes the message's
// pictures out: another message's leaves the collection and the shown one stays, the shown
// picture's own recall closes the viewer.
TEST_F(RecallPurgeTest, ARecallTakesItsPicturesOutOfTheOpenImageViewer)
{
    receive("msg-1", "first");
    receive("msg-2", "second");
    QTemporaryDir tmp;
    ViewerCollection pictures;
    for (const char* id : {"msg-1", "msg-2"}) {
        const QString path = tmp.filePath(QString(id) + ".png");
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        ASSERT_TRUE(picture.save(path));
        // The tag ties a picture to its message: for msg-1 it is "chat-image-msg-1-0".
        pictures.items.push_back({.localPath = path, .fileName = QString(id) + ".png", .tag = QString("chat-image-%1-0").arg(id)});
    }
    // The index counts from zero, so 1 shows the second picture and the title reads "2/2".
    pictures.index = 1;
    testsupport::RunnerImageViewer runner;
    QWidget root;
    root.resize(300, 200);
    ImageViewerController* viewer = imageViewerFor(&root, *bob->scope);
    runTask(viewer->open(&root, pictures.items[1], pictures));
    ImageViewerWindow* window = runner.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("msg-2.png · 2/2"));
    ASSERT_TRUE(window->isVisible());

    recall("msg-1");
    // With a single picture left the title drops its position part, so the change from "msg-2.png
    // · 2/2" shows that msg-1 has left the collection.
    ASSERT_TRUE(spinUntil([&] { return window->windowTitle() == "msg-2.png"; })) << window->windowTitle().toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(viewer->navigator().collection()->items.size(), 1u);
    EXPECT_TRUE(window->arrowRect(0).isEmpty()) << "nothing left to step back to";

    recall("msg-2");
    // The recalled picture was the last one and the one on display, so the window has nothing left
    // to show.
    ASSERT_TRUE(spinUntil([&] { return window->isHidden(); }));
}

// The process ends after the tombstone's commit and before the recall frame is acknowledged: the
// service delivers the message and its recall again after the restart, and the message stays
// recalled.
TEST_F(RecallPurgeTest, AnEndBetweenTheTombstoneAndItsAcknowledgementLeavesTheMessageRecalled)
{
    receive("msg-1", "first");
    // The recall frame is purged up to its tombstone, and its acknowledgement never leaves.
    runTask(bob->scope->read(appRecallPurgerProvider)->applyRecall(std::nullopt, "c-ab", "msg-1"));
    ASSERT_TRUE(tombstoned("msg-1"));
    ASSERT_FALSE(storedIds().contains("msg-1"));

    // The end: the scope goes before the recall was acknowledged.
    spinUntil([&] { return bob->scope->read(wsProvider.notifier)->handlersRunning() == 0; });
    // Held weakly, so the test does not itself keep the database open while waiting for it to
    // close.
    const std::weak_ptr<AppDatabase> db = openDatabaseOf(*bob->scope);
    // What the account keeps is released before the scope is reset, so nothing held there outlasts
    // the scope.
    bob->keep.clear();
    bob->scope.reset();
    // The next sign-in opens the same user's data, so the old database must be fully closed by
    // then.
    awaitClosed({db});

    // Same user and same device, so the new scope finds the tombstone written before the end.
    bob = &signIn("u-bob", "d-b1", false);
    Json message = frames::envelope("message.send", {{"message_id", "msg-1"},
                                                     {"message_mode", "normal"},
                                                     {"message", {{"body", {{"fragments", {{{"kind", "text"}, {"text", "first"}}}}}}}}});
    message["chat_id"] = "c-ab";
    message["chat_type"] = "direct";
    // Relayed directly and not through receive(), which would wait in vain for a message that the
    // tombstone keeps out.
    relay(alice, message, *bob);
    recall("msg-1");
    // Once this later message is stored, the two frames before it have been handled and the checks
    // below mean something.
    receive("msg-2", "after the restart");
    EXPECT_FALSE(storedIds().contains("msg-1"));
    EXPECT_TRUE(tombstoned("msg-1"));
    // The message, its recall and msg-2 are the three frames sent since the restart. The check is
    // a lower bound, so a numbering that carries on from before the restart passes as well.
    EXPECT_TRUE(spinUntil([&] { return acknowledged() >= 3; })) << "the frames delivered again are acknowledged";
}

// A recall in an offline batch meets a disk that refuses its tombstone: the batch stays
// unanswered, so the service delivers it again, and the recall is applied once the disk takes it.
TEST_F(RecallPurgeTest, ARecallOfAnOfflineBatchThatFailsHoldsTheBatchUntilItIsApplied)
{
    receive("msg-1", "first");
    const AsyncValue<std::shared_ptr<AppDatabase>> db = bob->scope->read(appDatabaseProvider);
    // The trigger aborts every insert into the tombstone table, which imitates a full disk at
    // exactly that write while the rest of the database keeps working.
    runTask((*db.valueOrNull())->execute("CREATE TRIGGER refuse_tombstones BEFORE INSERT ON recall_tombstones BEGIN "
                                         "SELECT RAISE(ABORT, 'database or disk is full'); END"));
    Json item = frames::envelope("message.recall", {{"target_message_id", "msg-1"}});
    item["chat_id"] = "c-ab";
    item["trace_id"] = "tr-msg-1";
    // Items of a batch do not pass through relay(), so the sender and its device are filled in
    // here.
    item["sender"] = {{"id", "u-alice"}, {"type", "user"}};
    item["origin_device_id"] = "d-a1";
    const Json batch = frames::envelope("offline.batch", {{"batch_id", 1}, {"items", Json::array({item})}});
    // Reads bob->ws at the moment of the call, so after the reconnect the same check looks at the
    // new connection.
    const auto answered = [&] {
        for (const Json& f : bob->ws->clientFrames())
            if (f.value("event", "") == "offline.ack") return true;
        return false;
    };
    // Counted before the failure, so the connection made after it can be told apart.
    const size_t connections = fake.wsConnections().size();
    bob->ws->send(batch);
    ASSERT_TRUE(spinUntil([&] {
        return bob->scope->read(wsConnStateProvider).status == WsConnStatus::reconnecting;
    })) << "the unanswered batch is asked for again";
    EXPECT_FALSE(answered());
    // Message and tombstone are checked together: a refused tombstone must not leave the message
    // already removed with no record of its recall.
    EXPECT_TRUE(storedIds().contains("msg-1"));
    EXPECT_FALSE(tombstoned("msg-1"));

    runTask((*db.valueOrNull())->execute("DROP TRIGGER refuse_tombstones"));
    ASSERT_TRUE(spinUntil([&] {
        // Moves virtual time on by 500 at every poll until the back-off has run out, so the test
        // need not know how long it is.
        clock.advance(500);
        return fake.wsConnections().size() > connections;
    }));
    // Moves the fixture to the new connection; sends and frame checks would otherwise still go to
    // the closed one.
    bob->ws = fake.waitForWsConnection(connections + 1);
    ASSERT_TRUE(bob->ws);
    ASSERT_TRUE(spinUntil([&] { return bob->scope->read(wsConnStateProvider).status == WsConnStatus::connected; }));
    // The test redelivers the identical batch, as a service does that never got an answer.
    bob->ws->send(batch);
    ASSERT_TRUE(spinUntil(answered));
    EXPECT_TRUE(tombstoned("msg-1"));
    EXPECT_FALSE(storedIds().contains("msg-1"));
}

// A live recall meets a disk that refuses its tombstone: it is left unacknowledged and asked for
// again on a new connection after the backoff, where it is applied once the disk takes it.
TEST_F(RecallPurgeTest, ALiveRecallThatFailsIsAskedForAgainAndAppliedOnceTheDiskTakesIt)
{
    receive("msg-1", "first");
    const AsyncValue<std::shared_ptr<AppDatabase>> db = bob->scope->read(appDatabaseProvider);
    runTask((*db.valueOrNull())->execute("CREATE TRIGGER refuse_tombstones BEFORE INSERT ON recall_tombstones BEGIN "
                                         "SELECT RAISE(ABORT, 'database or disk is full'); END"));
    const size_t connections = fake.wsConnections().size();
    recall("msg-1");
    ASSERT_TRUE(spinUntil([&] {
        return bob->scope->read(wsConnStateProvider).status == WsConnStatus::reconnecting;
    })) << "the recall not applied is asked for again";
    // msg-1 has sequence 1 and the failed recall comes next. Acknowledging 2 would tell the
    // service that the recall was handled, and it would not be sent again.
    EXPECT_EQ(acknowledged(), 1) << "only the message before it";
    EXPECT_TRUE(storedIds().contains("msg-1"));
    EXPECT_FALSE(tombstoned("msg-1"));

    runTask((*db.valueOrNull())->execute("DROP TRIGGER refuse_tombstones"));
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(500);
        return fake.wsConnections().size() > connections;
    }));
    bob->ws = fake.waitForWsConnection(connections + 1);
    ASSERT_TRUE(bob->ws);
    ASSERT_TRUE(spinUntil([&] { return bob->scope->read(wsConnStateProvider).status == WsConnStatus::connected; }));
    // Sent once more by the test in the service's place, now that the trigger is gone and the
    // insert can succeed.
    recall("msg-1");
    ASSERT_TRUE(spinUntil([&] { return tombstoned("msg-1"); }));
    EXPECT_FALSE(storedIds().contains("msg-1"));
}

TEST_F(RecallPurgeTest, EmptyIdsAreIgnored)
{
    auto purger = bob->scope->read(appRecallPurgerProvider);
    std::vector<std::string> lines;
    // An ignored call changes nothing that could be waited for, so the printed lines are what
    // shows it was noticed.
    PrintHook prev = setPrintHook([&](const std::string& l) { lines.push_back(l); });
    runTask(purger->applyRecall(std::nullopt, "", "msg-1"));
    runTask(purger->applyRecall(std::nullopt, "c-ab", ""));
    // Restored before the assertions, because a failing ASSERT leaves the test at once and the
    // hook refers to the local vector.
    setPrintHook(prev);
    // One line for each of the two calls: first the empty chat id, then the empty message id.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("recall: ignoring empty chatId/messageId"), std::string::npos);
}

} // namespace
