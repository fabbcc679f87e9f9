// The history-transit records as they travel: what each reader accepts, what each writer
// writes, and a stored row as the message record.

#include "app/core/network/hub/history_sync_ports.h"
#include "app/features/history_sync/data/history_sync_rows.h"
#include "app/features/history_sync/logic/history_sync_receiver.h"

#include <gtest/gtest.h>

namespace {

// Returns a temporary, so passing the result straight to a reader offers it a value it may move
// from, while a named constant can only be read or copied.
Json parse(const char* text) { return Json::parse(text); }

// Whole strings are compared, so the order of the keys is part of what is checked. The records
// treat absence differently: a request writes null for a missing starting point, while progress
// and done leave the key out.
TEST(HistoryRecords, WritersPutKindFirstAndLeaveOutAbsentOptionals)
{
    const auto written = [](const auto& record) { return record.toJson().dump(); };
    // The acks field is not given here and does not appear in the output; it is written only when
    // set, as the request test further down shows.
    EXPECT_EQ(written(HistorySyncRequest{"dev-b", std::nullopt, std::nullopt}),
              R"({"kind":"history_sync_request","requester_device_id":"dev-b","since_message_id":null,"since_emitted_at":null})");
    EXPECT_EQ(written(HistorySyncProgress{20, 45, std::nullopt}), R"({"kind":"history_sync_progress","pushed":20,"total":45})");
    EXPECT_EQ(written(HistorySyncProgress{20, 45, "c1"}),
              R"({"kind":"history_sync_progress","pushed":20,"total":45,"current_chat_id":"c1"})");
    EXPECT_EQ(written(HistorySyncDone{3, HistorySyncDone::EndReason::cancelled, std::nullopt}),
              R"({"kind":"history_sync_done","total_pushed":3,"end_reason":"cancelled"})");
    EXPECT_EQ(written(HistorySyncDone{0, HistorySyncDone::EndReason::error, "no"}),
              R"({"kind":"history_sync_done","total_pushed":0,"end_reason":"error","error_message":"no"})");
    // A cancel carries no data: its kind is the entire record.
    EXPECT_EQ(HistorySyncCancel{}.toJson().dump(), R"({"kind":"history_sync_cancel"})");
}

// The name becomes part of the test's name in GoogleTest, so it must be unique within the table
// and consist of letters, digits or underscores.
struct ReadCase {
    const char* name;
    const char* json;
    const char* written; // the message as read and written again; null: not read
};

class MessageReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(MessageReadTest, ReadsOrRefuses)
{
    // Read from a copy and moved out of the record it came in, alike.
    const ReadCase& c = GetParam();
    const Json kept = parse(c.json);
    // Refusal has to hold for both forms of input, so a reader that moves its fields out must
    // check them just as strictly.
    if (!c.written) {
        EXPECT_THROW(HistorySyncMessage::fromJson(kept), HistoryRecordError);
        EXPECT_THROW(HistorySyncMessage::fromJson(parse(c.json)), HistoryRecordError);
        return;
    }
    // Writing the record again exposes what the reader filled in or dropped. A time of 12.9 comes
    // back as 12, and a missing mode as "text".
    EXPECT_EQ(HistorySyncMessage::fromJson(kept).toJson().dump(), c.written);
    EXPECT_EQ(HistorySyncMessage::fromJson(parse(c.json)).toJson().dump(), c.written);
}

// Null counts as absent, but an empty mentions list is kept. Wrong types are refused, not
// converted. For the time limits, 2^63 = 9223372036854775808 is one past the signed 64-bit
// maximum, and the largest double below it is 1024 less, 9223372036854774784, which is accepted.
// The lower edge, -2^63, is itself representable and reads, whereas -9.3e18 lies beneath it. The
// value 18446744073709551615 is written as an integer, so it tests the range check on a path other
// than that of the fractional numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageReadTest,
    ::testing::Values(
        ReadCase{"DefaultsModeAndBodyTruncatesTime", R"({"chat_id":"c","message_id":"m","sender_id":"s","emitted_at":12.9})",
                 R"({"kind":"history_sync_message","chat_id":"c","message_id":"m","sender_id":"s","emitted_at":12,"mode":"text","body":[]})"},
        ReadCase{"KeepsTheOptionalsInOrder",
                 R"({"metadata":{"a":1},"reply":{"reply_to_msg_id":"r"},"mentions":[],"body":[{"kind":"text","text":"x"}],"mode":"thinking","emitted_at":5,"sender_display_name":"Ada","sender_id":"s","message_id":"m","chat_id":"c"})",
                 R"({"kind":"history_sync_message","chat_id":"c","message_id":"m","sender_id":"s","sender_display_name":"Ada","emitted_at":5,"mode":"thinking","body":[{"kind":"text","text":"x"}],"mentions":[],"reply":{"reply_to_msg_id":"r"},"metadata":{"a":1}})"},
        ReadCase{"NullsReadAsAbsent",
                 R"({"chat_id":"c","message_id":"m","sender_id":"s","emitted_at":1,"mode":null,"body":null,"reply":null,"metadata":null,"sender_display_name":null})",
                 R"({"kind":"history_sync_message","chat_id":"c","message_id":"m","sender_id":"s","emitted_at":1,"mode":"text","body":[]})"},
        ReadCase{"WithoutEmittedAt", R"({"chat_id":"c","message_id":"m","sender_id":"s"})", nullptr},
        ReadCase{"NumericChatId", R"({"chat_id":7,"message_id":"m","sender_id":"s","emitted_at":1})", nullptr},
        ReadCase{"TextualTime", R"({"chat_id":"c","message_id":"m","sender_id":"s","emitted_at":"1"})", nullptr},
        ReadCase{"NumericDisplayName", R"({"chat_id":"c","message_id":"m","sender_id":"s","emitted_at":1,"sender_display_name":3})", nullptr},
        // Numbers past the 64-bit range cannot be read; the edges of the range can.
        ReadCase{"TimeOfTwoToTheSixtyThree", R"({"chat_id":"c","message_id":"m","sender_id":"s","emitted_at":9223372036854775808.0})", nullptr},
        ReadCase{"HugeTime", R"({"chat_id":"c","message_id":"m","sender_id":"s","emitted_at":1e300})", nullptr},
        ReadCase{"HugeNegativeTime", R"({"chat_id":"c","message_id":"m","sender_id":"s","emitted_at":-9.3e18})", nullptr},
        ReadCase{"UnsignedTimePastTheRange", R"({"chat_id":"c","message_id":"m","sender_id":"s","emitted_at":18446744073709551615})", nullptr},
        ReadCase{"LargestTimeBelowTheLimit", R"({"chat_id":"c","message_id":"m","sender_id":"s","emitted_at":9223372036854774784.0})",
                 R"({"kind":"history_sync_message","chat_id":"c","message_id":"m","sender_id":"s","emitted_at":9223372036854774784,"mode":"text","body":[]})"},
        ReadCase{"SmallestTime", R"({"chat_id":"c","message_id":"m","sender_id":"s","emitted_at":-9223372036854775808.0})",
                 R"({"kind":"history_sync_message","chat_id":"c","message_id":"m","sender_id":"s","emitted_at":-9223372036854775808,"mode":"text","body":[]})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryRecords, OtherReadersTruncateAndReadEndReasons)
{
    // Fractions are cut off, not rounded: 7.8 reads as 7. The missing since_message_id is accepted
    // and stays empty.
    const HistorySyncRequest request = HistorySyncRequest::fromJson(parse(R"({"requester_device_id":"d","since_emitted_at":7.8})"));
    EXPECT_EQ(request.requesterDeviceId, "d");
    EXPECT_EQ(request.sinceEmittedAt, 7);
    EXPECT_FALSE(request.sinceMessageId);
    // The requesting device is the one field a request cannot do without.
    EXPECT_THROW(HistorySyncRequest::fromJson(parse(R"({"since_message_id":"m"})")), HistoryRecordError);
    // "acks" is read only as a true; a request without it (or with an unknown key) still reads.
    EXPECT_FALSE(request.acks);
    EXPECT_TRUE(HistorySyncRequest::fromJson(parse(R"({"requester_device_id":"d","acks":true,"later":1})")).acks);
    // A string in place of the boolean does not fail the request; it simply reads as no acks.
    EXPECT_FALSE(HistorySyncRequest::fromJson(parse(R"({"requester_device_id":"d","acks":"yes"})")).acks);
    EXPECT_EQ(HistorySyncRequest({"d", std::nullopt, std::nullopt, true}).toJson().dump(),
              R"({"kind":"history_sync_request","requester_device_id":"d","since_message_id":null,"since_emitted_at":null,"acks":true})");

    const HistorySyncProgress progress = HistorySyncProgress::fromJson(parse(R"({"pushed":20.5,"total":45,"current_chat_id":null})"));
    EXPECT_EQ(progress.pushed, 20);
    EXPECT_FALSE(progress.currentChatId);
    EXPECT_THROW(HistorySyncProgress::fromJson(parse(R"({"pushed":1})")), HistoryRecordError);
    // 1e19 is above the signed 64-bit limit of about 9.22e18, so the reader throws instead of
    // producing a wrapped count.
    EXPECT_THROW(HistorySyncProgress::fromJson(parse(R"({"pushed":1e19,"total":1})")), HistoryRecordError);

    // An unknown reason and a missing one both read as complete, so a record with a word this
    // reader does not know still ends the transfer as finished.
    for (const auto& [text, reason] : std::vector<std::pair<const char*, HistorySyncDone::EndReason>>{
             {R"({"total_pushed":1,"end_reason":"finished"})", HistorySyncDone::EndReason::complete},
             {R"({"total_pushed":1})", HistorySyncDone::EndReason::complete},
             {R"({"total_pushed":1,"end_reason":"cancelled"})", HistorySyncDone::EndReason::cancelled},
             {R"({"total_pushed":1,"end_reason":"error","error_message":"x"})", HistorySyncDone::EndReason::error}})
        EXPECT_EQ(HistorySyncDone::fromJson(parse(text)).endReason, reason) << text;
    // The reason may be missing, but the total may not.
    EXPECT_THROW(HistorySyncDone::fromJson(parse(R"({"end_reason":"complete"})")), HistoryRecordError);
}

TEST(HistoryRecords, AnArrivingRecordIsStoredAsASentMessageMarkedFromHistorySync)
{
    // Starts from the smallest record that reads and lets `extra` add or replace top-level keys,
    // so each check below differs from the valid base only in what it names.
    const auto stored = [](const char* extra) {
        Json j = parse(R"({"chat_id":"c","message_id":"m","sender_id":"s","emitted_at":5})");
        j.update(parse(extra));
        return historyMessageFromRecord(HistorySyncMessage::fromJson(j));
    };
    // Only the exact lower-case "thinking" selects that mode. "Thinking", "text" and a missing
    // value all become normal.
    for (const auto& [extra, mode] : std::vector<std::pair<const char*, MessageMode>>{
             {R"({"mode":"text"})", MessageMode::normal},
             {R"({"mode":"thinking"})", MessageMode::thinking},
             {R"({"mode":"Thinking"})", MessageMode::normal},
             {"{}", MessageMode::normal}})
        EXPECT_EQ(stored(extra).mode, mode) << extra;
    // The sender's own value for the mark is overwritten, while the other key, k, passes through
    // unchanged.
    const Message m = stored(R"({"metadata":{"from_history_sync":false,"k":1}})");
    EXPECT_EQ(m.metadata.value_or(Json()).dump(), R"({"from_history_sync":true,"k":1})")
        << "the mark is set even where the record said false";
    // A record without metadata gets an object holding just the mark.
    EXPECT_EQ(stored("{}").metadata.value_or(Json()).dump(), R"({"from_history_sync":true})");
    EXPECT_THROW(stored(R"({"body":["not a fragment"]})"), HistoryRecordError);
    // The list mixes a mention with a text fragment. The fragment is dropped without an error, and
    // the display name is kept at full length.
    const Message mentioned = stored(R"({"mentions":[{"kind":"mention","user_id":"usr_b","display":"Bea Long-Enough-Name"},{"kind":"text","text":"x"}]})");
    ASSERT_EQ(mentioned.mentions.size(), 1u) << "only mentions are kept";
    EXPECT_EQ(mentioned.mentions[0].userId, "usr_b");
    EXPECT_EQ(mentioned.mentions[0].display, "Bea Long-Enough-Name");
}

struct RowCase {
    const char* name;
    MessageRow row;
    ArchivedMedia media;
    const char* written; // null: the mapping throws
};

// The JSON columns are passed as text, just as a row stores them, so a case can hold text that
// does not parse. An argument left out stands for a column without a value.
MessageRow row(QString body, std::optional<QString> mentions = {}, std::optional<QString> reply = {},
               std::optional<QString> metadata = {})
{
    MessageRow r;
    r.id = "m1";
    r.chatId = "c1";
    r.senderId = "s";
    r.emittedAt = 9;
    r.mode = "normal";
    r.bodyJson = std::move(body);
    r.mentionsJson = std::move(mentions);
    r.replyJson = std::move(reply);
    r.metadataJson = std::move(metadata);
    // Neither this id nor the revoked flag appears in the expected output. As the strings must
    // match exactly, this shows that the two columns do not travel with the record.
    r.clientMsgId = "client-1";
    r.revoked = true;
    return r;
}

// The part shared by all expected records. It ends after a comma, so each case supplies the rest,
// from "body" to the closing brace. The stored mode "normal" is written as it stands.
constexpr const char* kHead = R"({"kind":"history_sync_message","chat_id":"c1","message_id":"m1","sender_id":"s","emitted_at":9,"mode":"normal",)";

class RowMappingTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowMappingTest, MapsTheColumns)
{
    const RowCase& c = GetParam();
    if (!c.written) {
        // EXPECT_THROW also accepts types derived from std::runtime_error, so the cases fix that
        // the mapping fails, not which subclass it throws.
        EXPECT_THROW(historySyncMessageFromRow(c.row, c.media), std::runtime_error);
        return;
    }
    EXPECT_EQ(historySyncMessageFromRow(c.row, c.media).toJson().dump(), std::string(kHead) + c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowMappingTest,
    ::testing::Values(
        RowCase{"BodyThatIsNoJson", row("{not json"), ArchivedMedia::keep, R"("body":[]})"},
        RowCase{"ReplyThatIsAnArray", row("[]", std::nullopt, "[1]"), ArchivedMedia::keep, R"("body":[]})"},
        RowCase{"MentionsThatAreNoJson", row("[]", "oops"), ArchivedMedia::keep, R"("body":[]})"},
        RowCase{"BodyThatIsAnObject", row(R"({"kind":"text"})"), ArchivedMedia::keep, nullptr},
        RowCase{"MentionsThatAreAnObject", row("[]", "{}"), ArchivedMedia::keep, nullptr},
        RowCase{"EverythingCarried", row(R"([{"kind":"text","text":"hi"}])", "[]", R"({"reply_to_msg_id":"r"})", R"({"k":1})"),
                ArchivedMedia::keep, R"("body":[{"kind":"text","text":"hi"}],"mentions":[],"reply":{"reply_to_msg_id":"r"},"metadata":{"k":1}})"},
        RowCase{"LiveTransferDropsArchivedMedia", row("[]", std::nullopt, std::nullopt, R"({"archived_media":{"0":"/home/ada/x.jpg"},"k":1})"),
                ArchivedMedia::strip, R"("body":[],"metadata":{"k":1}})"},
        RowCase{"ArchiveLinesKeepIt", row("[]", std::nullopt, std::nullopt, R"({"archived_media":{"0":"x.jpg"}})"),
                ArchivedMedia::keep, R"("body":[],"metadata":{"archived_media":{"0":"x.jpg"}}})"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
