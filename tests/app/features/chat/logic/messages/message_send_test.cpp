/*
 * Follows an outgoing message from the call that sends it to its end: acknowledged, timed out,
 * stopped by a failed upload, or cut off by disposal. The tests run a send on a seeded notifier
 * and then compare the bubble in its state, the recorded "message.send" frames and the
 * pending-send journal. The trace id joins the three, because an acknowledgement carries the trace
 * and not the client id. Timeouts are reached by moving the fixture's clock, while journal rows
 * are awaited by spinning, as they may change after the send's own task has ended.
 */
#include "app/core/db/caches/pending_send_store.h"
#include "app/core/stickers/sticker_catalog.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"

#include <QFile>

namespace messagestest {
namespace {

using testsupport::FakeResponse;
using testsupport::RecordedRequest;

class MessageSendTest : public MessageNotifierFixture {
protected:
    // The initial load has to be over before a test sends, because the tests count items and would
    // be disturbed by a list still being filled.
    void SetUp() override
    {
        start();
        waitSeeded();
        chat = notifier();
    }
    // A gtest ASSERT cannot be used in a function that returns a value, so an empty list is
    // recorded as a failure and an empty envelope is returned instead of calling back() on
    // nothing.
    Envelope lastSend()
    {
        const auto sends = ws->framesOf("message.send");
        if (sends.empty()) {
            ADD_FAILURE() << "nothing sent";
            return {};
        }
        return sends.back();
    }
    QString lastTrace() { return lastSend().traceId.value_or(QString()); }
    // Without a server id the "message_id" key is left out of the payload altogether, which is a
    // different case from an empty string. The trace is set last because it decides which send the
    // acknowledgement belongs to.
    Envelope ack(const QString& trace, std::optional<QString> serverId)
    {
        Json payload = Json::object();
        if (serverId) payload["message_id"] = json::toStd(*serverId);
        Envelope e = frame("message.ack", payload, kMe);
        e.traceId = trace;
        return e;
    }
    // Copies the state into a member so that the returned reference outlives the call. The next
    // call replaces that copy, so a test that needs a value across calls must copy it first, as
    // the ones that keep a client id do. The size check does not stop the test, so callers need at
    // least one item to exist.
    const Message& only()
    {
        held = stateOf();
        EXPECT_EQ(held.items.size(), 1);
        return held.items.front();
    }

    // Held by the test itself, so the notifier object can still be inspected after its provider
    // was invalidated.
    std::shared_ptr<MessageNotifier> chat;
    MessageState held;
};

TEST_F(MessageSendTest, TextShowsItsBubbleJournalsAndHandsTheEnvelopeToTheHub)
{
    clock.advance(5'000);
    testsupport::runTask(chat->sendText("hello", "direct", kPeer));

    const Message& bubble = only();
    ASSERT_TRUE(bubble.clientMsgId);
    // The server id arrives with the acknowledgement; until then the client id is what identifies
    // the bubble.
    EXPECT_TRUE(bubble.id.isEmpty());
    EXPECT_EQ(bubble.localStatus, LocalStatus::sending);
    EXPECT_EQ(bubble.senderId, kMe);

    const Envelope sent = lastSend();
    EXPECT_EQ(sent.chatId, kChat);
    ASSERT_TRUE(sent.to);
    EXPECT_EQ(sent.to->id, kPeer);
    EXPECT_EQ(sent.to->type, "direct");
    // Bubble and envelope must share one timestamp, or the sender and the receivers would place
    // the message at different times.
    EXPECT_EQ(sent.emittedAt, bubble.emittedAt);
    EXPECT_EQ(sent.payload["message"]["body"]["fragments"][0]["text"], "hello");
    EXPECT_EQ(stateOf().pendingTraceToClient.value(*sent.traceId), *bubble.clientMsgId);
    // The two ids differ, so an acknowledgement can be matched to its bubble only through a stored
    // mapping from trace to client id.
    EXPECT_NE(*sent.traceId, *bubble.clientMsgId);
    ASSERT_EQ(ws->tracked.size(), 1u);
    EXPECT_EQ(ws->tracked[0].clientMsgId, bubble.clientMsgId);

    // The journal row may still be on its way to the database when sendText has finished, so its
    // arrival is awaited before its content is compared.
    ASSERT_TRUE(testsupport::spinUntil([&] { return journaledClientId(*sent.traceId).has_value(); }));
    EXPECT_EQ(journaledClientId(*sent.traceId), bubble.clientMsgId);
    // The conversation row moved at once.
    ASSERT_TRUE(testsupport::spinUntil([&] { return scope->read(chatListProvider).find(kChat) != nullptr; }));
}

TEST_F(MessageSendTest, ReplyDraftIsTakenOnlyWithoutAnExplicitReply)
{
    auto draft = scope->read(chatReplyDraftProvider(kChat).notifier);
    draft->setState(ReplyRef{.replyToMsgId = "quoted"});
    testsupport::runTask(chat->sendText("a", "direct", kPeer, ReplyRef{.replyToMsgId = "explicit"}));
    EXPECT_EQ(stateOf().items.back().replyTo->replyToMsgId, "explicit");
    // An explicit reply leaves the stored draft alone, so the next send without one can still use
    // it.
    EXPECT_TRUE(scope->read(chatReplyDraftProvider(kChat)));

    // Items are sorted by time and then by id, and both bubbles still have an empty id. One
    // millisecond makes "b" the later one, which back() relies on.
    clock.advance(1);
    testsupport::runTask(chat->sendText("b", "direct", kPeer));
    EXPECT_EQ(stateOf().items.back().replyTo->replyToMsgId, "quoted");
    // Using the draft also clears it, otherwise each later message would quote the same one.
    EXPECT_FALSE(scope->read(chatReplyDraftProvider(kChat)));
    EXPECT_EQ(lastSend().payload["message"]["context"]["reply"]["reply_to_msg_id"], "quoted");
}

TEST_F(MessageSendTest, StickerGoesOutAsItsTokenText)
{
    // A sticker has no fragment kind of its own on the wire: pack and name are encoded into the
    // text of the first fragment.
    testsupport::runTask(chat->sendSticker("group", "pack", "wave", kChat));
    EXPECT_EQ(json::toQString(lastSend().payload["message"]["body"]["fragments"][0]["text"].get<std::string>()),
              StickerCatalog::encodeToken("pack", "wave"));
    EXPECT_EQ(lastSend().to->type, "group");
}

TEST_F(MessageSendTest, AckSetsServerIdAndStatusAndRemovesTheJournalRow)
{
    testsupport::runTask(chat->sendText("hello", "direct", kPeer));
    const QString trace = lastTrace();
    // The row must be seen first. Without this wait, the later check that it is gone could pass
    // before it had ever been written.
    ASSERT_TRUE(testsupport::spinUntil([&] { return journaledClientId(trace).has_value(); }));

    EXPECT_EQ(chat->pendingClientIdForTrace(trace), only().clientMsgId);
    testsupport::runTask(chat->onAck(ack(trace, "srv-1")));
    EXPECT_EQ(only().id, "srv-1");
    EXPECT_EQ(only().localStatus, LocalStatus::sent);
    // The acknowledgement uses up the mapping, so the same trace cannot lead to this bubble a
    // second time.
    EXPECT_TRUE(stateOf().pendingTraceToClient.isEmpty());
    EXPECT_FALSE(chat->pendingClientIdForTrace(trace));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !journaledClientId(trace); }));

    // The watchdog went with the acknowledgement.
    clock.advance(MessageNotifier::kAckTimeoutMs + 1);
    EXPECT_EQ(only().localStatus, LocalStatus::sent);
}

TEST_F(MessageSendTest, AcksThatMatchNoSendChangeNothing)
{
    testsupport::runTask(chat->sendText("hello", "direct", kPeer));
    const QString trace = lastTrace();
    // The trace is the right one here, but an id starting with "rcl:" belongs to the answer to a
    // recall, so the text must stay in sending.
    testsupport::runTask(chat->onAck(ack(trace, "rcl:abc")));
    EXPECT_EQ(only().localStatus, LocalStatus::sending);
    testsupport::runTask(chat->onAck(ack("unknown-trace", "srv-9")));
    // A fitting server id is not enough: with the trace removed there is nothing to match the
    // acknowledgement by.
    Envelope noTrace = ack(trace, "srv-1");
    noTrace.traceId.reset();
    testsupport::runTask(chat->onAck(noTrace));
    EXPECT_EQ(only().localStatus, LocalStatus::sending);

    // An acknowledgement without a server id still confirms the send, so the status moves to sent
    // while the id stays empty.
    testsupport::runTask(chat->onAck(ack(trace, std::nullopt)));
    EXPECT_EQ(only().id, "");
    EXPECT_EQ(only().localStatus, LocalStatus::sent);
    // The previous acknowledgement already settled this trace, so a second one with an id comes
    // too late to fill it in.
    testsupport::runTask(chat->onAck(ack(trace, "srv-2")));
    EXPECT_EQ(only().id, "");
}

TEST_F(MessageSendTest, NoAckWithinTheWatchdogMarksTheBubbleFailed)
{
    testsupport::runTask(chat->sendText("hello", "direct", kPeer));
    const QString trace = lastTrace();
    // Checks both sides of the limit: one millisecond before kAckTimeoutMs the bubble is still
    // sending, and exactly at it the bubble has failed.
    clock.advance(MessageNotifier::kAckTimeoutMs - 1);
    EXPECT_EQ(only().localStatus, LocalStatus::sending);
    clock.advance(1);
    EXPECT_EQ(only().localStatus, LocalStatus::failed);
    EXPECT_EQ(chat->failedReasonFor(*only().clientMsgId), FailedSendReason::notDelivered);
    // The state forgets the trace, yet the tracked send is not dropped, so a failed bubble does
    // not mean that the message was withdrawn.
    EXPECT_TRUE(stateOf().pendingTraceToClient.isEmpty());
    EXPECT_TRUE(ws->droppedTraces.empty()) << trace.toStdString() << " stays for replay: the service may have it";
    EXPECT_TRUE(chat->canResendFailed(*only().clientMsgId));
}

TEST_F(MessageSendTest, AckAfterTheWatchdogStillTurnsTheBubbleSent)
{
    testsupport::runTask(chat->sendText("hello", "direct", kPeer));
    const QString trace = lastTrace();
    const QString clientId = *only().clientMsgId;
    ASSERT_TRUE(testsupport::spinUntil([&] { return journaledClientId(trace).has_value(); }));
    clock.advance(MessageNotifier::kAckTimeoutMs);
    ASSERT_EQ(only().localStatus, LocalStatus::failed);
    // Gives work queued by the watchdog a chance to run, so that a wrongly deleted journal row
    // would show in the checks below.
    testsupport::processEvents();
    // The hub still finds the send to store, and the journal still routes the ack here.
    EXPECT_EQ(chat->pendingClientIdForTrace(trace), clientId);
    EXPECT_EQ(journaledClientId(trace), clientId);

    testsupport::runTask(chat->onAck(ack(trace, "srv-1")));
    EXPECT_EQ(only().id, "srv-1");
    EXPECT_EQ(only().localStatus, LocalStatus::sent);
    // A late acknowledgement must also clear the failure reason and the option to resend, or the
    // user could send a delivered message twice.
    EXPECT_FALSE(chat->failedReasonFor(clientId));
    EXPECT_FALSE(chat->canResendFailed(clientId));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !journaledClientId(trace); }));
}

TEST_F(MessageSendTest, AckOfASendFromAnEarlierRunClearsItsJournalRow)
{
    // The row is written straight into the database, so this notifier has no bubble and no mapping
    // for the trace. The acknowledgement has to clear it by the trace alone and must not add an
    // item.
    PendingSendRepository journal(*database());
    testsupport::runTask(journal.insert(kChat, "old-client", "old-trace"));
    testsupport::runTask(chat->onAck(ack("old-trace", "srv-1")));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !journaledClientId("old-trace"); }));
    EXPECT_TRUE(stateOf().items.isEmpty());
}

TEST_F(MessageSendTest, ImageIsUploadedBeforeItsEnvelopeGoesOut)
{
    testsupport::runTask(chat->sendImage("PNGDATA", {}, "direct", 20, "/pics/cat.png", "image/png", kPeer, 10));
    const Message& bubble = only();
    const auto* media = bubble.fragments[0].as<MediaFragment>();
    ASSERT_TRUE(media);
    EXPECT_EQ(media->url, "/files/cat.png");
    // The local path stays on the bubble beside the uploaded url, but it must not appear in the
    // envelope, where it would mean nothing to another device.
    EXPECT_EQ(media->localPath, "/pics/cat.png");
    EXPECT_EQ(lastSend().payload["message"]["body"]["fragments"][0]["url"], "/files/cat.png");
    EXPECT_FALSE(lastSend().payload["message"]["body"]["fragments"][0].contains("local_path"));
    EXPECT_EQ(fake.requests("POST", "/media/upload").size(), 1u);
}

TEST_F(MessageSendTest, FailedUploadKeepsTheDraftAndResendUploadsAgain)
{
    // The replies are used in order: the first upload gets the 500 and the upload made by the
    // resend gets the url.
    fake.route("POST", "/media/upload").replies({FakeResponse::status(500), FakeResponse::ok({{"url", "/files/v.m4a"}, {"kind", "audio"}})});
    testsupport::runTask(chat->sendVoice("AUDIO", "direct", 3, "audio/mp4", kPeer));
    const QString clientId = *only().clientMsgId;
    EXPECT_EQ(only().localStatus, LocalStatus::failed);
    EXPECT_EQ(chat->failedReasonFor(clientId), FailedSendReason::uploadFailed);
    EXPECT_TRUE(chat->canResendFailed(clientId));
    EXPECT_TRUE(ws->framesOf("message.send").empty());

    testsupport::runTask(chat->resendFailedMessage("direct", clientId, kPeer));
    // The resend goes out under a new client id and takes the place of the failed bubble, which is
    // why there is still exactly one item.
    EXPECT_NE(only().clientMsgId, clientId);
    EXPECT_EQ(only().fragments[0].as<MediaFragment>()->url, "/files/v.m4a");
    EXPECT_EQ(fake.requests("POST", "/media/upload").size(), 2u);
    ASSERT_EQ(ws->framesOf("message.send").size(), 1u);
    EXPECT_FALSE(chat->failedReasonFor(clientId));
}

TEST_F(MessageSendTest, BatchKeepsWhatUploadedAndResendUploadsOnlyTheRest)
{
    int calls = 0;
    // Counts the uploads to show which ones are repeated. The first run uploads a.png (1) and
    // fails on b.pdf (2), so c.txt is not tried; the resend uploads b.pdf (3) and c.txt (4).
    fake.route("POST", "/media/upload").handle([&](const RecordedRequest& r) {
        ++calls;
        const QString name = r.part("file")->filename;
        if (name == "b.pdf" && calls == 2) return FakeResponse::status(500);
        return FakeResponse::ok({{"url", "/files/" + name.toStdString()}, {"name", name.toStdString()}});
    });
    std::vector<std::shared_ptr<const OutboundAttachmentItem>> items{
        std::make_shared<OutboundImageItem>("/p/a.png", "A", "image/png", 1, 1, 1),
        std::make_shared<OutboundFileItem>("b.pdf", home.file("b.pdf"), "application/pdf", 1),
        std::make_shared<OutboundFileItem>("c.txt", home.file("c.txt"), "text/plain", 1)};
    // The image item carries its bytes, but the two file items carry just a path, so their files
    // must exist before the batch is sent.
    for (const char* name : {"b.pdf", "c.txt"}) {
        QFile f(home.file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    testsupport::runTask(chat->sendAttachments({}, "group", items, kChat));
    const QString clientId = *only().clientMsgId;
    EXPECT_EQ(only().localStatus, LocalStatus::failed);
    EXPECT_EQ(only().fragments[0].as<MediaFragment>()->url, "/files/a.png"); // shown as uploaded
    EXPECT_TRUE(only().fragments[1].as<MediaFragment>()->url.isEmpty());
    EXPECT_EQ(calls, 2);

    testsupport::runTask(chat->resendFailedMessage("group", clientId, kChat));
    EXPECT_EQ(calls, 4); // b and c, not a again
    const auto fragments = lastSend().payload["message"]["body"]["fragments"];
    ASSERT_EQ(fragments.size(), 3u);
    // The url from the first run is reused in the resent envelope, and the fragments keep the
    // order in which the items were given.
    EXPECT_EQ(fragments[0]["url"], "/files/a.png");
    EXPECT_EQ(fragments[2]["url"], "/files/c.txt");
}

TEST_F(MessageSendTest, DisposalDuringAnUploadSendsAndJournalsNothing)
{
    FakeResponse slow = FakeResponse::ok({{"url", "/files/x.png"}});
    slow.delayMs = 1'000;
    fake.route("POST", "/media/upload").reply(slow);
    // The task is kept instead of being run to its end, so that the notifier can be disposed while
    // the upload is under way.
    auto sending = chat->sendImage("PNG", {}, "direct", 1, "/p/x.png", "image/png", kPeer, 1);
    // Disposal has to wait until the request has reached the service, otherwise the test would
    // cover a send that had not begun its upload.
    ASSERT_TRUE(testsupport::spinUntil([&] { return fake.requests("POST", "/media/upload").size() == 1; }));
    scope->invalidate(messageProvider(kChat));
    // Lets the delayed reply become due, so the send resumes with a successful upload and has to
    // notice by itself that its notifier is gone.
    clock.advance(1'000);
    testsupport::runTask(std::move(sending));
    EXPECT_TRUE(ws->frames.empty());
    EXPECT_TRUE(ws->tracked.empty());
    // Reads the old notifier directly, since reading through the scope would build a new one. Its
    // bubble stays in sending because nothing may write to the state after disposal.
    ASSERT_EQ(chat->state().items.size(), 1);
    EXPECT_EQ(chat->state().items[0].localStatus, LocalStatus::sending);
}

} // namespace
} // namespace messagestest
