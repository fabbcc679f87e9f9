// Frames and stored rows into messages, and the receive stamp of the metadata.
#include "app/core/db/message_mapper.h"

#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Chat, sender and time are fixed here, so whatever differs between two mapped messages comes from
// the payload. No ciphertext list is set, so the frame counts as plain until a test adds one.
Envelope frame(Json payload)
{
    Envelope e;
    e.event = "message.send";
    e.emittedAt = 1234;
    e.chatId = QString("c1");
    e.sender = Sender{QString("u1"), QString("user"), QString("Ann")};
    e.payload = std::move(payload);
    return e;
}

// The fields are filled by position, with the mentions, reply and metadata columns null. Fields
// added to or reordered in MessageRow must be followed here, as neighbours of the same type would
// swap without a compile error.
MessageRow row()
{
    return MessageRow{"m1", "c1", "u1", QString("Ann"), 99, "thinking", R"([{"kind":"text","text":"hi"}])",
                      std::nullopt, std::nullopt, QString("cm1"), std::nullopt, false};
}

// The coroutine reads the flag from the lambda's capture, not from a copy in its own frame. The
// returned function must therefore stay alive until the task it made has finished.
std::function<Task<bool>()> switchedTo(bool on)
{
    return [on]() -> Task<bool> { co_return on; };
}

// Maps the envelope and stamps the result in one expression. The temporary switch function lives
// until that expression ends, which is after runTask has driven the task to its end.
Message stamp(const Envelope& e, bool direct, bool encryptionOn = true)
{
    return runTask(MessageMapper::stampE2eeMetadata(e, MessageMapper::fromWire(e), direct, switchedTo(encryptionOn)));
}

} // namespace

TEST(MessageMapperWireTest, AnEmptyPayloadGivesAPlainMessageFromTheEnvelope)
{
    Message m = MessageMapper::fromWire(frame(Json::object()));
    EXPECT_EQ(m.id, "");
    EXPECT_TRUE(m.fragments.empty());
    EXPECT_TRUE(m.mentions.empty());
    EXPECT_FALSE(m.replyTo);
    EXPECT_EQ(m.mode, MessageMode::normal);
    EXPECT_EQ(m.streaming, StreamingState::defaults());
    EXPECT_EQ(m.localStatus, LocalStatus::sent);
    // From here on the values come from the envelope itself, which is why they are filled although
    // the payload is empty.
    EXPECT_EQ(m.chatId, "c1");
    EXPECT_EQ(m.senderId, "u1");
    EXPECT_EQ(m.senderDisplayName, QString("Ann"));
    EXPECT_EQ(m.emittedAt, 1234);
    EXPECT_FALSE(m.metadata);
    EXPECT_FALSE(m.clientMsgId);
}

TEST(MessageMapperWireTest, ReadsBodyMentionsReplyModeAndStreaming)
{
    // The mentions list mixes four forms. A bare string is taken as a user id and an object counts
    // only when its kind is mention, so the text object and the number 5 drop out and two of four
    // remain.
    Json payload = Json::parse(R"({
      "message_id": "m9", "message_mode": "thinking",
      "message": {
        "body": {"fragments": [{"kind": "text", "text": "hello"}]},
        "context": {"mentions": ["u1", {"kind": "mention", "user_id": "u2"}, {"kind": "text", "text": "x"}, 5],
                    "reply": {"reply_to_msg_id": "m0"}},
        "streaming": {"status": "streaming", "sequence": 3}
      }})");
    Message m = MessageMapper::fromWire(frame(payload));
    EXPECT_EQ(m.id, "m9");
    EXPECT_EQ(m.mode, MessageMode::thinking);
    ASSERT_EQ(m.fragments.size(), 1u);
    EXPECT_EQ(m.fragments[0].as<TextFragment>()->text, "hello");
    ASSERT_EQ(m.mentions.size(), 2u);
    EXPECT_EQ(m.mentions[0], (MentionFragment{QString("u1"), std::nullopt}));
    EXPECT_EQ(m.mentions[1].userId, QString("u2"));
    EXPECT_EQ(m.replyTo->replyToMsgId, "m0");
    EXPECT_EQ(m.streaming.sequence, 3);
    // The local status follows the wire's streaming status: "streaming" keeps the message open,
    // while "done" below gives the same result as a payload with no streaming part.
    EXPECT_EQ(m.localStatus, LocalStatus::streaming);

    payload["message"]["streaming"]["status"] = "done";
    EXPECT_EQ(MessageMapper::fromWire(frame(payload)).localStatus, LocalStatus::sent);
}

TEST(MessageMapperWireTest, ToleratesSomeWrongTypesAndRaisesOnOthers)
{
    // A message id of the wrong type reads as a missing one, and mentions that are no list read as
    // none. Neither costs the rest of the message.
    EXPECT_EQ(MessageMapper::fromWire(frame(Json{{"message_id", 5}})).id, "");
    EXPECT_TRUE(MessageMapper::fromWire(frame(Json::parse(R"({"message":{"context":{"mentions":"u1"}}})"))).mentions.empty());
    // Here a wrong type means the frame cannot be mapped at all. The kind of exception is left
    // open, so callers should not depend on a particular one from fromWire.
    for (const char* bad : {R"({"message_mode": 1})", R"({"message": []})", R"({"message":{"body":{"fragments":{}}}})",
                            R"({"message":{"body":{"fragments":[1]}}})", R"({"message":{"streaming":"on"}})",
                            R"({"message":{"context":{"reply":{"reply_to_msg_id":1}}}})"}) {
        EXPECT_ANY_THROW(MessageMapper::fromWire(frame(Json::parse(bad)))) << bad;
    }
}

TEST(MessageMapperWireTest, ChatIdFallsBackToTheToReference)
{
    Envelope e = frame(Json::object());
    // With the envelope's own chat id gone, the id inside the "to" reference is used. Once that is
    // removed too, the result is an empty string and not an error, and a missing sender behaves
    // alike.
    e.chatId.reset();
    e.to = ChatRef{"c2", "direct"};
    EXPECT_EQ(MessageMapper::fromWire(e).chatId, "c2");
    e.to.reset();
    e.sender.reset();
    Message m = MessageMapper::fromWire(e);
    EXPECT_EQ(m.chatId, "");
    EXPECT_EQ(m.senderId, "");
    EXPECT_FALSE(m.senderDisplayName);
}

TEST(MessageMapperRowTest, ReadsAStoredRowAsAFinalMessage)
{
    Message m = MessageMapper::fromRow(row());
    EXPECT_EQ(m.id, "m1");
    EXPECT_EQ(m.clientMsgId, QString("cm1"));
    EXPECT_EQ(m.mode, MessageMode::thinking);
    EXPECT_EQ(m.emittedAt, 99);
    EXPECT_TRUE(m.mentions.empty());
    EXPECT_FALSE(m.replyTo);
    EXPECT_FALSE(m.metadata);
    EXPECT_FALSE(m.uplinkMessageId);
    EXPECT_EQ(m.streaming, StreamingState::defaults());
    EXPECT_EQ(m.localStatus, LocalStatus::sent);

    MessageRow r = row();
    // The stored list is filtered by kind just as the wire list is, so the text entry disappears
    // and one mention is left.
    r.mentionsJson = R"([{"kind":"mention","user_id":"u2"},{"kind":"text","text":"x"}])";
    r.replyJson = R"({"reply_to_msg_id":"m0","reply_preview":{"nick_name":"Bo","fragments":[]}})";
    // An unknown mode name falls back to normal. On the wire a mode that is not a string raises
    // instead, so the two cases must not be merged.
    r.mode = "other";
    m = MessageMapper::fromRow(r);
    ASSERT_EQ(m.mentions.size(), 1u);
    EXPECT_EQ(m.replyTo->nickName, QString("Bo"));
    EXPECT_EQ(m.mode, MessageMode::normal);
}

TEST(MessageMapperRowTest, ArchivedMediaPathsReplaceTheUrlOfMediaOnly)
{
    MessageRow r = row();
    r.bodyJson = R"([{"kind":"text","text":"see"},{"kind":"image","url":"https://x/i.png","width":4},{"kind":"file","url":"https://x/f"}])";
    // The keys are fragment positions written as strings. "0" points at the text fragment and is
    // ignored, "1" gives the image its local path, and "2" carries an empty path.
    r.metadataJson = R"({"archived_media":{"0":"/tmp/zero","1":"/archive/i.png","2":""}})";
    Message m = MessageMapper::fromRow(r);
    EXPECT_EQ(m.fragments[0].as<TextFragment>()->text, "see");
    const MediaFragment* image = m.fragments[1].as<MediaFragment>();
    // The remote address is cleared when a local path takes its place, so a reader finds one
    // source and not two. The other fields, such as the width, stay as stored.
    EXPECT_EQ(image->url, "");
    EXPECT_EQ(image->localPath, QString("/archive/i.png"));
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(m.fragments[2].as<MediaFragment>()->url, "https://x/f"); // an empty path changes nothing
}

// Text that is no JSON document is the one format error, whatever the parser disliked; a
// document of the wrong shape is a type error.
TEST(MessageMapperRowTest, BadColumnsRaiseTheDocumentedErrors)
{
    // The brackets balance, so the text breaks no grammar rule. It is refused for its depth of
    // 8100, and that refusal must surface as a format error like any other parser complaint.
    const std::string deep = std::string(8100, '[') + std::string(8100, ']');
    struct Case {
        std::function<void(MessageRow&)> change;
        bool formatError;
    };
    // 1e400 is valid JSON grammar but exceeds the largest double, about 1.8e308, so it belongs to
    // the format errors. The last three rows parse well and fail on shape: an object for a list, a
    // list for an object, and a reply without its message id.
    const std::vector<Case> cases = {
        {[](MessageRow& r) { r.bodyJson = "not json"; }, true},
        {[](MessageRow& r) { r.bodyJson = "[1e400]"; }, true},
        {[&](MessageRow& r) { r.bodyJson = QString::fromStdString(deep); }, true},
        {[](MessageRow& r) { r.metadataJson = R"({"n":-1e400})"; }, true},
        {[&](MessageRow& r) { r.metadataJson = QString::fromStdString(R"({"a":)" + deep + "}"); }, true},
        {[](MessageRow& r) { r.mentionsJson = "[1e999]"; }, true},
        {[](MessageRow& r) { r.bodyJson = R"({"kind":"text"})"; }, false},
        {[](MessageRow& r) { r.metadataJson = "[1]"; }, false},
        {[](MessageRow& r) { r.replyJson = "{}"; }, false},
    };
    for (const Case& c : cases) {
        MessageRow r = row();
        c.change(r);
        // The trace is cut to 200 characters because the deeply nested rows hold more than 16,000,
        // which would bury the failure message.
        SCOPED_TRACE(toString(r).left(200).toStdString());
        if (c.formatError)
            EXPECT_THROW(MessageMapper::fromRow(r), json::JsonParseError);
        else
            EXPECT_THROW(MessageMapper::fromRow(r), json::JsonTypeError);
    }
}

TEST(MessageMapperStampTest, TheFirstApplicableRuleSetsTheMetadata)
{
    struct Case {
        const char* name;
        Json payload;
        // True gives the envelope a ciphertext list, though an empty one. The list being present
        // is what marks a frame as encrypted, not what it contains.
        bool hasCiphertext;
        bool direct;
        bool encryptionOn;
        std::optional<Json> metadata;
    };
    const Json system = Json::parse(R"({"kind":"member_joined","member_name":"Cy"})");
    // The system message row shows the order for plain frames: a system kind wins over the
    // degraded mark. With ciphertext the same payload yields only the encrypted mark, so a system
    // line inside a decrypted message is not shown as one. The undelivered row also shows that
    // extra keys such as x are dropped.
    const std::vector<Case> cases{
        {"system message", Json{{"metadata", system}, {"_metadata", {{"e2ee_encrypted", true}}}}, false, true, true, system},
        {"undelivered", Json{{"_metadata", {{"kind", "encrypted_undelivered"}, {"x", 1}}}}, true, true, true,
         Json{{"kind", "encrypted_undelivered"}}},
        {"unsupported", Json{{"_metadata", {{"kind", "encrypted_unsupported"}}}}, true, true, true,
         Json{{"kind", "encrypted_unsupported"}}},
        {"decrypted", Json{{"_metadata", {{"e2ee_encrypted", true}}}}, true, true, true, Json{{"e2ee_encrypted", true}}},
        {"system line inside a decrypted payload", Json{{"metadata", system}, {"_metadata", {{"e2ee_encrypted", true}}}},
         true, true, true, Json{{"e2ee_encrypted", true}}},
        {"plain frame claiming the encrypted mark", Json{{"_metadata", {{"e2ee_encrypted", true}}}}, false, true, true,
         Json{{"degraded_plaintext", true}}},
        {"plain direct, switch on", Json::object(), false, true, true, Json{{"degraded_plaintext", true}}},
        {"plain direct, switch off", Json::object(), false, true, false, std::nullopt},
        {"plain group", Json::object(), false, false, true, std::nullopt},
        {"direct with an empty ciphertext list", Json::object(), true, true, true, std::nullopt},
        {"kind that is a number", Json{{"metadata", {{"kind", 3}}}}, true, true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        Envelope e = frame(c.payload);
        if (c.hasCiphertext) e.ciphertextFragments = std::vector<CiphertextFragmentWire>{};
        EXPECT_EQ(stamp(e, c.direct, c.encryptionOn).metadata, c.metadata) << c.name;
        // Without waiting: the same stamp, unless the switch must be read (a plain direct message).
        Message now = MessageMapper::fromWire(e);
        // A false return means the metadata cannot be settled without reading the switch, so the
        // caller has to take the awaiting route. On true the message is already stamped and must
        // match what that route gives.
        if (MessageMapper::stampE2eeMetadataNow(e, now, c.direct, true)) {
            EXPECT_EQ(now.metadata, c.metadata) << c.name;
        } else {
            // The check runs one way only: a refusal must come from a plain direct message. The
            // system message row is also plain and direct, yet it may be settled at once because
            // its rule comes before the switch.
            EXPECT_TRUE(c.direct && !c.hasCiphertext) << c.name;
        }
        Message noSwitch = MessageMapper::fromWire(e);
        // With the last argument false there is no switch to wait for, so each case has to be
        // settled at once, with the same result as a switch that is off.
        EXPECT_TRUE(MessageMapper::stampE2eeMetadataNow(e, noSwitch, c.direct, false)) << c.name;
        EXPECT_EQ(noSwitch.metadata, stamp(e, c.direct, false).metadata) << c.name;
    }
}

TEST(MessageMapperStampTest, WireMetadataKeepsOnlyTheKeysTheClientReads)
{
    // Only kind, actor_name and new_title survive. archived_media has to go because fromRow turns
    // its entries into local file paths, and such paths may come only from this device, not from a
    // frame.
    Json wire = Json::parse(R"({"kind":"group_renamed","new_title":"T","actor_name":"A",
        "archived_media":{"0":"/home/victim/.ssh/id_rsa"},"e2ee_encrypted":true,"from_history_sync":true,"extra":1})");
    Message m = stamp(frame(Json{{"metadata", wire}}), false);
    EXPECT_EQ(m.metadata, Json::parse(R"({"kind":"group_renamed","actor_name":"A","new_title":"T"})"));
    // The encrypted mark was sent under "metadata" on a frame without ciphertext, so it must not
    // make the message count as encrypted.
    EXPECT_FALSE(m.isE2eeEncrypted());
}
