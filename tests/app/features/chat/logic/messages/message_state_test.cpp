/*
 * Checks the rules that message state enforces whenever it is copied, and the limit on tracked
 * streams. Items given to copyWith come out with duplicate ids merged and sorted by time and then
 * by id, so callers may pass them in any order. Fields that are not given keep their values.
 */
#include "app/features/chat/logic/messages/message_state.h"

#include <gtest/gtest.h>

namespace {

Message msg(const QString& id, int64_t at, const QString& text = {})
{
    Message m;
    m.id = id;
    m.emittedAt = at;
    if (!text.isEmpty()) m.fragments = {TextFragment{text}};
    return m;
}

// Writes an item as id and time, such as "a@1", so a failed comparison shows the order at once.
// The text is left out, so it cannot tell which of two equal copies was kept.
QStringList idsOf(const QList<Message>& items)
{
    QStringList out;
    for (const Message& m : items) out << m.id + "@" + QString::number(m.emittedAt);
    return out;
}

struct NormalizeCase {
    const char* name;
    QList<Message> given;
    QStringList expected;
};

class NormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, DeduplicatesThenOrdersByTimeThenId)
{
    const MessageState state = MessageState{}.copyWith({.items = GetParam().given});
    EXPECT_EQ(idsOf(state.items), GetParam().expected);
}

// In the last case "a" appears at 1 and at 3. The later copy wins and brings its own time, so "a"
// moves behind "b" at 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeTest,
    ::testing::Values(
        NormalizeCase{"later_copy_of_an_id_wins", {msg("a", 1, "old"), msg("b", 2), msg("a", 1, "new")}, {"a@1", "b@2"}},
        NormalizeCase{"empty_ids_never_merge", {msg("", 5), msg("", 5), msg("", 5)}, {"@5", "@5", "@5"}},
        NormalizeCase{"sorted_by_time", {msg("x", 3), msg("y", 1), msg("z", 2)}, {"y@1", "z@2", "x@3"}},
        NormalizeCase{"prefix_id_first_on_equal_time", {msg("ab", 7), msg("a", 7)}, {"a@7", "ab@7"}},
        NormalizeCase{"code_unit_order_not_length", {msg("b", 7), msg("aaaa", 7)}, {"aaaa@7", "b@7"}},
        NormalizeCase{"duplicate_moved_by_its_later_time", {msg("a", 1), msg("b", 2), msg("a", 3)}, {"b@2", "a@3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both copies have the same id and time, so the text is the one thing that shows which copy
// survived.
TEST(MessageStateTest, DuplicateKeepsTheContentOfTheCopyNearestTheEnd)
{
    const MessageState state = MessageState{}.copyWith({.items = QList<Message>{msg("a", 1, "old"), msg("a", 1, "new")}});
    ASSERT_EQ(state.items.size(), 1);
    EXPECT_EQ(state.items[0].fragments[0].as<TextFragment>()->text, "new");
}

TEST(MessageStateTest, CopyWithKeepsFieldsNotGiven)
{
    MessageState state = MessageState{}.copyWith({.items = QList<Message>{msg("a", 1)}, .seeded = true});
    state = state.copyWith({.pendingTraceToClient = QHash<QString, QString>{{"t", "c"}}});
    EXPECT_TRUE(state.seeded);
    EXPECT_EQ(state.items.size(), 1);
    EXPECT_EQ(state.pendingTraceToClient.value("t"), "c");
}

TEST(StreamingMapTest, CapDropsTheEarliestInsertedAndUpdatesKeepTheirPlace)
{
    StreamingMap map;
    map.set("a", msg("a", 1));
    map.set("b", msg("b", 2));
    map.set("c", msg("c", 3));
    map.set("a", msg("a", 9)); // an update does not make "a" newer
    // Three entries with a cap of 2 drop one. That is "a", although it was set last, because its
    // place dates from its first insertion.
    map.capTo(2);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_FALSE(map.contains("a"));
    EXPECT_EQ(map.entries()[0].first, "b");
}

} // namespace
