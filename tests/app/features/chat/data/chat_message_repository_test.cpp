#include "app/features/chat/data/chat_message_repository.h"

#include "chat_db_fixture.h"

#include <QStringList>

using namespace chattest;
using testsupport::runTask;

namespace {

QStringList idsOf(const std::vector<Message>& messages)
{
    QStringList ids;
    for (const Message& m : messages) ids << m.id;
    return ids;
}

MediaFragment fileFragment(QString name, QString url = QStringLiteral("https://files.test/f"))
{
    MediaFragment f;
    f.kind = QStringLiteral("file");
    f.url = std::move(url);
    f.name = std::move(name);
    return f;
}

class ChatMessageRepositoryTest : public ChatDbTest {
protected:
    ChatMessageRepository repo{*db};

    void store(const Message& m) { runTask(repo.upsertFinalized(m)); }
    QString column(const QString& id, const QString& name)
    {
        auto rows = runTask(db->select("SELECT " + name + " AS v FROM messages WHERE id = ?", {id}));
        return rows.empty() ? QStringLiteral("<none>") : sqlValueText(rows.front().value("v"));
    }
};

TEST_F(ChatMessageRepositoryTest, StoresFinalizedMessagesAndReadsThemBack)
{
    Message m = textMessage("m1", "c1", 100);
    m.clientMsgId = QStringLiteral("cm1");
    m.senderDisplayName = QStringLiteral("Peer");
    m.mode = MessageMode::thinking;
    m.mentions = {MentionFragment{QStringLiteral("me"), QStringLiteral("Me")}};
    m.metadata = Json{{"kind", "x"}};
    store(m);

    Message optimistic = textMessage("", "c1", 200);
    store(optimistic);

    EXPECT_TRUE(runTask(repo.existsById("m1")));
    EXPECT_FALSE(runTask(repo.existsById("")));
    auto latest = runTask(repo.latestMessage("c1"));
    ASSERT_TRUE(latest);
    EXPECT_EQ(*latest, m);
    EXPECT_EQ(column("m1", "mode"), "thinking");
    EXPECT_EQ(column("m1", "body_json"), R"([{"kind":"text","text":"hello"}])");
    EXPECT_EQ(runTask(db->select("SELECT COUNT(*) AS n FROM messages")).front().read<int64_t>("n"), 1);
}

TEST_F(ChatMessageRepositoryTest, UpsertKeepsRevokedAndStoredClientId)
{
    Message m = textMessage("m1", "c1", 100);
    m.clientMsgId = QStringLiteral("cm1");
    store(m);
    runTask(db->execute("UPDATE messages SET revoked = 1 WHERE id = 'm1'"));

    store(textMessage("m1", "c1", 100, "edited")); // no client id
    EXPECT_EQ(column("m1", "client_msg_id"), "cm1");
    EXPECT_EQ(column("m1", "revoked"), "1");
    EXPECT_EQ(column("m1", "body_json"), R"([{"kind":"text","text":"edited"}])");
}

TEST_F(ChatMessageRepositoryTest, AnUpsertNamingAnotherChatOrSenderIsRefused)
{
    store(textMessage("m1", "c1", 100));
    Message otherChat = textMessage("m1", "c2", 100, "moved");
    Message otherSender = textMessage("m1", "c1", 100, "forged");
    otherSender.senderId = QStringLiteral("u-mallory");
    for (const Message& m : {otherChat, otherSender}) store(m);
    EXPECT_EQ(column("m1", "chat_id"), "c1");
    EXPECT_EQ(column("m1", "sender_id"), textMessage("m1", "c1", 100).senderId);
    EXPECT_EQ(column("m1", "body_json"), R"([{"kind":"text","text":"hello"}])");
}

TEST_F(ChatMessageRepositoryTest, SecondIdWithTheSameClientIdFailsOnTheUniqueIndex)
{
    Message a = textMessage("m1", "c1", 100);
    a.clientMsgId = QStringLiteral("cm1");
    store(a);
    Message b = a;
    b.id = QStringLiteral("m2");
    EXPECT_THROW(store(b), SqliteException);
}

TEST_F(ChatMessageRepositoryTest, PagesBackwardsOldestFirstWithTheIdTieBreak)
{
    for (int i = 0; i < 120; ++i) store(textMessage(QStringLiteral("m%1").arg(i, 3, 10, QChar('0')), "c1", 1'000 + i));
    store(textMessage("other", "c2", 5'000));

    auto first = runTask(repo.loadPage("c1"));
    ASSERT_EQ(first.size(), 50u);
    EXPECT_EQ(first.front().id, "m070");
    EXPECT_EQ(first.back().id, "m119");
    auto second = runTask(repo.loadPage("c1", {first.front().emittedAt, first.front().id}));
    ASSERT_EQ(second.size(), 50u);
    EXPECT_EQ(second.front().id, "m020");
    auto third = runTask(repo.loadPage("c1", {second.front().emittedAt, second.front().id}));
    ASSERT_EQ(third.size(), 20u);
    EXPECT_EQ(third.front().id, "m000");
    EXPECT_EQ(idsOf(runTask(repo.loadPage("c1", {.beforeEmittedAt = 1'010}))), idsOf(first)); // half a cursor

    for (QString id : {"t4", "t5", "t6"}) store(textMessage(id, "c3", 7));
    EXPECT_EQ(idsOf(runTask(repo.loadPage("c3", {7, QStringLiteral("t5")}))), QStringList{"t4"});
}

TEST_F(ChatMessageRepositoryTest, MediaMessagesAreThoseWithAUrlNewestFirst)
{
    Message photo = textMessage("m1", "c1", 1);
    photo.fragments = {fileFragment("a.pdf")};
    Message later = photo;
    later.id = QStringLiteral("m3");
    later.emittedAt = 3;
    store(photo);
    store(textMessage("m2", "c1", 2));
    store(later);
    EXPECT_EQ(idsOf(runTask(repo.loadMediaMessages("c1"))), (QStringList{"m3", "m1"}));
    EXPECT_TRUE(runTask(repo.loadMediaMessages("")).empty());
}

TEST_F(ChatMessageRepositoryTest, SearchMatchesTextsAndFileNamesNotJsonKeys)
{
    store(textMessage("m1", "c1", 1, "plain words"));
    store(textMessage("m2", "c1", 2, "Hello World"));
    store(textMessage("m3", "c2", 3, "100% sure"));
    store(textMessage("m4", "c2", 4, "1000 sure"));
    store(textMessage("m5", "c2", 5, "snake_case"));
    store(textMessage("m6", "c2", 6, "snakeXcase"));
    Message file = textMessage("m7", "c1", 7);
    file.fragments = {fileFragment("Report.PDF")};
    store(file);
    Message image = textMessage("m8", "c1", 8);
    image.fragments = {MediaFragment{.kind = "image", .url = "https://files.test/i", .name = "report.png"}};
    store(image);
    runTask(db->execute("UPDATE messages SET body_json = 'not json' WHERE id = 'm1'"));
    store(textMessage("m9", "c1", 9, "plain again"));

    struct Case {
        QString query;
        std::optional<QString> chatId;
        QStringList ids;
    };
    const std::vector<Case> cases = {
        {"  world ", {}, {"m2"}},
        {"text", {}, {}},  // only the key of every text fragment
        {"kind", {}, {}},
        {"url", {}, {}},
        {"%", {}, {"m3"}}, // literal, not a wildcard
        {"0% s", {}, {"m3"}},
        {"e_c", {}, {"m5"}},
        {"report", {}, {"m7"}}, // file names; image names are not files
        {"plain", {}, {"m9"}},  // an unreadable body is skipped, not an error
        {"sure", QStringLiteral("c2"), {"m4", "m3"}},
        {"sure", QStringLiteral("c1"), {}},
        {"   ", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(idsOf(runTask(repo.searchMessages(c.query, c.chatId))), c.ids) << c.query.toStdString();
}

TEST_F(ChatMessageRepositoryTest, SearchStopsAtSixtyNewestFirst)
{
    for (int i = 0; i < 70; ++i) store(textMessage(QStringLiteral("m%1").arg(i, 2, 10, QChar('0')), "c1", i, "needle"));
    auto hits = runTask(repo.searchMessages("needle"));
    ASSERT_EQ(hits.size(), 60u);
    EXPECT_EQ(hits.front().id, "m69");
    EXPECT_EQ(hits.back().id, "m10");
}

TEST_F(ChatMessageRepositoryTest, DeletesByIdsWithinTheChatInSlices)
{
    QSet<QString> ids;
    for (int i = 0; i < 1'200; ++i) {
        store(textMessage(QStringLiteral("m%1").arg(i), "c1", i));
        ids.insert(QStringLiteral("m%1").arg(i));
    }
    store(textMessage("keep", "c1", 5'000));
    store(textMessage("x", "c2", 1));

    EXPECT_EQ(runTask(repo.deleteByIds("c2", {"m1", "m2"})), 0);
    EXPECT_EQ(runTask(repo.deleteByIds("c1", {})), 0);
    EXPECT_EQ(runTask(repo.deleteByIds("c1", ids)), 1'200);
    EXPECT_EQ(idsOf(runTask(repo.loadPage("c1"))), QStringList{"keep"});
    EXPECT_EQ(runTask(repo.deleteByChatId("")), 0);
    EXPECT_EQ(runTask(repo.deleteByChatId("c1")), 1);
    EXPECT_TRUE(runTask(repo.existsById("x")));
}

} // namespace
