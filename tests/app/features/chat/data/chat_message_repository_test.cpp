/*
 * Exercises the message repository against a real SQLite file that the base fixture opens in a
 * temporary folder. Tests write through the repository's single and batch calls, then check the
 * result through its own reads or through raw SQL, which shows columns just as they are stored.
 * Raw SQL also sets up states such as a revoked row, a recall tombstone, a damaged body or a
 * trigger that refuses one id. The kill test starts this same program as a child, which stores
 * batches and reports them on stdout, and then opens the child's database itself.
 */
#include "app/features/chat/data/chat_message_repository.h"

#include "chat_db_fixture.h"
#include "platform/log/logger.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <cstdio>

using namespace chattest;
using testsupport::runTask;

namespace {

// Keeps the order of the messages, so comparing the result with a list checks the sort order as
// well as the contents.
QStringList idsOf(const std::vector<Message>& messages)
{
    QStringList ids;
    for (const Message& m : messages) ids << m.id;
    return ids;
}

// The kind "file" matters to the search test, which finds names of files but not of images. The
// default url is what makes a message with this fragment count as media.
MediaFragment fileFragment(QString name, QString url = QStringLiteral("https://files.test/f"))
{
    MediaFragment f;
    f.kind = QStringLiteral("file");
    f.url = std::move(url);
    f.name = std::move(name);
    return f;
}

// The base constructor has opened the database before `repo` is built on it, and `repo` is gone
// before the base destructor closes it.
class ChatMessageRepositoryTest : public ChatDbTest {
protected:
    ChatMessageRepository repo{*db};

    // Drops whatever the upsert returns, so a skipped or refused write passes silently and the
    // test has to look at the table afterwards. An exception still reaches the caller.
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

    // A message without an id is not stored. Its time, 200, is later than that of m1, so it would
    // come back as the latest message if it had been written.
    Message optimistic = textMessage("", "c1", 200);
    store(optimistic);

    EXPECT_TRUE(runTask(repo.existsById("m1")));
    EXPECT_FALSE(runTask(repo.existsById("")));
    auto latest = runTask(repo.latestMessage("c1"));
    ASSERT_TRUE(latest);
    // Compares the whole message, so the client id, sender name, mode, mentions and metadata must
    // all survive the round trip.
    EXPECT_EQ(*latest, m);
    EXPECT_EQ(column("m1", "mode"), "thinking");
    EXPECT_EQ(column("m1", "body_json"), R"([{"kind":"text","text":"hello"}])");
    EXPECT_EQ(runTask(db->select("SELECT COUNT(*) AS n FROM messages")).front().read<int64_t>("n"), 1);
}

// Each body is stored under the same id, so from the second pass on this also checks that an
// update replaces the old body completely.
TEST_F(ChatMessageRepositoryTest, TheStoredBodyIsTheFragmentsJsonList)
{
    // Collects U+0000 to U+0020, 33 characters including NUL, which JSON has to escape except for
    // the final space.
    QString controls;
    for (char16_t c = 0; c <= 0x20; ++c) controls += QChar(c);
    // UTF-16 units with a lone high surrogate after "a", a lone low one after "b", a proper pair
    // after "c" and a lone high one at the end. The stored text must treat the broken ones just as
    // the JSON dump does.
    const char16_t unpaired[] = {u'a', 0xd83d, u'b', 0xde00, u'c', 0xd83d, 0xde00, 0xd83d};
    const std::vector<std::vector<Fragment>> bodies{
        {},
        {TextFragment{""}},
        {TextFragment{controls + QStringLiteral("\x7f")}},
        {TextFragment{QString::fromUtf8("quote \" back\\ slash/ caf\u00e9 \U0001F600 </>")}},
        {TextFragment{QString(reinterpret_cast<const QChar*>(unpaired), 8)}},
        {TextFragment{"a"}, MentionFragment{QStringLiteral("u1"), QStringLiteral("Ann")}, TextFragment{"b"}},
        {fileFragment("report.pdf"), TextFragment{"see"}},
    };
    for (const auto& fragments : bodies) {
        Json list = Json::array();
        for (const Fragment& f : fragments) list.push_back(f.toJson());
        Message m = textMessage("m1", "c1", 1);
        m.fragments = fragments;
        store(m);
        EXPECT_EQ(column("m1", "body_json"), json::toQString(list.dump()));
    }
}

TEST_F(ChatMessageRepositoryTest, StoredAmongFindsTheStoredIdsAcrossSlices)
{
    // More ids than one statement takes: the answer spans every slice.
    std::vector<QString> asked{QString(), QStringLiteral("s1")};
    // With the empty id, "s1" and the repeated "a0" this makes 1,203 ids to ask for.
    for (int i = 0; i < 1200; ++i) asked.push_back("a" + QString::number(i));
    // "s1" and "a0" stand at the front of the list and "a699" at index 701, so an answer taken
    // from the first few hundred ids alone would lack one.
    for (const char* id : {"s1", "a0", "a699"}) store(textMessage(id, "c1", 100));
    asked.push_back(QStringLiteral("a0")); // asked twice
    EXPECT_EQ(runTask(repo.storedAmong(asked)), (QSet<QString>{"s1", "a0", "a699"}));
    EXPECT_TRUE(runTask(repo.storedAmong({})).isEmpty());
}

TEST_F(ChatMessageRepositoryTest, UpsertKeepsRevokedAndStoredClientId)
{
    Message m = textMessage("m1", "c1", 100);
    m.clientMsgId = QStringLiteral("cm1");
    store(m);
    // Sets the flag by SQL, as the message stored next carries no sign of it. An upsert that
    // rewrote the whole row would clear it.
    runTask(db->execute("UPDATE messages SET revoked = 1 WHERE id = 'm1'"));

    store(textMessage("m1", "c1", 100, "edited")); // no client id
    EXPECT_EQ(column("m1", "client_msg_id"), "cm1");
    EXPECT_EQ(column("m1", "revoked"), "1");
    EXPECT_EQ(column("m1", "body_json"), R"([{"kind":"text","text":"edited"}])");
}

// The chat and sender of a stored id are fixed. An upsert that disagrees with either changes
// nothing, not even the body, and raises no error, since `store` would let an exception through.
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

// A taken client id under a new message id is an error, not an update of the first row: the
// exception comes out through `runTask`.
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
    // Ids are padded to three digits so that their text order matches their time order: m000 at
    // 1,000 up to m119 at 1,119.
    for (int i = 0; i < 120; ++i) store(textMessage(QStringLiteral("m%1").arg(i, 3, 10, QChar('0')), "c1", 1'000 + i));
    // Newer than every row of c1, so it would head the first page if the chat were not part of the
    // query.
    store(textMessage("other", "c2", 5'000));

    auto first = runTask(repo.loadPage("c1"));
    ASSERT_EQ(first.size(), 50u);
    EXPECT_EQ(first.front().id, "m070");
    EXPECT_EQ(first.back().id, "m119");
    // The cursor is the oldest row already shown and is itself left out. From m070 the next page
    // is m020 to m069, and from m020 the last one is the remaining 20 rows, m000 to m019.
    auto second = runTask(repo.loadPage("c1", {first.front().emittedAt, first.front().id}));
    ASSERT_EQ(second.size(), 50u);
    EXPECT_EQ(second.front().id, "m020");
    auto third = runTask(repo.loadPage("c1", {second.front().emittedAt, second.front().id}));
    ASSERT_EQ(third.size(), 20u);
    EXPECT_EQ(third.front().id, "m000");
    // A time without an id is ignored and the newest page comes back. Had 1,010 been used as a
    // limit, only m000 to m009 would be left.
    EXPECT_EQ(idsOf(runTask(repo.loadPage("c1", {.beforeEmittedAt = 1'010}))), idsOf(first)); // half a cursor

    // Three rows share the time 7, so only the id can place the cursor. Comparing times alone
    // would either lose t4 or show t5 and t6 again.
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
    // Plain text has no url, so this row must be missing from the media list although it lies
    // between the two others in time.
    store(textMessage("m2", "c1", 2));
    store(later);
    EXPECT_EQ(idsOf(runTask(repo.loadMediaMessages("c1"))), (QStringList{"m3", "m1"}));
    EXPECT_TRUE(runTask(repo.loadMediaMessages("")).empty());
}

TEST_F(ChatMessageRepositoryTest, SearchMatchesTextsAndFileNamesNotJsonKeys)
{
    store(textMessage("m1", "c1", 1, "plain words"));
    store(textMessage("m2", "c1", 2, "Hello World"));
    // The next four texts come in pairs that differ only where SQL's LIKE has wildcards. Taken as
    // a pattern, "0% s" would also match "1000 sure", and "e_c" would also match "snakeXcase".
    store(textMessage("m3", "c2", 3, "100% sure"));
    store(textMessage("m4", "c2", 4, "1000 sure"));
    store(textMessage("m5", "c2", 5, "snake_case"));
    store(textMessage("m6", "c2", 6, "snakeXcase"));
    Message file = textMessage("m7", "c1", 7);
    file.fragments = {fileFragment("Report.PDF")};
    store(file);
    // Shares the name "report" with the file above but has the kind "image", so the query "report"
    // must return m7 alone.
    Message image = textMessage("m8", "c1", 8);
    image.fragments = {MediaFragment{.kind = "image", .url = "https://files.test/i", .name = "report.png"}};
    store(image);
    // Leaves m1 with a body that does not parse, so only m9 may answer the query "plain".
    runTask(db->execute("UPDATE messages SET body_json = 'not json' WHERE id = 'm1'"));
    store(textMessage("m9", "c1", 9, "plain again"));
    store(textMessage("m10", "c3", 10, "Ärger im Büro"));
    store(textMessage("m11", "c3", 11, "ПРИВЕТ, Σοφία"));

    // An empty `chatId` searches all conversations. `ids` is compared in order, newest first:
    // "sure" in c2 gives m4 before m3.
    struct Case {
        QString query;
        std::optional<QString> chatId;
        QStringList ids;
    };
    // The first case shows that the query is trimmed and its case ignored. A query of blanks alone
    // finds nothing rather than everything.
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
        // Case folds in every script, not only ASCII.
        {"ärger", {}, {"m10"}},
        {"BÜRO", {}, {"m10"}},
        {"привет", {}, {"m11"}},
        {"ΣΟΦΊΑ", {}, {"m11"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(idsOf(runTask(repo.searchMessages(c.query, c.chatId))), c.ids) << c.query.toStdString();
}

TEST_F(ChatMessageRepositoryTest, SearchStopsAtSixtyNewestFirst)
{
    // All 70 match, at times 0 to 69. With the limit of 60 the hits run from m69 down to m10, and
    // the ten oldest are dropped.
    for (int i = 0; i < 70; ++i) store(textMessage(QStringLiteral("m%1").arg(i, 2, 10, QChar('0')), "c1", i, "needle"));
    auto hits = runTask(repo.searchMessages("needle"));
    ASSERT_EQ(hits.size(), 60u);
    EXPECT_EQ(hits.front().id, "m69");
    EXPECT_EQ(hits.back().id, "m10");
}

TEST_F(ChatMessageRepositoryTest, DeletesByIdsWithinTheChatInSlices)
{
    QSet<QString> ids;
    std::vector<Message> many;
    for (int i = 0; i < 1'200; ++i) {
        many.push_back(textMessage(QStringLiteral("m%1").arg(i), "c1", i));
        ids.insert(QStringLiteral("m%1").arg(i));
    }
    runTask(repo.upsertFinalizedMany(std::move(many))); // one transaction: 1,200 disk flushes took seconds
    store(textMessage("keep", "c1", 5'000));
    store(textMessage("x", "c2", 1));

    // Both ids exist, but in c1. Deleting them by way of c2 must remove nothing.
    EXPECT_EQ(runTask(repo.deleteByIds("c2", {"m1", "m2"})), 0);
    EXPECT_EQ(runTask(repo.deleteByIds("c1", {})), 0);
    // The count returned is the sum over all slices, not that of the last one.
    EXPECT_EQ(runTask(repo.deleteByIds("c1", ids)), 1'200);
    EXPECT_EQ(idsOf(runTask(repo.loadPage("c1"))), QStringList{"keep"});
    // An empty chat id deletes nothing. After that only "keep" is left in c1, hence the count of
    // 1, and the row of c2 stays.
    EXPECT_EQ(runTask(repo.deleteByChatId("")), 0);
    EXPECT_EQ(runTask(repo.deleteByChatId("c1")), 1);
    EXPECT_TRUE(runTask(repo.existsById("x")));
}

} // namespace

TEST_F(ChatMessageRepositoryTest, StoresManyInOneGoAndUpdatesLikeOneByOne)
{
    store(textMessage("m1", "c1", 100, "old"));
    // Gives the stored row a flag and a client id that the batch below does not carry, to check
    // that a batch update keeps them as a single upsert does.
    runTask(db->execute("UPDATE messages SET revoked = 1, client_msg_id = 'cm1' WHERE id = 'm1'"));
    const std::vector<bool> stored = runTask(repo.upsertFinalizedMany(
        {textMessage("m1", "c1", 100, "new"), textMessage("", "c1", 150), textMessage("m2", "c1", 200)}));
    // There is one answer for each input, in input order. True means that the row did not fail,
    // not that it was written: the message without an id gives true and is not in the table.
    EXPECT_EQ(stored, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(idsOf(runTask(repo.loadPage("c1"))), (QStringList{"m1", "m2"}));
    EXPECT_EQ(column("m1", "body_json"), R"([{"kind":"text","text":"new"}])");
    EXPECT_EQ(column("m1", "revoked"), "1");
    EXPECT_EQ(column("m1", "client_msg_id"), "cm1");
    EXPECT_TRUE(runTask(repo.upsertFinalizedMany({})).empty());
}

TEST_F(ChatMessageRepositoryTest, ARowThatCannotBeStoredCostsOnlyItselfInABatch)
{
    // The trigger makes SQLite raise an error for m2 alone, which is how a single bad row is
    // staged in the middle of a batch.
    runTask(db->execute("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id = 'm2' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const std::vector<bool> stored = runTask(repo.upsertFinalizedMany(
        {textMessage("m1", "c1", 100), textMessage("m2", "c1", 200), textMessage("m3", "c1", 300)}));
    // The error is reported as false in that row's place instead of being thrown, and the rows
    // before and after it are kept.
    EXPECT_EQ(stored, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(idsOf(runTask(repo.loadPage("c1"))), (QStringList{"m1", "m3"}));
}

TEST_F(ChatMessageRepositoryTest, ABatchNeverBringsBackARecalledMessage)
{
    runTask(db->execute("INSERT INTO recall_tombstones (message_id, chat_id, created_at) VALUES ('gone', 'c1', 1)"));
    // The first round has no trigger, so the batch goes through whole. The second has one row
    // refused, which sends the batch down the row-by-row path. The tombstone has to hold on both.
    for (const bool oneByOne : {false, true}) {
        SCOPED_TRACE(oneByOne ? "one by one" : "one transaction");
        if (oneByOne)
            runTask(db->execute("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id = 'bad' "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        const std::vector<bool> stored = runTask(repo.upsertFinalizedMany(
            {textMessage("gone", "c1", 100), textMessage("m2", "c1", 200), textMessage("bad", "c1", 300)}));
        // The recalled message counts as handled and gives true, although the page below lacks it.
        // Only the row refused by the trigger gives false.
        EXPECT_EQ(stored, (std::vector<bool>{true, true, !oneByOne}));
        EXPECT_EQ(idsOf(runTask(repo.loadPage("c1"))), oneByOne ? QStringList{"m2"} : (QStringList{"m2", "bad"}));
        // Empties the messages for the next round. The tombstone lives in a table of its own and
        // stays in force.
        runTask(db->execute("DELETE FROM messages"));
    }
}

TEST_F(ChatMessageRepositoryTest, ABatchMovesNoRowToAnotherConversationOrSenderNotEvenItsOwn)
{
    store(textMessage("m1", "c1", 100, "kept"));
    // The first row clashes with one stored earlier, while the last two clash with the m2 inserted
    // by this very batch. The check must therefore see rows written moments before in the same
    // batch, not just those present when it began.
    const std::vector<bool> stored = runTask(repo.upsertFinalizedMany(
        {textMessage("m1", "c2", 100, "moved"), textMessage("m2", "c1", 200, "first"),
         textMessage("m2", "c3", 200, "second"), textMessage("m2", "c1", 200, "other sender", "intruder")}));
    EXPECT_EQ(stored, (std::vector<bool>{true, true, true, true})) << "refused rows are not failures";
    EXPECT_EQ(idsOf(runTask(repo.loadPage("c1"))), (QStringList{"m1", "m2"}));
    EXPECT_TRUE(runTask(repo.loadPage("c2")).empty());
    EXPECT_TRUE(runTask(repo.loadPage("c3")).empty());
    EXPECT_EQ(column("m1", "body_json"), R"([{"kind":"text","text":"kept"}])");
    EXPECT_EQ(column("m2", "body_json"), R"([{"kind":"text","text":"first"}])");
}

// Written in several trips to the worker: a later trip still meets the rows of an earlier one,
// and a row refused in the last trip takes nothing of the earlier trips with it.
// Rows of one batch with different sets of columns share no statement text: each keeps its own
// columns, whatever the row before it had.
TEST_F(ChatMessageRepositoryTest, InsertIfAbsentManyKeepsEachRowsColumnsAndLeavesStoredRowsAlone)
{
    store(textMessage("kept", "c1", 50, "stored first"));
    runTask(db->execute("INSERT INTO recall_tombstones (message_id, chat_id, created_at) VALUES ('gone', 'c1', 1)"));
    Message named = textMessage("named", "c1", 100, "with a name");
    named.senderDisplayName = QStringLiteral("Ada");
    named.metadata = Json{{"from_history_sync", true}};
    // Together with the name and metadata above, this gives the first row three columns that the
    // next row must not inherit.
    named.clientMsgId = QStringLiteral("cm-named"); // a column the others leave out
    Message thinking = textMessage("thinking", "c1", 200, "plain");
    thinking.mode = MessageMode::thinking;
    const ChatMessageRepository::AddedMany out = runTask(repo.insertIfAbsentMany(
        {named, thinking, textMessage("kept", "c1", 50, "changed"), textMessage("gone", "c1", 300),
         textMessage("thinking", "c1", 200, "again"), textMessage("", "c1", 400)}));
    using Added = ChatMessageRepository::Added;
    // A repeat within the batch counts as already stored, just like "kept", and so does the
    // message without an id. The recalled one has an answer of its own.
    EXPECT_EQ(out.added, (std::vector<Added>{Added::added, Added::added, Added::alreadyStored, Added::recalled,
                                             Added::alreadyStored, Added::alreadyStored}));
    EXPECT_FALSE(out.stoppedBy);
    EXPECT_EQ(idsOf(runTask(repo.loadPage("c1"))), (QStringList{"kept", "named", "thinking"}));
    // Here "null" is a stored NULL, so the row "thinking" took nothing over from "named" before
    // it. Its body is still "plain" because the later "again" was not applied.
    const struct {
        const char* id;
        const char* column;
        const char* want;
    } cells[] = {
        {"named", "sender_display_name", "Ada"},
        {"named", "metadata_json", R"({"from_history_sync":true})"},
        {"named", "mode", "normal"},
        {"named", "client_msg_id", "cm-named"},
        {"thinking", "sender_display_name", "null"},
        {"thinking", "metadata_json", "null"},
        {"thinking", "mode", "thinking"},
        {"thinking", "client_msg_id", "null"},
        {"thinking", "body_json", R"([{"kind":"text","text":"plain"}])"},
        {"kept", "body_json", R"([{"kind":"text","text":"stored first"}])"},
    };
    for (const auto& cell : cells)
        EXPECT_EQ(column(cell.id, cell.column), cell.want) << cell.id << " " << cell.column;
}

TEST_F(ChatMessageRepositoryTest, ABatchOfManyTripsIsOneWrite)
{
    // The last index is 1,200, the id that the trigger refuses in the second round.
    constexpr int kRows = 1'201;
    for (const bool refuseLast : {false, true}) {
        SCOPED_TRACE(refuseLast ? "last row refused" : "all stored");
        if (refuseLast)
            runTask(db->execute("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id = 'm1200' "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        std::vector<Message> batch;
        for (int i = 0; i < kRows; ++i) batch.push_back(textMessage(QString("m%1").arg(i), "c1", 100 + i));
        // Replaces m1100 with a copy of m3 that names another chat. It comes long after the real
        // m3 and must be turned away by it, and no row m1100 is ever stored.
        batch[1'100] = textMessage("m3", "c2", 103, "moved");
        const std::vector<bool> stored = runTask(repo.upsertFinalizedMany(std::move(batch)));
        std::vector<bool> expected(kRows, true);
        expected.back() = !refuseLast;
        EXPECT_EQ(stored, expected);
        EXPECT_EQ(column("m3", "chat_id"), "c1");
        EXPECT_EQ(column("m1099", "body_json"), R"([{"kind":"text","text":"hello"}])");
        const auto count = runTask(db->select("SELECT COUNT(*) AS n FROM messages"));
        // Of 1,201 inputs the moved copy adds no row, which leaves 1,200. In the second round the
        // refused last row is missing too, which leaves 1,199.
        EXPECT_EQ(sqlValueText(count.front().value("n")), QString::number(refuseLast ? kRows - 2 : kRows - 1));
        runTask(db->execute("DELETE FROM messages"));
    }
}

namespace {

// Must stay a multiple of `kKillBatch`, because the child fills whole batches without checking the
// upper end. These values give 32 batches.
constexpr int kKillMessages = 8'000;
constexpr int kKillBatch = 250;
// Environment variable that hands the child its database folder. Its absence tells the child test
// that it was not started by the kill test.
const char* const kKillChildDir = "HALVORN_BATCH_STORE_CHILD_DIR";

// Returns the complete lines read so far and keeps an unfinished tail in `pending` for the next
// call: "acked 250\nack" gives one line and leaves "ack". It returns every line, so callers pick
// out the ones they want.
QStringList ackedLines(QProcess& child, QByteArray& pending)
{
    pending += child.readAllStandardOutput();
    QStringList lines;
    while (pending.contains('\n')) {
        const qsizetype end = pending.indexOf('\n');
        lines << QString::fromUtf8(pending.left(end));
        pending.remove(0, end + 1);
    }
    return lines;
}

// Runs this same executable with a filter for the child test, which needs the extra flag because
// of its DISABLED_ prefix. The caller owns the process and has to wait for it, as this returns
// without waiting.
QProcess* startStoringChild(const QString& dir)
{
    auto* child = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kKillChildDir, dir);
    child->setProcessEnvironment(env);
    child->start(QCoreApplication::applicationFilePath(),
                 {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_BatchStoreChild.*"});
    return child;
}

} // namespace

// Run by the test below in a child process: stores every message in batches and reports a
// batch on stdout only once its transaction has returned, as the hub acknowledges it.
TEST(DISABLED_BatchStoreChild, StoresAndReportsEachBatch)
{
    const QString dir = qEnvironmentVariable(kKillChildDir);
    // Keeps the test idle when someone runs the disabled tests without the folder set.
    if (dir.isEmpty()) GTEST_SKIP();
    auto db = AppDatabase::forUser(QStringLiteral("me"), dir);
    ChatMessageRepository repo(*db);
    for (int start = 0; start < kKillMessages; start += kKillBatch) {
        std::vector<Message> batch;
        for (int i = start; i < start + kKillBatch; ++i)
            batch.push_back(textMessage(QStringLiteral("m%1").arg(i), "c1", i, QStringLiteral("text %1").arg(i)));
        const std::vector<bool> stored = runTask(repo.upsertFinalizedMany(std::move(batch)));
        // Ends the test before the report if any row failed, so a reported batch is one stored in
        // full. On the second run the rows that already exist must give true as well.
        ASSERT_EQ(std::count(stored.begin(), stored.end(), true), kKillBatch);
        // Reports the running total, not the batch size: 250, 500 and so on.
        std::printf("acked %d\n", start + kKillBatch);
        // Stdout is a pipe here and would be buffered. Without the flush a report could sit in the
        // child's memory and be lost with the kill.
        std::fflush(stdout);
    }
    std::printf("done\n");
    std::fflush(stdout);
    runTask(db->close());
}

TEST(BatchStoreKill, WhatWasAcknowledgedSurvivesSigkillAndRedeliveryStoresTheRestOnce)
{
    testsupport::TempDir dir;
    int acked = 0;
    {
        std::unique_ptr<QProcess> child(startStoringChild(dir.path()));
        QByteArray pending;
        // Killed after a few acknowledged batches, while it is inside a later one.
        while (acked < 4 * kKillBatch && child->waitForReadyRead(60'000))
            for (const QString& line : ackedLines(*child, pending))
                if (line.startsWith("acked ")) acked = line.mid(6).toInt();
        // Four batches are 1,000 messages. This fails if the child ended early or sent nothing for
        // a minute.
        ASSERT_GE(acked, 4 * kKillBatch);
        ::kill(pid_t(child->processId()), SIGKILL);
        // The child must be gone before its database is opened below, and its last output has to
        // be collected.
        ASSERT_TRUE(child->waitForFinished(60'000));
        // Reports that were already in the pipe at the kill count as acknowledged too, so the
        // total is brought up to date before it is checked.
        for (const QString& line : ackedLines(*child, pending))
            if (line.startsWith("acked ")) acked = line.mid(6).toInt();
        EXPECT_EQ(child->exitStatus(), QProcess::CrashExit);
        // If everything had been reported, the kill would have interrupted nothing and the checks
        // below would prove nothing.
        ASSERT_LT(acked, kKillMessages);
    }
    auto db = AppDatabase::forUser(QStringLiteral("me"), dir.path());
    const auto count = [&db](const QString& where) {
        return runTask(db->select("SELECT COUNT(*) AS n FROM messages WHERE " + where)).front().read<int64_t>("n");
    };
    // Times equal message numbers, so with 1,000 acknowledged the rows 0 to 999 must all be there.
    // A batch that was committed but not yet reported lies at or above `acked` and is not counted.
    EXPECT_EQ(count(QStringLiteral("emitted_at < %1").arg(acked)), acked);
    EXPECT_EQ(runTask(db->select("PRAGMA integrity_check")).front().read<QString>("integrity_check"), "ok");
    // Closes this connection before the second child opens the same file.
    runTask(db->close());

    // The service delivers everything again: each message ends up stored exactly once.
    std::unique_ptr<QProcess> again(startStoringChild(dir.path()));
    ASSERT_TRUE(again->waitForFinished(300'000));
    EXPECT_TRUE(again->readAllStandardOutput().contains("done"));
    EXPECT_EQ(again->exitCode(), 0);
    auto after = AppDatabase::forUser(QStringLiteral("me"), dir.path());
    auto rows = runTask(after->select("SELECT COUNT(*) AS n, COUNT(DISTINCT emitted_at) AS d, MAX(emitted_at) AS top "
                                      "FROM messages"));
    // The three values work together: 8,000 rows with 8,000 different times, the highest being
    // 7,999, leave no room for a gap or a duplicate.
    EXPECT_EQ(rows.front().read<int64_t>("n"), kKillMessages);
    EXPECT_EQ(rows.front().read<int64_t>("d"), kKillMessages);
    EXPECT_EQ(rows.front().read<int64_t>("top"), kKillMessages - 1);
    runTask(after->close());
}

TEST_F(ChatMessageRepositoryTest, ADamagedRowIsSkippedAndLoggedTheRestOfThePageShows)
{
    // Adding the letter's code gives the times 197 to 200, so the page order is a, b, c, d.
    for (QString id : {"a", "b", "c", "d"}) store(textMessage(id, "c1", 100 + id.at(0).unicode()));
    // Well-formed as JSON, but the number is beyond the range of a double, so the body can't be
    // read back.
    runTask(db->execute("UPDATE messages SET body_json = '[1e400]' WHERE id = 'b'"));
    // Brackets are balanced, but the arrays are nested 8,100 deep. This damages the metadata of c,
    // where b has a bad body, so both columns are covered.
    const std::string deep = R"({"x":)" + std::string(8100, '[') + std::string(8100, ']') + "}";
    runTask(db->execute("UPDATE messages SET metadata_json = ? WHERE id = 'c'", {QString::fromStdString(deep)}));

    std::vector<std::string> lines;
    // The hook captures `lines` by reference, so the previous one must be put back before this
    // test ends. It is in place only while the page loads.
    PrintHook previous = setPrintHook([&](const std::string& l) { lines.push_back(l); });
    const std::vector<Message> page = runTask(repo.loadPage("c1"));
    setPrintHook(previous);

    EXPECT_EQ(idsOf(page), (QStringList{"a", "d"}));
    const auto skipped = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("[chat.messages] W unreadable stored message skipped") != std::string::npos;
    });
    // One line for each damaged row, b and c. Neither may vanish without a trace in the log.
    EXPECT_EQ(skipped, 2);
}
