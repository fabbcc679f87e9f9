/*
 * Checks the answers kept per chat: read marks, unread counts, mentions, latest times and
 * previews. Messages go in through ChatMessageRepository and come out through
 * ChatCursorRepository, both working on the one database of the fixture. A message counts as
 * unread when it is later than the chat's read mark, comes from someone else and is not revoked.
 */
#include "app/core/db/caches/chat_cursor_repository.h"

#include "app/features/chat/data/chat_message_repository.h"
#include "chat_db_fixture.h"

using namespace chattest;
using testsupport::runTask;

namespace {

class ChatCursorRepositoryTest : public ChatDbTest {
protected:
    // The test preview: the body text itself, "" for a body "[]".
    ChatCursorRepository cursors{*db, [](const QString& body, const std::optional<QString>& meta) {
                                     return body == u"[]" ? QString() : body + (meta ? "+" + *meta : QString());
                                 }};
    ChatMessageRepository messages{*db};

    void store(const Message& m) { runTask(messages.upsertFinalized(m)); }
    Message mentioning(QString id, QString chatId, int64_t at, QString userId)
    {
        Message m = textMessage(std::move(id), std::move(chatId), at);
        m.mentions = {MentionFragment{std::move(userId), std::nullopt}};
        return m;
    }
};

TEST_F(ChatCursorRepositoryTest, ReadMarkOnlyGrows)
{
    EXPECT_EQ(runTask(cursors.readWatermark("c1")), 0);
    runTask(cursors.markRead("c1", 100));
    runTask(cursors.markRead("c1", 50));
    EXPECT_EQ(runTask(cursors.readWatermark("c1")), 100);
    auto rows = runTask(db->chatCursors().select());
    ASSERT_EQ(rows.size(), 1u);
    // The lower mark of 50 neither moved the cursor back nor added a second row.
    EXPECT_EQ(rows[0], (ChatCursorRow{"c1", 0, 100}));
}

TEST_F(ChatCursorRepositoryTest, UnreadCountsFollowTheCursorRules)
{
    store(textMessage("a1", "a", 10));
    store(textMessage("a2", "a", 20));
    store(textMessage("a3", "a", 30, "mine", "me"));
    store(textMessage("a4", "a", 40));
    runTask(db->execute("UPDATE messages SET revoked = 1 WHERE id = 'a4'"));
    store(textMessage("b1", "b", 10));
    store(textMessage("b2", "b", 20)); // at the mark: read
    runTask(cursors.markRead("b", 20));
    store(textMessage("c1", "c", 10));

    const std::vector<QString> chats{"a", "b", "c", "none"};
    // In chat a, a3 is the user's own and a4 is revoked, which leaves a1 and a2. Chats with
    // nothing unread, b and none, are missing from the map instead of being mapped to 0.
    EXPECT_EQ(runTask(cursors.unreadCounts(chats, "me")), (QMap<QString, int64_t>{{"a", 2}, {"c", 1}}));
    EXPECT_EQ(runTask(cursors.unreadCountFor("a", "me")), 2);
    EXPECT_EQ(runTask(cursors.unreadCountFor("b", "me")), 0);
    EXPECT_TRUE(runTask(cursors.unreadCounts({}, "me")).isEmpty());
    // A mark at 15 covers a1 (10) but not a2 (20).
    runTask(cursors.markRead("a", 15));
    EXPECT_EQ(runTask(cursors.unreadCountFor("a", "me")), 1);
}

TEST_F(ChatCursorRepositoryTest, MentionsOfTheUserOrEverybodyWhileUnread)
{
    store(mentioning("m1", "mine", 10, "me"));
    store(mentioning("m2", "all", 10, "all"));
    store(mentioning("m3", "other", 10, "someone"));
    store(mentioning("m4", "read", 10, "me"));
    runTask(cursors.markRead("read", 10));
    store(mentioning("m5", "like", 10, "mXe")); // "_" in an id is not a wildcard
    const std::vector<QString> chats{"mine", "all", "other", "read", "like"};

    EXPECT_EQ(runTask(cursors.mentionedChatIds(chats, "me")), (QSet<QString>{"mine", "all"}));
    EXPECT_EQ(runTask(cursors.mentionedChatIds(chats, "m_e")), (QSet<QString>{"all"}));
    // Without a user id, even the mention of "all" is not reported.
    EXPECT_TRUE(runTask(cursors.mentionedChatIds(chats, "")).isEmpty());
}

TEST_F(ChatCursorRepositoryTest, LatestTimesAndPreviewsPerChat)
{
    store(textMessage("a1", "a", 10, "old"));
    store(textMessage("a2", "a", 20, "new"));
    // A message without fragments has the body "[]", whose preview is empty: chat b keeps its
    // latest time but gets no entry among the previews.
    Message empty = textMessage("b1", "b", 5);
    empty.fragments = {};
    store(empty);

    EXPECT_EQ(runTask(cursors.latestEmittedAt("a")), std::optional<int64_t>(20));
    EXPECT_EQ(runTask(cursors.latestEmittedAt("none")), std::nullopt);
    EXPECT_EQ(runTask(cursors.latestEmittedAts({"a", "b", "none"})), (QMap<QString, int64_t>{{"a", 20}, {"b", 5}}));
    EXPECT_EQ(runTask(cursors.latestPreviews({"a", "b", "none"})),
              (QMap<QString, QString>{{"a", R"([{"kind":"text","text":"new"}])"}}));
}

TEST_F(ChatCursorRepositoryTest, ManyChatIdsAreSlicedBelowTheParameterLimit)
{
    std::vector<QString> chats;
    // SQLite by default takes at most 32,766 bound values in one statement, fewer than these
    // 40,000 ids. The two messages sit in the first and the last chat, so an answer that lost a
    // slice at either end would come out too small.
    for (int i = 0; i < 40'000; ++i) chats.push_back(QStringLiteral("c%1").arg(i));
    store(textMessage("first", "c0", 1));
    store(mentioning("last", "c39999", 2, "me"));

    EXPECT_EQ(runTask(cursors.unreadCounts(chats, "me")).size(), 2);
    EXPECT_EQ(runTask(cursors.mentionedChatIds(chats, "me")), QSet<QString>{"c39999"});
    EXPECT_EQ(runTask(cursors.latestEmittedAts(chats)).size(), 2);
    EXPECT_EQ(runTask(cursors.latestPreviews(chats)).size(), 2);
}

} // namespace
