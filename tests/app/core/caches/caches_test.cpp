// The cache repositories over a real database file: conversation list, friends and profiles.
#include "app/core/db/caches/chat_list_cache_repository.h"
#include "app/core/db/caches/friends_cache_repository.h"
#include "app/core/db/caches/user_profile_cache_repository.h"

#include "platform/log/logger.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Each test gets its own fixture object, so it starts with a new temporary directory, a new
// database and the clock at 5'000. The three repositories share that one AppDatabase, which lets a
// test write through a repository and then read the raw row through db.
class CacheTest : public ::testing::Test {
protected:
    // The directory path is copied into the lambda, so the provider given to the database holds no
    // reference to the fixture itself.
    CacheTest() : db(AppDatabase::inDirectory([d = dir.path()]() -> Task<QString> { co_return d; }))
    {
        // Log lines are captured so tests can check what a repository reports. The hook returned
        // here is kept for the destructor to put back.
        previousHook = setPrintHook([this](const std::string& line) { printed.push_back(line); });
    }
    ~CacheTest() override
    {
        // The installed hook captures this and appends to printed, so it must be gone before the
        // members are destroyed.
        setPrintHook(previousHook);
        runTask(db->close());
    }

    // Fields not set here keep their defaults, which lets tests compare whole Chat objects. lastAt
    // decides the position in loadAll.
    Chat chat(const QString& id, int64_t lastAt)
    {
        Chat c;
        c.id = id;
        c.type = "group";
        c.title = "T " + id;
        c.lastMessageEmittedAt = lastAt;
        c.avatarUrl = "https://a/" + id;
        return c;
    }
    QStringList ids(const std::vector<Chat>& chats)
    {
        QStringList out;
        for (const auto& c : chats) out << c.id;
        return out;
    }
    // Writes the column directly, bypassing the repository's own encoding, so a test can plant
    // text the repository would not produce. Binding the values avoids quoting trouble with the
    // JSON.
    void setPeerJson(const QString& chatId, const QString& text)
    {
        runTask(db->execute("UPDATE chats SET peer_json = ? WHERE chat_id = ?", {text, chatId}));
    }

    // Declaration order matters here: dir must exist before db is built from its path, and db
    // before the repositories that bind to it. Destruction runs in reverse, so the directory
    // outlives the database.
    testsupport::TempDir dir;
    VirtualClock clock{5'000};
    ScopedClock useClock{clock};
    std::unique_ptr<AppDatabase> db;
    ChatListCacheRepository chats{*db};
    FriendsCacheRepository friends{*db};
    UserProfileCacheRepository profiles{*db};
    std::vector<std::string> printed;
    PrintHook previousHook;
};

TEST_F(CacheTest, ChatListRoundTripsAndOrdersByLastMessageThenIdDescending)
{
    Chat direct = chat("c-b", 100);
    direct.type = "direct";
    // The missing avatar is deliberate: it must be stored as an explicit JSON null, which the raw
    // row check below compares character by character.
    direct.peer = ChatPeer{.id = "u9", .nickname = "Nine", .avatarUrl = std::nullopt, .type = "agent"};
    direct.updatedAtRaw = "2026-01-01T00:00:00Z";
    direct.mentionedMe = true;
    runTask(chats.replaceAll({chat("c-a", 100), direct, chat("c-never", 0), chat("c-z", 300)}));

    auto loaded = runTask(chats.loadAll());
    // c-z leads with 300, c-b and c-a tie at 100 and fall back to id descending, and c-never with
    // 0 comes last. The rows were passed in a different order, so insertion order cannot satisfy
    // this.
    EXPECT_EQ(ids(loaded), (QStringList{"c-z", "c-b", "c-a", "c-never"}));
    Chat expected = direct;
    expected.mentionedMe = false; // not stored
    EXPECT_EQ(loaded[1], expected);
    auto raw = runTask(db->chats().selectOne({.where = ChatsTable::chatId.eq("c-b")}));
    EXPECT_EQ(raw->peerJson, QString(R"({"id":"u9","nickname":"Nine","avatar_url":null,"type":"agent"})"));
    EXPECT_EQ(raw->cachedAt, 5'000);
}

TEST_F(CacheTest, ChatListReplaceAllIsAtomicAndAnEmptyAnswerEmptiesTheCache)
{
    runTask(chats.replaceAll({chat("c1", 1), chat("c2", 2)}));
    // The duplicate id fails the batch after the old rows were due for replacement. Neither c3 may
    // appear, and c1 and c2 must both survive.
    EXPECT_THROW(runTask(chats.replaceAll({chat("c3", 3), chat("c3", 4)})), SqliteException);
    EXPECT_EQ(ids(runTask(chats.loadAll())), (QStringList{"c2", "c1"})); // rolled back

    // A conversation removed on the service must not come back from the cache.
    runTask(chats.replaceAll({}));
    EXPECT_TRUE(runTask(chats.loadAll()).empty());
}

TEST_F(CacheTest, ADamagedPeerCostsOnlyThePeer)
{
    // The descending times 4, 3, 2, 1 fix the load order, so loaded[0] to loaded[3] match the four
    // kinds of damage planted below.
    runTask(chats.replaceAll({chat("empty", 4), chat("notjson", 3), chat("noid", 2), chat("notype", 1)}));
    setPeerJson("empty", "");
    setPeerJson("notjson", "{oops");
    setPeerJson("noid", R"({"nickname":"x"})");
    setPeerJson("notype", R"({"id":"u1","nickname":"N","avatar_url":"https://p"})");
    // Drops anything logged during setup, so the count below covers loadAll alone.
    printed.clear();

    auto loaded = runTask(chats.loadAll());
    ASSERT_EQ(ids(loaded), (QStringList{"empty", "notjson", "noid", "notype"}));
    EXPECT_FALSE(loaded[0].peer);
    EXPECT_FALSE(loaded[1].peer);
    EXPECT_FALSE(loaded[2].peer);
    ASSERT_TRUE(loaded[3].peer);
    // A peer without a type is still usable and falls back to "user", while one without an id is
    // dropped.
    EXPECT_EQ(loaded[3].peer->type, "user");
    EXPECT_EQ(loaded[3].peer->avatarUrl, QString("https://p"));
    // Four peers were altered but only two lines are expected: empty text counts as no peer and is
    // not reported, and a missing type is not an error.
    ASSERT_EQ(printed.size(), 2u);
    // rfind with position 0 returns 0 only when the line starts with the prefix. The error text
    // that follows is left unchecked and printed on failure.
    EXPECT_EQ(printed[0].rfind("[chats-cache] peer decode failed for notjson: ", 0), 0u) << printed[0];
    EXPECT_EQ(printed[1].rfind("[chats-cache] peer decode failed for noid: ", 0), 0u) << printed[1];
}

TEST_F(CacheTest, ApplyIncomingUpdatesTheListedRowOrCreatesAPlaceholder)
{
    Chat listed = chat("c1", 10);
    listed.peer = ChatPeer{.id = "u1", .nickname = "One"};
    listed.createdAt = 7;
    listed.updatedAtRaw = "raw";
    runTask(chats.upsertOne(listed));

    // Moves the clock to 6'000, so a cachedAt written by applyIncoming differs from the 5'000 of
    // the first upsert.
    clock.advance(1'000);
    runTask(chats.applyIncoming("c1", 900, "hello", 3));
    runTask(chats.applyIncoming("new", 800, "first", 1));

    auto rows = runTask(db->chats().select({.orderBy = {ChatsTable::chatId.asc()}}));
    ASSERT_EQ(rows.size(), 2u);
    // Title, type, peer, createdAt and updatedAtRaw must survive from the upsert. Only the message
    // fields, updatedAt and cachedAt change, with updatedAt taking the message time 900.
    ChatRow updated = rows[0];
    EXPECT_EQ(updated.title, "T c1");
    EXPECT_EQ(updated.type, "group");
    EXPECT_TRUE(updated.peerJson);
    EXPECT_EQ(updated.createdAt, 7);
    EXPECT_EQ(updated.updatedAtRaw, QString("raw"));
    EXPECT_EQ(updated.updatedAt, 900);
    EXPECT_EQ(updated.lastMessageEmittedAt, 900);
    EXPECT_EQ(updated.lastMessagePreview, "hello");
    EXPECT_EQ(updated.unreadCount, 3);
    EXPECT_EQ(updated.cachedAt, 6'000);
    // A message for an unlisted conversation creates a direct chat with an empty title and no
    // peer. Its times come from the message, except createdAt, which stays 0.
    EXPECT_EQ(rows[1], (ChatRow{.chatId = "new", .type = "direct", .title = "", .avatarUrl = "", .peerJson = {},
                                .createdAt = 0, .updatedAt = 800, .updatedAtRaw = {}, .unreadCount = 1,
                                .lastMessageEmittedAt = 800, .lastMessagePreview = "first", .cachedAt = 6'000}));

    // The clock now reads 7'000, so a mark-read that touched cachedAt would show up against the
    // expected 6'000.
    clock.advance(1'000);
    runTask(chats.applyMarkRead("c1"));
    runTask(chats.applyMarkRead("unknown"));
    auto read = runTask(db->chats().selectOne({.where = ChatsTable::chatId.eq("c1")}));
    EXPECT_EQ(read->unreadCount, 0);
    EXPECT_EQ(read->cachedAt, 6'000); // mark-read leaves the write time alone
}

TEST_F(CacheTest, UpsertOneReplacesEveryColumnAndDeleteByIdsRemovesOnlyThose)
{
    Chat c = chat("c1", 1);
    c.peer = ChatPeer{.id = "u1", .nickname = "One"};
    runTask(chats.upsertOne(c));
    // Clearing the peer and title before the second upsert catches a merge that would skip empty
    // values and keep the old ones.
    c.peer.reset();
    c.title = "";
    runTask(chats.upsertOne(c));
    runTask(chats.upsertOne(chat("c2", 2)));
    // The newest conversation comes first, so back() is c1 with time 1, behind c2 with time 2.
    EXPECT_EQ(runTask(chats.loadAll()).back(), c);

    // An empty id list must delete nothing, and an id without a row must not disturb the rest. c1
    // surviving below covers both.
    runTask(chats.deleteByIds({}));
    runTask(chats.deleteByIds({"c2", "missing"}));
    EXPECT_EQ(ids(runTask(chats.loadAll())), QStringList{"c1"});
}

TEST_F(CacheTest, FriendsKeepTheirOrderAndFieldsAndAreReplacedAsAWhole)
{
    auto friendNamed = [](const QString& id) {
        Friendship f;
        f.id = id;
        f.name = "N" + id;
        f.avatarUrl = "https://a/" + id;
        f.type = "agent";
        f.bio = "bio";
        f.status = "online";
        // Friend A has neither owner nor remark, so the round trip also covers empty strings in
        // those fields.
        f.ownerId = id == "A" ? "" : "owner";
        f.remark = id == "A" ? "" : "R";
        return f;
    };
    // B, A, C is sorted in neither direction, so getting the same list back shows that the given
    // order itself is kept.
    std::vector<Friendship> list{friendNamed("B"), friendNamed("A"), friendNamed("C")};
    runTask(friends.replaceAll(list));
    EXPECT_EQ(runTask(friends.loadAll()), list);

    // The repeated D makes the whole replacement fail, and the earlier list must still be there in
    // full.
    EXPECT_THROW(runTask(friends.replaceAll({friendNamed("D"), friendNamed("D")})), SqliteException);
    EXPECT_EQ(runTask(friends.loadAll()), list);

    // A friends list that became empty on the service: the removed friends must not return.
    runTask(friends.replaceAll({}));
    EXPECT_TRUE(runTask(friends.loadAll()).empty());
}

TEST_F(CacheTest, ProfilesUpsertOverwriteAndDelete)
{
    UserProfile p;
    p.id = "u1";
    p.name = "Name";
    p.type = "agent";
    p.avatarUrl = "https://a";
    p.bio = "bio";
    p.agentId = "agt_1";
    p.ownerId = "u0";
    p.platform = "desktop";
    p.source = "connector";
    p.thirdPartyAgentId = "tp";
    runTask(profiles.upsert(p));
    runTask(profiles.upsert(UserProfile{})); // empty id: nothing

    UserProfile expected = p;
    // thirdPartyAgentId does not survive the round trip, so it is cleared in the expected value.
    // The single-element comparison also shows that the profile with an empty id left no row.
    expected.thirdPartyAgentId.clear();
    EXPECT_EQ(runTask(profiles.loadAll()), std::vector<UserProfile>{expected});

    // Only the id is set, so the second upsert must blank every stored field instead of keeping
    // the old values.
    UserProfile emptied;
    emptied.id = "u1";
    runTask(profiles.upsert(emptied));
    EXPECT_EQ(runTask(profiles.loadAll()), std::vector<UserProfile>{emptied});

    runTask(profiles.deleteById("nobody"));
    runTask(profiles.deleteById("u1"));
    EXPECT_TRUE(runTask(profiles.loadAll()).empty());
}

} // namespace
