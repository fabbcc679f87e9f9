/*
 * Pins how a chat message is built, copied and turned into JSON. Most cases start from one draft
 * with fixed inputs, derive variants through copyWith, and compare either fields or the dumped
 * text. Since dumps are compared as strings, key order and the choice between an absent key and a
 * null are part of the contract. The later cases cover the value types a message is made of:
 * status ranking, enum text forms, streaming state and reply references, with their defaults and
 * the inputs that must throw.
 */
#include "app/core/models/message.h"

#include "platform/ids/ids.h"

#include <gtest/gtest.h>

namespace {

// The uplink id is generated on each call, so tests read it back from the message instead of
// hard-coding it. Designated initializers must follow the declaration order of the draft's
// parameters.
Message sampleDraft(std::optional<ReplyRef> reply = std::nullopt)
{
    return Message::draft({.chatId = "cnv_1",
                           .clientMsgId = "c-1",
                           .emittedAt = 1714557600123,
                           .fragments = {TextFragment{"hi @Ana"}},
                           .senderId = "usr_me",
                           .mentions = {MentionFragment{"usr_A", "Ana"}},
                           .replyTo = std::move(reply)});
}

TEST(MessageDraft, IsAnOptimisticBubble)
{
    Message m = sampleDraft();
    EXPECT_TRUE(m.id.isEmpty());
    EXPECT_EQ(m.clientMsgId, QString("c-1"));
    EXPECT_EQ(m.localStatus, LocalStatus::sending);
    EXPECT_EQ(m.mode, MessageMode::normal);
    EXPECT_EQ(m.streaming, StreamingState::defaults());
    // Spells out the default, because comparing with defaults() alone would still pass if that
    // function changed.
    EXPECT_EQ(m.streaming, (StreamingState{StreamingStatus::static_, 0, "sealed"}));
    EXPECT_FALSE(m.metadata.has_value());
    EXPECT_FALSE(m.senderDisplayName.has_value());
    ASSERT_TRUE(m.uplinkMessageId.has_value());
    // 30 characters are the 4 of "msg-" plus 26 from the alphabet checked below.
    EXPECT_EQ(m.uplinkMessageId->size(), 30);
    EXPECT_TRUE(m.uplinkMessageId->startsWith("msg-"));
    for (QChar c : m.uplinkMessageId->mid(4)) EXPECT_TRUE(QByteArray(kCrockfordAlphabet).contains(char(c.unicode()))) << int(c.unicode());
    // Two drafts with identical inputs must still get different ids, so the id cannot be derived
    // from the inputs alone.
    EXPECT_NE(sampleDraft().uplinkMessageId, m.uplinkMessageId);
}

TEST(MessageUplink, PayloadOfADraftWithoutReply)
{
    Message m = sampleDraft();
    Json p = m.toUplinkPayload(MessageMode::normal);
    // Mentions travel in the context, not among the body fragments, and a missing reply is written
    // as null rather than left out.
    EXPECT_EQ(p.dump(), R"({"message_id":")" + m.uplinkMessageId->toStdString() +
                            R"(","message_mode":"normal","message":{"body":{"fragments":[{"kind":"text","text":"hi @Ana"}]},)"
                            R"("context":{"mentions":[{"kind":"mention","user_id":"usr_A","display":"Ana"}],"reply":null}}})");
}

TEST(MessageUplink, ThinkingModeReplyAndNoMessageId)
{
    ReplyRef reply{"m-0", "usr_B", "Bo", {TextFragment{"q"}}};
    Message m = sampleDraft(reply);
    m.uplinkMessageId.reset(); // a resend whose media are all uploaded
    Json p = m.toUplinkPayload(MessageMode::thinking);
    // Without an id the key disappears instead of becoming null.
    EXPECT_FALSE(p.contains("message_id"));
    EXPECT_EQ(p["message_mode"], "thinking");
    EXPECT_EQ(p["message"]["context"]["reply"].dump(),
              R"({"reply_to_msg_id":"m-0","reply_preview":{"id":"usr_B","nick_name":"Bo","fragments":[{"kind":"text","text":"q"}]}})");
    // Holds only because Json keeps insertion order; sorted keys would put "message" first.
    EXPECT_EQ(p.begin().key(), "message_mode");
}

TEST(MessageCopyWith, MetadataTellsOmittedFromNull)
{
    Message m = sampleDraft().copyWith({.metadata = Json{{"kind", "recall_notice"}}});
    ASSERT_TRUE(m.metadata.has_value());

    Message kept = m.copyWith({.id = "m-9", .localStatus = LocalStatus::sent});
    EXPECT_EQ(kept.metadata, m.metadata);
    EXPECT_EQ(kept.id, "m-9");
    EXPECT_EQ(kept.localStatus, LocalStatus::sent);
    EXPECT_EQ(kept.uplinkMessageId, m.uplinkMessageId);

    // An explicit null clears the metadata while an omitted field keeps it, so the copy options
    // must carry three states: omitted, null and a value.
    EXPECT_FALSE(m.copyWith({.metadata = nullptr}).metadata.has_value());
    Message replaced = m.copyWith({.metadata = Json{{"e2ee_encrypted", true}}});
    EXPECT_EQ(*replaced.metadata, (Json{{"e2ee_encrypted", true}})); // replaced whole, not merged

    Message unchanged = m.copyWith({});
    EXPECT_EQ(unchanged, m);
    StreamingState s{StreamingStatus::streaming, 4, "editable"};
    EXPECT_EQ(m.copyWith({.streaming = s}).streaming, s);
    // An empty list that is given counts as a new value and empties the fragments, unlike an
    // omitted one.
    EXPECT_EQ(m.copyWith({.fragments = std::vector<Fragment>{}}).fragments.size(), 0u);
}

TEST(MessageMetadata, AccessorsAcceptOnlyTheRightTypes)
{
    auto with = [](Json meta) { return sampleDraft().copyWith({.metadata = std::move(meta)}); };
    EXPECT_EQ(with(Json{{"kind", "member_joined"}}).metaKind(), QString("member_joined"));
    // A kind of the wrong type reads like a missing one and does not throw.
    EXPECT_FALSE(with(Json{{"kind", 3}}).metaKind().has_value());
    EXPECT_FALSE(sampleDraft().metaKind().has_value());
    EXPECT_TRUE(with(Json{{"e2ee_encrypted", true}}).isE2eeEncrypted());
    // The flags need a real JSON boolean: the text "true" here and the number 1 below both read as
    // false.
    EXPECT_FALSE(with(Json{{"e2ee_encrypted", "true"}}).isE2eeEncrypted());
    EXPECT_TRUE(with(Json{{"from_history_sync", true}}).isFromHistorySync());
    EXPECT_FALSE(with(Json{{"from_history_sync", 1}}).isFromHistorySync());
}

TEST(LocalStatusOrder, RanksAndUnrankedStatuses)
{
    using enum LocalStatus;
    struct Case {
        LocalStatus self, other;
        bool atLeast;
    };
    // sent, delivered and read rank in that order, and a ranked status is at least itself. With
    // failed or streaming on either side the answer is false, even for failed against failed, so
    // false does not mean that the other status is further on.
    const Case cases[] = {
        {delivered, sent, true}, {sent, delivered, false}, {sent, sent, true},      {read, delivered, true},
        {sending, sending, true}, {failed, sending, false}, {failed, failed, false}, {sent, failed, false},
        {streaming, sending, false}, {read, streaming, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalStatusOrder::isAtLeast(c.self, c.other), c.atLeast) << toString(c.self).toStdString() << " vs " << toString(c.other).toStdString();
    }
}

TEST(Enumerations, TextFormsAndDeclarationOrder)
{
    EXPECT_EQ(toString(LocalStatus::sent), "LocalStatus.sent");
    // Pins the declaration order: a status inserted ahead of streaming would shift this number.
    EXPECT_EQ(static_cast<int>(LocalStatus::streaming), 5);
    EXPECT_EQ(toString(StreamingStatus::static_), "StreamingStatus.static_");
    // static is a C++ keyword, hence the underscore in the enumerator; toString keeps it and the
    // wire name drops it.
    EXPECT_EQ(wireName(StreamingStatus::static_), "static");
    EXPECT_EQ(toString(MessageMode::thinking), "MessageMode.thinking");
    EXPECT_EQ(toString(FailedSendReason::notDelivered), "FailedSendReason.notDelivered");
    EXPECT_EQ(messageModeFromWire("thinking"), MessageMode::thinking);
    // Matching is case-sensitive, and an unknown text falls back to normal instead of throwing.
    EXPECT_EQ(messageModeFromWire("Thinking"), MessageMode::normal);
}

TEST(StreamingStateJson, ReadsWithDefaultsAndTolerantStatus)
{
    struct Case {
        const char* in;
        StreamingState out;
    };
    // The unknown status "paused" and null fields give the defaults, and 7.9 is cut to 7, not
    // rounded to 8.
    const Case cases[] = {
        {"{}", {StreamingStatus::static_, 0, "sealed"}},
        {R"({"status":"paused"})", {StreamingStatus::static_, 0, "sealed"}},
        {R"({"status":"streaming","sequence":7.9})", {StreamingStatus::streaming, 7, "sealed"}},
        {R"({"status":"done","sequence":12,"mutation_policy":"editable"})", {StreamingStatus::done, 12, "editable"}},
        {R"({"status":"failed","sequence":null,"mutation_policy":null})", {StreamingStatus::failed, 0, "sealed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(StreamingState::fromJson(Json::parse(c.in)), c.out);
    }
    // Tolerance covers unknown values, not wrong types. 1e40 is a number but fits no 64-bit
    // integer, so it throws as well.
    for (const char* bad : {R"({"status":1})", R"({"sequence":"1"})", R"({"mutation_policy":false})", R"({"sequence":1e40})"}) {
        EXPECT_THROW(StreamingState::fromJson(Json::parse(bad)), json::JsonTypeError) << bad;
    }
}

TEST(StreamingStateJson, CopyWithKeepsTheMutationPolicy)
{
    // Starting from "editable", not the default "sealed", shows that the policy is carried over
    // and not reset.
    StreamingState s{StreamingStatus::streaming, 3, "editable"};
    EXPECT_EQ(s.copyWith({.sequence = 4}), (StreamingState{StreamingStatus::streaming, 4, "editable"}));
    EXPECT_EQ(s.copyWith({.status = StreamingStatus::done}), (StreamingState{StreamingStatus::done, 3, "editable"}));
}

TEST(ReplyRefJson, ReadsAndWritesThePreview)
{
    ReplyRef r = ReplyRef::fromJson(Json::parse(R"({"reply_to_msg_id":"m-1"})"));
    EXPECT_EQ(r, (ReplyRef{"m-1", std::nullopt, std::nullopt, {}}));
    // Absent id and name are left out when written, but the preview and its empty fragment list
    // still appear.
    EXPECT_EQ(r.toJson().dump(), R"({"reply_to_msg_id":"m-1","reply_preview":{"fragments":[]}})");

    // The name holds a leading space and a right-to-left override, and both are stripped. The
    // unknown "poll" fragment must survive with its data, and the keys are written in a fixed
    // order whatever order they came in.
    ReplyRef full = ReplyRef::fromJson(Json::parse(
        R"({"reply_preview":{"fragments":[{"kind":"text","text":"q"},{"kind":"poll","x":1}],"nick_name":" Bo\u202e","id":"usr_B"},"reply_to_msg_id":"m-2"})"));
    EXPECT_EQ(full.nickName, QString("Bo"));
    EXPECT_EQ(full.toJson().dump(),
              R"({"reply_to_msg_id":"m-2","reply_preview":{"id":"usr_B","nick_name":"Bo","fragments":[{"kind":"text","text":"q"},{"kind":"poll","x":1}]}})");
    EXPECT_EQ(ReplyRef::fromJson(full.toJson()), full);

    // The target id is required, unlike the preview; a preview that is given must be an object
    // with correctly typed members.
    for (const char* bad : {R"({})", R"({"reply_to_msg_id":1})", R"({"reply_to_msg_id":"m","reply_preview":[]})",
                            R"({"reply_to_msg_id":"m","reply_preview":{"fragments":{}}})", R"({"reply_to_msg_id":"m","reply_preview":{"id":2}})"}) {
        EXPECT_THROW(ReplyRef::fromJson(Json::parse(bad)), json::JsonTypeError) << bad;
    }
}

TEST(ReplyRefJson, QuotingAMessageTakesItsIdSenderAndBody)
{
    // A draft has an empty id, so it needs one before it can be quoted.
    Message quoted = sampleDraft().copyWith({.id = "m-7"});
    quoted.senderDisplayName = "Me";
    EXPECT_EQ(ReplyRef::quoting(quoted), (ReplyRef{"m-7", "usr_me", "Me", quoted.fragments}));
}

} // namespace
