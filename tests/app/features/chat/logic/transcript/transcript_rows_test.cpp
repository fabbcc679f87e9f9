/*
 * Checks how each message becomes a transcript row: which kind of row it is, which key identifies
 * it, and whether it shows a time or belongs to the user. The kind is settled by the first
 * matching rule, tested as a table with one named case per rule or exception. Keys and time labels
 * are tested separately, since keys depend on the message's ids and labels on the row's
 * neighbours.
 */
#include "app/features/chat/logic/transcript/transcript_rows.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {

// All rows get the same non-zero time, so tests about time have to set emittedAt themselves.
Message rowsMsg(const QString& id, const QString& sender, std::optional<Json> metadata = std::nullopt)
{
    Message m;
    m.id = id;
    m.senderId = sender;
    m.emittedAt = 1'700'000'000'000;
    m.fragments = {TextFragment{"hello"}};
    m.metadata = std::move(metadata);
    return m;
}

Json kindOf(const char* kind) { return Json{{"kind", kind}}; }

struct RowSpecCase {
    // Becomes part of the generated test name, so it must be unique and use only letters, digits
    // and underscores.
    const char* name;
    Message message;
    bool isGroup;
    bool isMine;
    std::optional<QString> peerId;
    RowKind expected;
};

class RowSpecTest : public ::testing::TestWithParam<RowSpecCase> {};

TEST_P(RowSpecTest, ClassifiesByTheFirstRuleThatApplies)
{
    const RowSpecCase& c = GetParam();
    EXPECT_EQ(computeRowSpec(c.message, c.isGroup, c.isMine, c.peerId), c.expected);
}

// Removes the text that rowsMsg adds, leaving a history message made of images only. A nullopt
// path stands for an image that is not stored on this device.
Message historyMedia(std::vector<std::optional<QString>> localPaths)
{
    Message m = rowsMsg("h1", "p", Json{{"from_history_sync", true}});
    m.fragments.clear();
    for (const auto& path : localPaths) m.fragments.push_back(MediaFragment{.kind = "image", .url = "u", .localPath = path});
    return m;
}

// A known kind decides before the sender is looked at, so one's own recall is still a notice. A
// kind that is not a string is ignored, whereas an unknown string gives systemUnsupported. One
// stored image out of two is enough for a normal row. A sender who is neither the user nor the
// peer counts as injected only in a direct chat with a known peer; a group or an empty peer id
// turns that rule off.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowSpecTest,
    ::testing::Values(
        RowSpecCase{"encrypted_undelivered", rowsMsg("a", "p", kindOf("encrypted_undelivered")), false, false, "p", RowKind::systemNotice},
        RowSpecCase{"encrypted_unsupported", rowsMsg("a", "p", kindOf("encrypted_unsupported")), false, false, "p", RowKind::systemNotice},
        RowSpecCase{"permission_result", rowsMsg("a", "p", kindOf("permission_result")), false, false, "p", RowKind::permissionResult},
        RowSpecCase{"recall_notice", rowsMsg("a", "me", kindOf("recall_notice")), false, true, "p", RowKind::recallNotice},
        RowSpecCase{"group_renamed", rowsMsg("a", "p", kindOf("group_renamed")), true, false, std::nullopt, RowKind::systemEvent},
        RowSpecCase{"announcement_removed", rowsMsg("a", "p", kindOf("announcement_removed")), true, false, std::nullopt, RowKind::systemEvent},
        RowSpecCase{"unknown_kind", rowsMsg("a", "p", kindOf("poll_created")), false, false, "p", RowKind::systemUnsupported},
        RowSpecCase{"non_text_kind_is_a_message", rowsMsg("a", "p", Json{{"kind", 7}}), false, false, "p", RowKind::message},
        RowSpecCase{"plain_text", rowsMsg("a", "p"), false, false, "p", RowKind::message},
        RowSpecCase{"history_media_not_stored", historyMedia({std::nullopt}), false, false, "p", RowKind::mediaPlaceholder},
        RowSpecCase{"history_media_one_of_two_stored", historyMedia({std::nullopt, QString("/tmp/a.png")}), false, false, "p", RowKind::message},
        RowSpecCase{"third_sender_in_direct_chat", rowsMsg("a", "s"), false, false, "p", RowKind::injectedSystem},
        RowSpecCase{"third_sender_in_group", rowsMsg("a", "s"), true, false, "p", RowKind::message},
        RowSpecCase{"own_message_never_injected", rowsMsg("a", "me"), false, true, "p", RowKind::message},
        RowSpecCase{"no_peer_id", rowsMsg("a", "s"), false, false, QString(), RowKind::message}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TranscriptRowsTest, KnowsExactlyTheElevenGroupEventKinds)
{
    const QStringList kinds = {"member_joined",   "member_left",          "member_removed",     "group_created",
                               "group_renamed",   "group_avatar_changed", "admin_appointed",    "admin_revoked",
                               "announcement_added", "announcement_updated", "announcement_removed"};
    for (const QString& k : kinds) EXPECT_TRUE(isGroupEventKind(k)) << k.toStdString();
    EXPECT_FALSE(isGroupEventKind("encrypted_undelivered"));
    // The trailing space shows that kinds are compared exactly, without trimming.
    EXPECT_FALSE(isGroupEventKind("member_joined "));
}

TEST(TranscriptRowsTest, UnsentRowsUseTheClientIdUntilTheAcknowledgementGivesTheServerId)
{
    // A draft has no server id yet, so its key is built from the client id. The "cm-" prefix keeps
    // such keys apart from those made of server ids.
    Message m = Message::draft({.chatId = "c", .clientMsgId = "c-1", .emittedAt = 5, .fragments = {TextFragment{"x"}}, .senderId = "me"});
    EXPECT_EQ(msgRowKeyId(m), "cm-c-1");
    EXPECT_EQ(rowViewKey(RowKind::message, m), "msg-cm-c-1");
    m.clientMsgId.reset();
    // With neither id the key is the bare prefix, so two such rows would share it.
    EXPECT_EQ(msgRowKeyId(m), "cm-");
    const Message acked = Message::draft({.chatId = "c", .clientMsgId = "c-1", .emittedAt = 5, .senderId = "me"})
                              .copyWith({.id = QString("srv-9"), .localStatus = LocalStatus::sent});
    // The server id wins once it is set, although the client id is still there. The row's key
    // therefore changes when the message is acknowledged.
    EXPECT_EQ(msgRowKeyId(acked), "srv-9");
    EXPECT_EQ(rowViewKey(RowKind::recallNotice, acked), "recall-notice-srv-9");
    // This kind of row has no view key, which is reported as an empty string.
    EXPECT_EQ(rowViewKey(RowKind::systemNotice, acked), "");
}

TEST(TranscriptRowsTest, TimeLabelsAtTheStartEveryFifthRowAndOnDayChanges)
{
    // Starting at 10:00 local time keeps the eleven rows, one minute apart, well away from
    // midnight, so the only day changes are those set below.
    const int64_t day = QDateTime(QDate(2026, 5, 4), QTime(10, 0)).toMSecsSinceEpoch();
    QList<Message> list;
    for (int i = 0; i < 11; ++i) {
        Message m = rowsMsg(QString("m%1").arg(i), "p");
        m.emittedAt = day + i * 60'000;
        list << m;
    }
    list[3].emittedAt = day + 86'400'000; // the next day
    list[4].emittedAt = day + 86'400'000 + 1;
    list[7].emittedAt = 0; // unknown time counts as another day
    std::vector<int> shown;
    for (int i = 0; i < list.size(); ++i)
        if (rowCommon(list, i, "me").showTime) shown.push_back(i);
    // Rows 0, 5 and 10 fall on the interval. Row 3 starts the next day and row 4 stays in it; row
    // 5 also returns to the first day. Row 7 has no known time, so it differs from row 6, and row
    // 8 differs from it in turn.
    EXPECT_EQ(shown, (std::vector<int>{0, 3, 5, 7, 8, 10}));
}

TEST(TranscriptRowsTest, NobodySignedInMeansNoRowIsMine)
{
    const QList<Message> list = {rowsMsg("a", "")};
    // Sender and user id are both empty here, so comparing them alone would wrongly mark the row
    // as the user's own.
    EXPECT_FALSE(rowCommon(list, 0, "").isMine);
    EXPECT_TRUE(rowCommon({rowsMsg("a", "me")}, 0, "me").isMine);
}

} // namespace
