/*
 * Checks how conversation rows are ordered and what a copy of the list state carries over. Rows
 * are built with just an id and a last-message time, and results are compared as lists of ids. The
 * state tests chain copyWith calls, so an expectation depends on what the copy before it kept,
 * rebuilt or dropped.
 */
#include "app/features/chat/logic/chat_list/chat_list_notifier.h"

#include <gtest/gtest.h>

namespace {

Chat rowAt(const QString& id, int64_t last)
{
    Chat chat;
    chat.id = id;
    chat.lastMessageEmittedAt = last;
    return chat;
}

QStringList idsOf(const QList<Chat>& rows)
{
    QStringList ids;
    for (const Chat& c : rows) ids << c.id;
    return ids;
}

TEST(ChatListOrdering, PinnedFirstThenNewestAndEqualKeysKeepTheirPlace)
{
    const QList<Chat> rows{rowAt("a", 10), rowAt("b", 30), rowAt("c", 20), rowAt("d", 20), rowAt("e", 5)};
    EXPECT_EQ(idsOf(ChatListNotifier::sortByPinThenLastMessage(rows, {})), (QStringList{"b", "c", "d", "a", "e"}));
    // The pins act as a set, not as an order: e was named first, but a (10) is newer than e (5)
    // and so comes before it.
    EXPECT_EQ(idsOf(ChatListNotifier::sortByPinThenLastMessage(rows, {"e", "a"})),
              (QStringList{"a", "e", "b", "c", "d"}));
}

TEST(ChatListStateCopy, EveryCopyClearsTheErrorAndItemsRebuildTheIndex)
{
    ChatListState failed = ChatListState().copyWith({.items = QList<Chat>{rowAt("a", 1)}, .error = QString("boom")});
    ASSERT_EQ(failed.error, QString("boom"));
    ASSERT_TRUE(failed.find("a"));
    // Nothing but loading is passed, so "boom" goes away while the items stay.
    const ChatListState next = failed.copyWith({.loading = true});
    EXPECT_FALSE(next.error);
    EXPECT_TRUE(next.find("a"));
    const ChatListState replaced = next.copyWith({.items = QList<Chat>{rowAt("b", 1)}});
    EXPECT_FALSE(replaced.find("a"));
    EXPECT_TRUE(replaced.find("b"));
}

TEST(ChatListStateCopy, DeletedChatsAreHiddenNotPurgedInListOrder)
{
    const ChatListState s = ChatListState().copyWith(
        {.items = QList<Chat>{rowAt("a", 3), rowAt("b", 2), rowAt("c", 1)}, .hiddenIds = ChatIdSet{"c", "a", "b"},
         .purgedIds = ChatIdSet{"b"}});
    // The hidden ids were given as c, a, b; the result follows the items instead.
    EXPECT_EQ(idsOf(s.deletedChats()), (QStringList{"a", "c"}));
    EXPECT_TRUE(ChatListState().copyWith({.items = s.items}).deletedChats().isEmpty());
}

} // namespace
