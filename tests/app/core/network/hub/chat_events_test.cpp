// The chat events over the fake service: which conversation each reaches, what the conversation
// list and the database see, where acknowledgements and errors are routed, own echoes in both
// acknowledgement schemes, the notification rules, and conversations that are gone.
#include "tests/app/core/network/hub/hub_fixture.h"

#include "app/core/db/caches/pending_send_store.h"
#include "app/core/network/hub/agent_ask_sink.h"
#include "app/core/network/hub/recall_trace_registry.h"
#include "app/features/chat/data/chat_message_repository.h"

using namespace hubtest;
using testsupport::spinUntil;
namespace frames = testsupport::frames;

namespace {

class ChatEventsTest : public HubFixture {
protected:
    // The fields go on the envelope, beside the payload. Passing any replaces the default as a
    // whole, so a caller that leaves out chat_id gets a frame without one; the error test relies
    // on that.
    static Json chatFrame(const std::string& event, Json payload, Json fields = {{"chat_id", "c1"}})
    {
        // The default sender is someone other than the signed-in user and has no type, which the
        // question marker test uses as its untyped case.
        if (!fields.contains("sender")) fields["sender"] = {{"id", "peer"}};
        return frames::withFields(frames::envelope(event, std::move(payload)), fields);
    }
    static Json messagePayload(const std::string& id, const std::string& text)
    {
        return Json{{"message_id", id},
                    {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text}}})}}}}}};
    }
    std::optional<Message> storedMessage(const QString& chatId, const QString& id)
    {
        // The lookup goes through one conversation's page, so a row stored under the wrong chat id
        // is not found.
        for (const Message& m : testsupport::runTask(ChatMessageRepository(*database()).loadPage(chatId)))
            if (m.id == id) return m;
        return std::nullopt;
    }
    // Connected, with the replay window after connecting already closed.
    void connectLive(std::vector<ProviderOverride> extra = {})
    {
        start(std::move(extra));
        connectHub();
        // A message arriving inside the window is treated as a replay: it raises no alert and its
        // list entry ends in ":replay". Moving the clock past the window makes the frames that
        // follow count as live.
        clock.advance(WsNotifier::replayWindowMs);
        ASSERT_FALSE(hub->inReplayWindow());
    }
    // Every handler of the frames that arrived so far has ended.
    bool settled() const { return hub->handlersRunning() == 0; }

    // Typing updates reach neither the sinks nor the chat list, so the first test overrides their
    // provider to collect them here.
    std::vector<Envelope> typed;
};

TEST_F(ChatEventsTest, EachEventReachesItsConversationTheListAndTheDatabase)
{
    connectLive({typingApplyProvider.overrideWithValue(TypingApply([this](const Envelope& e) { typed.push_back(e); }))});
    // An acknowledged own send: its conversation is the recall's, its client id names the tracked message.
    scope->read(recallTraceRegistryProvider)->registerTrace("c7", {}, "t-ack");
    // The trace leads to cm-9, and cm-9 to the message tracked below. That is how an
    // acknowledgement carrying only a server id and a trace can store the full message as srv-9 in
    // c7.
    sinks.clientIdsByTrace["t-ack"] = "cm-9";
    Message outgoing = Message::draft({.chatId = "c7", .clientMsgId = "cm-9", .emittedAt = 5,
                                       .fragments = {TextFragment{"mine"}}, .senderId = kUser});
    hub->trackOutbound(outgoing);
    // A streamed reply the conversation has merged.
    Message merged;
    merged.id = "m-s";
    merged.chatId = "c1";
    merged.senderId = "bot";
    merged.fragments = {TextFragment{"streamed"}};
    // The message starts out as streaming on purpose: the check after message.done expects it
    // stored as sent with default streaming state, so storing it unchanged would fail.
    merged.localStatus = LocalStatus::streaming;
    merged.streaming = StreamingState{StreamingStatus::streaming, 4, "append"};
    // The message.done frame carries only the id, so the stored row and the "streamed" preview in
    // the list can come only from this merged copy.
    sinks.sealed["m-s"] = merged;

    struct Case {
        std::string event;
        Json payload;
        std::vector<std::string> routed;
        std::vector<std::string> list;
        QString stored; // chat/id pair checked in the database when set
        QString storedChat;
    };
    const std::vector<Case> cases = {
        {"message.send", messagePayload("m-send", "hello"), {"c1 receive:m-send"}, {"incoming:c1:hello"}, "m-send", "c1"},
        {"message.ack", {{"message_id", "srv-9"}}, {"c7 ack:srv-9"}, {}, "srv-9", "c7"},
        {"message.error", {{"message_id", "m-err"}, {"code", "rate_limited"}}, {"c1 error:m-err"}, {}, {}, {}},
        {"message.delivered", {{"message_id", "m-d"}}, {"c1 delivered:m-d"}, {}, {}, {}},
        {"message.reply", messagePayload("m-reply", "answer"), {"c1 reply:m-reply"}, {"incoming:c1:answer"}, "m-reply", "c1"},
        {"message.created", {{"message_id", "m-s"}}, {"c1 streamStart:m-s"}, {}, {}, {}},
        {"message.add", {{"message_id", "m-s"}}, {"c1 streamDelta:m-s"}, {}, {}, {}},
        {"message.done", {{"message_id", "m-s"}}, {"c1 streamDone:m-s"}, {"incoming:c1:streamed"}, "m-s", "c1"},
        {"message.failed", {{"message_id", "m-f"}}, {"c1 streamFailed:m-f"}, {}, {}, {}},
        {"typing.update", {{"typing", true}}, {}, {}, {}, {}},
        {"message.reaction", {{"message_id", "m-r"}, {"emoji", "👍"}}, {"c1 reaction:m-r"}, {}, {}, {}},
        {"history.truncated", {{"oldest_seq", 3}}, {}, {}, {}, {}},
        {"message.read", {{"last_read_emitted_at", 77}}, {}, {"remoteRead:c1:77"}, {}, {}},
    };
    // Guards the table itself: a row removed by mistake fails here instead of quietly leaving an
    // event untested.
    ASSERT_EQ(cases.size(), 13u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        sinks.routed.clear();
        chatList->calls.clear();
        // The acknowledgement names a conversation that appears nowhere in the expectations. Its
        // arrival in c7 shows that the trace decides and the frame's own chat id does not.
        Json fields{{"chat_id", c.event == "message.ack" ? "c-elsewhere" : "c1"}};
        if (c.event == "message.ack") fields["trace_id"] = "t-ack";
        conn->send(chatFrame(c.event, c.payload, fields));
        // The sizes are compared with "at least" so that a surplus call ends the wait and then
        // fails the exact comparison below with its contents shown. typing.update and
        // history.truncated expect no calls, so they wait for their own effect.
        ASSERT_TRUE(spinUntil([&] {
            return sinks.routed.size() >= c.routed.size() && chatList->calls.size() >= c.list.size() &&
                   (c.event != "typing.update" || !typed.empty()) &&
                   (c.event != "history.truncated" || logged("history.truncated oldest_seq=3")) && settled();
        }));
        EXPECT_EQ(sinks.routed, c.routed);
        EXPECT_EQ(chatList->calls, c.list);
        if (!c.stored.isEmpty()) {
            const auto row = storedMessage(c.storedChat, c.stored);
            ASSERT_TRUE(row.has_value());
            EXPECT_EQ(row->localStatus, LocalStatus::sent);
            EXPECT_EQ(row->streaming, StreamingState::defaults());
        }
    }
    ASSERT_EQ(typed.size(), 1u);
    EXPECT_EQ(typed[0].chatId, QString("c1"));
    EXPECT_FALSE(hub->tracksOutbound("cm-9")) << "stored under its server id, no longer tracked";
    EXPECT_EQ(storedMessage("c7", "srv-9")->clientMsgId, QString("cm-9"));
}

TEST_F(ChatEventsTest, AcknowledgementsFindTheirConversationByRecallThenJournalThenTheOpenChat)
{
    connectLive();
    auto journal = scope->read(pendingSendStoreProvider);
    ASSERT_TRUE(journal);
    // t-both is known to the recall registry and to the journal under different conversations, so
    // the first case shows which is asked first; t-journal is known to the journal alone.
    scope->read(recallTraceRegistryProvider)->registerTrace("c-recall", {}, "t-both");
    testsupport::runTask(journal->insert("c-journal", "cm-1", "t-both"));
    testsupport::runTask(journal->insert("c-journal", "cm-2", "t-journal"));

    struct Case {
        const char* trace; // "" for none
        std::optional<QString> open;
        std::vector<std::string> routed;
    };
    const std::vector<Case> cases = {
        {"t-both", QString("c-open"), {"c-recall ack:x"}},
        {"t-journal", QString("c-open"), {"c-journal ack:x"}},
        {"t-unknown", QString("c-open"), {"c-open ack:x"}},
        {"", QString("c-open"), {"c-open ack:x"}},
        {"t-unknown", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        sinks.routed.clear();
        // With no conversation open and an unknown trace there is nowhere left to go, and the last
        // case expects the acknowledgement to reach no conversation, not even the frame's c-frame.
        scope->read(activeChat.notifier)->setState(c.open);
        Json fields{{"chat_id", "c-frame"}};
        if (*c.trace) {
            fields["trace_id"] = c.trace;
            // In flight until its acknowledgement: the handler's first step forgets it.
            hub->sendUplink(Envelope::fromJson(frames::withFields(frames::envelope("message.send"), {{"trace_id", c.trace}})));
            ASSERT_TRUE(hub->inflight().contains(c.trace));
        }
        conn->send(chatFrame("message.ack", {{"message_id", "x"}}, fields));
        // The last case routes nothing, so its size condition holds from the start. The trace
        // leaving the in-flight set shows that the handler has begun, and the second wait shows
        // that it has ended.
        ASSERT_TRUE(spinUntil([&] { return (!*c.trace || !hub->inflight().contains(c.trace)) && sinks.routed.size() >= c.routed.size(); }));
        ASSERT_TRUE(spinUntil([&] { return settled(); }));
        EXPECT_EQ(sinks.routed, c.routed);
    }
}

TEST_F(ChatEventsTest, ErrorsGoToTheirChatOrTheirTraceAndChatNotFoundDeletesTheConversation)
{
    connectLive();
    scope->read(activeChat.notifier)->setState(QString("c-open"));
    testsupport::runTask(scope->read(pendingSendStoreProvider)->insert("c-journal", "cm-1", "t-journal"));
    struct Case {
        const char* name;
        Json fields;
        std::vector<std::string> routed;
        std::vector<std::string> list;
    };
    // A chat id on the frame wins over the trace. An empty one falls back to the trace's
    // conversation, but without a trace it reaches nobody, whereas a frame with no chat id at all
    // goes to the open conversation.
    const std::vector<Case> cases = {
        {"own chat id", {{"chat_id", "c1"}, {"trace_id", "t-journal"}}, {"c1 error:m"}, {"deleted:c1"}},
        {"empty chat id, journal trace", {{"chat_id", ""}, {"trace_id", "t-journal"}}, {"c-journal error:m"}, {"deleted:c-journal"}},
        {"no chat id, no trace", Json::object(), {"c-open error:m"}, {"deleted:c-open"}},
        {"empty chat id, no trace", {{"chat_id", ""}}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sinks.routed.clear();
        chatList->calls.clear();
        // The wait below looks for a log line, and one left over from the previous case would end
        // it too early.
        lines.clear();
        conn->send(chatFrame("message.error", {{"message_id", "m"}, {"code", "chat_not_found"}, {"reason", "gone"}}, c.fields));
        ASSERT_TRUE(spinUntil([&] { return logged("route message.error trace=") && settled(); }));
        EXPECT_EQ(sinks.routed, c.routed);
        EXPECT_EQ(chatList->calls, c.list);
    }
}

TEST_F(ChatEventsTest, OwnEchoesAreStoredByTheirSchemeAndNeverAlert)
{
    struct Case {
        const char* id;
        bool dseq;
        const char* origin;
        bool stored;
        int64_t number; // seq numbers continue from the stored high water; dseq restarts per connection
    };
    const std::vector<Case> cases = {
        {"seq-this-device", false, "dev-1", false, 1}, // its send path stores it when acknowledged
        {"seq-other-device", false, "phone", true, 2},
        {"dseq-this-device", true, "dev-1", true, 1},
    };
    // One start serves all cases, so the stored seq position lasts from one connection to the
    // next: the second case continues with 2, while the dseq case begins again at 1.
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The handshake of each connection chooses the scheme.
        hub->disconnect();
        // The handshake answer must be in place before connectHub(), because the scheme is fixed
        // while connecting. An empty answer gives the seq scheme.
        fake.handshake().helloOkPayload = c.dseq ? Json{{"ack_mode", "dseq"}, {"ack_epoch", "e1"}} : Json::object();
        connectHub();
        ASSERT_EQ(hub->dseqScheme(), c.dseq);
        chatList->calls.clear();
        Json echo = messageFrame(c.id, {{c.dseq ? "dseq" : "seq", c.number}}, kUser.toStdString());
        echo["origin_device_id"] = c.origin;
        conn->send(echo);
        // The number is acknowledged in every case, including the first, where the echo itself
        // writes no row.
        ASSERT_TRUE(spinUntil([&] { return acks() == std::vector<int64_t>{c.number} && settled(); }));
        EXPECT_EQ(stored(c.id), c.stored);
        // The clock is not moved after connecting, so each echo falls inside the replay window.
        // The list hears of it whether or not the echo was stored.
        EXPECT_EQ(chatList->calls, std::vector<std::string>{"incoming:c1:hi " + std::string(c.id) + ":replay"});
    }
    EXPECT_TRUE(alerts->calls.empty());
}

TEST_F(ChatEventsTest, NotificationsOnlyForNewUnmutedMessagesOutsideTheReplay)
{
    connectLive();
    scope->read(activeChat.notifier)->setState(QString("c-open"));
    // A draft has only a client id; copyWith gives it the server id that the "known" frame
    // repeats, which makes that frame a message already stored.
    testsupport::runTask(ChatMessageRepository(*database()).upsertFinalized(
        Message::draft({.chatId = "c1", .clientMsgId = "x", .emittedAt = 1, .senderId = "peer"}).copyWith({.id = "known"})));
    chatList->muted.insert("c-muted");
    struct Case {
        const char* id;
        const char* chat;
        bool replay;
        std::vector<std::string> alerts;
    };
    const std::vector<Case> cases = {
        {"new", "c1", false, {"sound", "notify:c1:hi new"}},
        {"open", "c-open", false, {"notify:c-open:hi open"}}, // no sound for the conversation on screen
        {"known", "c1", false, {}},
        {"muted", "c-muted", false, {}},
        {"replayed", "c1", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        alerts->calls.clear();
        chatList->calls.clear();
        // Reconnecting opens a new replay window. This case stands last because any case after it
        // would fall into the same window.
        if (c.replay) dropAndReconnect();
        // The frame carries no seq or dseq, so there is no acknowledgement to wait for; the wait
        // watches for the list's "incoming:" call instead.
        conn->send(messageFrame(c.id, Json::object(), "peer", c.chat));
        ASSERT_TRUE(spinUntil([&] {
            return !chatList->calls.empty() && chatList->calls.back().rfind("incoming:", 0) == 0 && settled();
        }));
        EXPECT_EQ(alerts->calls, c.alerts);
        // Muting, replay and the open conversation affect only the alerts; the message is stored
        // in each case.
        EXPECT_TRUE(stored(c.id));
        const std::string flag = c.replay ? ":replay" : "";
        EXPECT_EQ(chatList->calls.back(), "incoming:" + std::string(c.chat) + ":hi " + c.id + flag);
    }
}

TEST_F(ChatEventsTest, AMergedReplyNeverOverwritesAStoredMessage)
{
    connectLive();
    testsupport::runTask(ChatMessageRepository(*database()).upsertFinalized(
        Message::draft({.chatId = "c1", .clientMsgId = "x", .emittedAt = 1, .fragments = {TextFragment{"final"}},
                        .senderId = "bot"})
            .copyWith({.id = "m-merged"})));
    Json payload = messagePayload("m-merged", "provisional");
    // This flag marks the text as put together from the stream, so it must give way to the "final"
    // row stored above.
    payload["stream_merged"] = true;
    // The seq gives the test something to wait for: the frame is acknowledged although it changes
    // no row.
    conn->send(chatFrame("message.reply", payload, {{"chat_id", "c1"}, {"seq", 1}}));
    ASSERT_TRUE(spinUntil([&] { return acks() == std::vector<int64_t>{1} && settled(); }));
    EXPECT_EQ(sinks.routed, std::vector<std::string>{"c1 reply:m-merged"});
    EXPECT_TRUE(chatList->calls.empty());
    const auto row = storedMessage("c1", "m-merged");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->fragments[0].as<TextFragment>()->text, "final");
}

TEST_F(ChatEventsTest, QuestionMarkersCountOnlyFromAgentSenders)
{
    // Only the ids passed to noteAsk are kept, as the test compares nothing else.
    struct Inbox final : AgentAskSink {
        std::vector<std::string> noted;
        void noteAsk(const QString& askId, const QString&, int64_t) override { noted.push_back(askId.toStdString()); }
        void resolveAsk(const QString&) override {}
    };
    auto inbox = std::make_shared<Inbox>();
    connectLive({agentAskSinkProvider.overrideWithValue(inbox)});
    const auto ask = [](const std::string& id) { return "Pick one\n[halvorn:ask]: # (v1 id=" + id + " kind=choice)"; };
    conn->send(chatFrame("message.send", messagePayload("m1", ask("from-member")),
                         {{"chat_id", "c1"}, {"seq", 1}, {"sender", {{"id", "peer"}, {"type", "user"}}}}));
    conn->send(chatFrame("message.send", messagePayload("m2", ask("untyped")), {{"chat_id", "c1"}, {"seq", 2}}));
    conn->send(chatFrame("message.send", messagePayload("m3", ask("from-agent")),
                         {{"chat_id", "c1"}, {"seq", 3}, {"sender", {{"id", "bot"}, {"type", "agent"}}}}));
    // Only a contiguous run is acknowledged, so reaching 3 means that frames 1 and 2 were finished
    // too and their markers had their chance to be noted.
    ASSERT_TRUE(spinUntil([&] { return !acks().empty() && acks().back() == 3 && settled(); }));
    EXPECT_EQ(inbox->noted, std::vector<std::string>{"from-agent"});
}

TEST_F(ChatEventsTest, EveryEventOfADeletedConversationIsOnlyRecorded)
{
    // The conversation is marked deleted before connecting, so no frame can arrive ahead of the
    // mark.
    chatList->deleted.insert("c9");
    connectLive();
    // "history.truncated" has a handler of its own and is never recorded.
    const std::vector<std::string> events = {
        "message.send", "message.ack",    "message.error",  "message.delivered", "message.reply",    "message.created",
        "message.add",  "message.done",   "message.failed", "typing.update",     "message.reaction", "message.read"};
    int64_t seq = 0;
    for (const std::string& event : events) {
        ++seq;
        // Each event carries a complete message, so message.send and message.reply would have
        // something to store if the deletion were not respected.
        conn->send(chatFrame(event, messagePayload("m" + std::to_string(seq), "x"),
                             {{"chat_id", "c9"}, {"trace_id", "t"}, {"seq", seq}}));
    }
    // The events are numbered 1 to 12 without gaps; an acknowledged 12 therefore proves that each
    // of them was recorded, even though none was delivered.
    ASSERT_TRUE(spinUntil([&] { return !acks().empty() && acks().back() == seq && settled(); }));
    EXPECT_TRUE(sinks.routed.empty());
    EXPECT_TRUE(chatList->calls.empty());
    EXPECT_FALSE(stored("m1"));
}

} // namespace
