// Where a user's file lives and how it is opened: retries with their waits on virtual time,
// the move-aside rebuild of a damaged file, network-only when nothing helps.
#include "app/core/db/app_database_open.h"

#include "db_fixture.h"

#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

using testsupport::runTask;

namespace {

// Collects the printed lines for as long as it lives, then puts the earlier hook back. The hook
// holds a pointer to this object, so the object must not be copied or moved while installed.
struct CapturedLog {
    CapturedLog()
    {
        previous = setPrintHook([this](const std::string& line) { lines.push_back(QString::fromStdString(line)); });
    }
    ~CapturedLog() { setPrintHook(previous); }
    int count(const QString& prefix) const
    {
        // Matching by prefix lets a test name the stable start of a line and ignore what follows,
        // such as the rest of an error text.
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); }));
    }
    std::vector<QString> lines;
    PrintHook previous;
};

// A failed ASSERT leaves only this helper, and the calling test runs on. The bytes are on disk
// once it returns, because the QFile closes when it goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The member order matters. useClock refers to clock and so must come after it, and members are
// destroyed in reverse, so the log hook and the clock are released before the folder is removed.
class OpenPolicyTest : public ::testing::Test {
protected:
    // The tests here use the id "u:1", whose colon becomes an underscore in the folder name.
    QString userDir() const { return QDir(root.path()).filePath("halvorn/u_1"); }
    QString userFile() const { return QDir(userDir()).filePath("messages.sqlite"); }

    testsupport::TempDir root;
    // The start time is a round number because it reappears in the names of moved-aside files,
    // which the tests compare in full.
    VirtualClock clock{1'700'000'000'000};
    ScopedClock useClock{clock};
    CapturedLog log;
};

} // namespace

TEST(UserFolderTest, SanitisingReplacesEachDisallowedCharacterWithOneUnderscore)
{
    // The count goes by UTF-16 units, so the result is as long as the input. A dot is not allowed
    // either, which turns ".." into a plain name that cannot lead to the parent folder.
    const std::vector<std::pair<QString, QString>> cases{
        {"a:b/c", "a_b_c"},
        {"a/b:c", "a_b_c"},
        {"usr_0123456789ABCDEFGHJKMNPQRS", "usr_0123456789ABCDEFGHJKMNPQRS"},
        {"x-y_z", "x-y_z"},
        {"..", "__"},
        {"é", "_"},
        {QString::fromUtf8("a\xF0\x9F\x98\x80"), "a__"}, // outside the basic plane: two units, two underscores
    };
    for (const auto& [id, folder] : cases) EXPECT_EQ(AppDatabase::sanitizeUserIdForFilename(id), folder) << id.toStdString();
}

TEST(UserFolderTest, ForUserRefusesAnEmptyId)
{
    try {
        AppDatabase::forUser("");
        FAIL() << "accepted";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), "userId");
        EXPECT_EQ(e.message(), "must be non-empty");
    }
}

TEST_F(OpenPolicyTest, TheFileLivesInTheSanitisedFolderWhichIsCreatedWithItsParents)
{
    auto db = AppDatabase::forUser("a/b:c", root.path());
    // A query cannot be answered before the file is open, so after this line both the path and the
    // file on disk can be checked.
    runTask(db->select("SELECT 1"));
    EXPECT_EQ(db->path(), QDir(root.path()).filePath("halvorn/a_b_c/messages.sqlite"));
    EXPECT_TRUE(QFile::exists(db->path()));
    runTask(db->close());
}

TEST_F(OpenPolicyTest, DeleteForUserRemovesTheThreeFilesOnly)
{
    runTask(AppDatabase::deleteForUser("")); // nothing, no folder
    EXPECT_FALSE(QDir(QDir(root.path()).filePath("halvorn")).exists());
    runTask(AppDatabase::deleteForUser("u:1", root.path()));
    EXPECT_TRUE(QDir(userDir()).exists()); // created, nothing to delete
    // The empty suffix stands for the main file; the other two are the names SQLite gives to the
    // write-ahead log and its shared-memory index.
    for (const char* suffix : {"", "-wal", "-shm"}) writeFile(userFile() + suffix, "x");
    writeFile(QDir(userDir()).filePath("other.txt"), "keep");
    runTask(AppDatabase::deleteForUser("u:1", root.path()));
    EXPECT_EQ(QDir(userDir()).entryList(QDir::Files), QStringList{"other.txt"});
}

TEST_F(OpenPolicyTest, MovingAsideKeepsTheSideFilesPairedWithTheMainFile)
{
    ASSERT_TRUE(QDir().mkpath(userDir()));
    for (const char* suffix : {"", "-wal", "-shm"}) writeFile(userFile() + suffix, suffix);
    runTask(AppDatabase::moveAsideForUser("u:1", root.path()));
    // The stamp goes before the side-file suffix, giving "...-1700000000000-wal" and not
    // "...-wal.unopenable-...". SQLite looks for a log under the database's name plus "-wal", so
    // the set can still be opened together.
    const QString aside = "messages.sqlite.unopenable-1700000000000";
    QStringList want{aside, aside + "-shm", aside + "-wal"};
    EXPECT_EQ(QDir(userDir()).entryList(QDir::Files, QDir::Name), want);
}

TEST_F(OpenPolicyTest, OnlyTheNewestTwoMovedAsideSetsAreKept)
{
    ASSERT_TRUE(QDir().mkpath(userDir()));
    // This name shares the prefix but has no time stamp after it. It must neither count as one of
    // the two kept sets nor be deleted with the old ones.
    writeFile(QDir(userDir()).filePath("messages.sqlite.unopenable-notes.txt"), "not a set");
    for (int round = 0; round < 4; ++round) {
        for (const char* suffix : {"", "-wal", "-shm"}) writeFile(userFile() + suffix, suffix);
        runTask(AppDatabase::moveAsideForUser("u:1", root.path()));
        // Moving on one second gives each round its own stamp. The rounds fall at +0, +1000, +2000
        // and +3000 ms, so the last two are the ones that stay.
        clock.advance(1'000);
    }
    const QString third = "messages.sqlite.unopenable-1700000002000";
    const QString fourth = "messages.sqlite.unopenable-1700000003000";
    QStringList want{third, third + "-shm", third + "-wal", fourth, fourth + "-shm", fourth + "-wal",
                     "messages.sqlite.unopenable-notes.txt"};
    want.sort();
    EXPECT_EQ(QDir(userDir()).entryList(QDir::Files, QDir::Name), want);
}

TEST_F(OpenPolicyTest, AWriteAheadLogThatCannotMoveNeverStaysBesideTheNextFile)
{
    ASSERT_TRUE(QDir().mkpath(userDir()));
    writeFile(userFile(), "damaged");
    // SQLite pairs a log with a database by name alone. Left in place, this one would be taken for
    // the log of the fresh file built next.
    writeFile(userFile() + "-wal", "stale log");
    // The log's target name is taken by a folder, so its rename fails.
    ASSERT_TRUE(QDir().mkpath(QDir(userDir()).filePath("messages.sqlite.unopenable-1700000000000-wal")));
    runTask(AppDatabase::moveAsideForUser("u:1", root.path()));
    // Since the rename is blocked, the log has to leave its old name some other way. Losing it is
    // accepted, while the main file is still moved and kept.
    EXPECT_FALSE(QFile::exists(userFile() + "-wal"));
    EXPECT_FALSE(QFile::exists(userFile()));
    EXPECT_TRUE(QFile::exists(QDir(userDir()).filePath("messages.sqlite.unopenable-1700000000000")));
}

TEST(PermanentErrorTest, OnlyDamageAndSchemaMisfitsArePermanent)
{
    // The four permanent texts describe a state that waiting cannot mend, while a lock or a failed
    // open may pass. Letter case does not matter, and code 1 alone decides nothing.
    const std::vector<std::pair<std::string, bool>> cases{
        {"SqliteException(26): file is not a database", true},
        {"SqliteException(11): database disk image is MALFORMED", true},
        {"SqliteException(1): duplicate column name: remark", true},
        {"SqliteException(1): no such column: message_id", true},
        {"SqliteException(5): database is locked", false},
        {"SqliteException(14): unable to open database file", false},
    };
    // A plain runtime_error is used on purpose: the decision rests on the message text, not on the
    // exception type.
    for (const auto& [text, permanent] : cases)
        EXPECT_EQ(isPermanentDbOpenError(std::make_exception_ptr(std::runtime_error(text))), permanent) << text;
    // No error at all must be answered without rethrowing, because rethrowing a null exception_ptr
    // is undefined behaviour.
    EXPECT_FALSE(isPermanentDbOpenError(nullptr));
}

TEST_F(OpenPolicyTest, RetryWaitsTheListedTimesBetweenTransientFailures)
{
    std::vector<int64_t> attempts;
    std::function<Task<int>()> open = [&]() -> Task<int> {
        attempts.push_back(clock.nowMs() - 1'700'000'000'000);
        // The first two attempts fail with a transient text and the third succeeds, so exactly two
        // waits are seen.
        if (attempts.size() < 3) throw std::runtime_error("database is locked");
        co_return 42;
    };
    auto task = openWithRetry<int>(open);
    // One millisecond short of the first wait, so a second attempt would mean that the wait is too
    // short.
    clock.advance(149);
    EXPECT_EQ(attempts.size(), 1u);
    // A single large step passes both waits. The second is set only when the first has ended, at
    // 150, and lasts 350, hence the attempt at 500; the recorded times show that each ran at its
    // due moment.
    clock.advance(10'000);
    EXPECT_EQ(runTask(std::move(task)), std::optional<int>(42));
    EXPECT_EQ(attempts, (std::vector<int64_t>{0, 150, 500}));
}

TEST_F(OpenPolicyTest, RebuildHappensOnceAndItsFailureMeansNone)
{
    int opens = 0, removes = 0, reports = 0;
    std::function<Task<int>()> open = [&]() -> Task<int> {
        ++opens;
        throw std::runtime_error("file is not a database");
        // This line is not reached, but a lambda without co_return would be no coroutine. The
        // throw would then hit the caller directly and not arrive through the task.
        co_return 0;
    };
    std::function<Task<void>()> remove = [&]() -> Task<void> {
        ++removes;
        co_return;
    };
    auto result = runTask(openWithRetryAndRebuild<int>([&](std::exception_ptr) { ++reports; }, open, remove));
    EXPECT_FALSE(result);
    EXPECT_EQ(opens, 2); // the first attempt, no retry, one fresh attempt
    EXPECT_EQ(removes, 1);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(clock.nowMs(), 1'700'000'000'000); // no waits

    // If the damaged file cannot be put away, opening it again would meet the same damage. So
    // there is no second open, and the failure ends as an empty result, not as an exception.
    std::function<Task<void>()> failingRemove = [&]() -> Task<void> {
        throw std::runtime_error("read-only folder");
        co_return;
    };
    opens = 0;
    EXPECT_FALSE(runTask(openWithRetryAndRebuild<int>([](std::exception_ptr) {}, open, failingRemove)));
    EXPECT_EQ(opens, 1);
}

TEST_F(OpenPolicyTest, ALockedFileIsTriedFiveTimesThenTheAppRunsNetworkOnly)
{
    ASSERT_TRUE(QDir().mkpath(userDir()));
    dbtest::RawConnection holder(userFile());
    // The second connection holds an exclusive lock, so each open attempt meets a real "database
    // is locked" from SQLite and not a simulated one.
    holder.exec("CREATE TABLE x (a INTEGER); BEGIN EXCLUSIVE; INSERT INTO x VALUES (1);");

    AppDatabaseOpener opener("u:1", root.path());
    auto task = opener.open();
    const int64_t start = clock.nowMs();
    for (int64_t wait : {150, 350, 700, 1200}) {
        // The clock may move only after the failed attempt has set its timer. Moving it earlier
        // would miss the timer, leaving the opener waiting and the sum wrong.
        ASSERT_TRUE(testsupport::spinUntil([&] { return clock.pendingTimers() > 0; }));
        clock.advance(wait);
    }
    EXPECT_EQ(runTask(std::move(task)), nullptr);
    // Five attempts have four waits between them: 150 + 350 + 700 + 1200 = 2400. There is no wait
    // after the last one.
    EXPECT_EQ(clock.nowMs() - start, 2400);
    EXPECT_EQ(log.count("[db.app_database] W db open attempt failed user=u:1: SqliteException(5): database is locked"), 5);
    EXPECT_EQ(log.count("[db.app_database] E db open failed after retries user=u:1 — degrading to network-only"), 1);
    // A lock is not damage, so the rebuild path must stay untouched however many attempts fail.
    EXPECT_EQ(log.count("[db.app_database] E db unopenable"), 0);
    EXPECT_EQ(opener.current(), nullptr);
    // Ending the transaction before the folder is listed matters: in SQLite's default journal mode
    // an open write keeps a "-journal" file beside the database, which would show up in the
    // listing.
    holder.exec("COMMIT");
    EXPECT_EQ(QDir(userDir()).entryList(QDir::Files), QStringList{"messages.sqlite"}); // nothing moved or deleted
}

TEST_F(OpenPolicyTest, ADamagedFileIsMovedAsideAndAFreshOneBuilt)
{
    ASSERT_TRUE(QDir().mkpath(userDir()));
    // The bytes do not start with the SQLite file header, so the first read fails with code 26,
    // one of the permanent errors.
    writeFile(userFile(), QByteArray(8192, 'g'));

    AppDatabaseOpener opener("u:1", root.path());
    std::shared_ptr<AppDatabase> db = runTask(opener.open());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(opener.current(), db);
    auto version = runTask(db->select("PRAGMA user_version"));
    EXPECT_EQ(version.front().read<int64_t>("user_version"), 16);
    EXPECT_EQ(log.count("[db.app_database] W db open attempt failed user=u:1: SqliteException(26): file is not a database"), 1);
    EXPECT_EQ(log.count("[db.app_database] E db unopenable for user=u:1 (SqliteException(26): file is not a database"), 1);
    // Time has not moved, which proves that the rebuild came straight after the first failure,
    // without the retry waits.
    EXPECT_EQ(clock.nowMs(), 1'700'000'000'000);

    const QString aside = "messages.sqlite.unopenable-1700000000000";
    QFile kept(QDir(userDir()).filePath(aside));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray(8192, 'g')); // the user's file is kept, not destroyed

    runTask(opener.dispose());
    EXPECT_TRUE(db->isClosed());
    EXPECT_EQ(opener.current(), nullptr);
}

TEST_F(OpenPolicyTest, AnOpenDatabaseIsReturnedAtTheFirstAttempt)
{
    auto db = runTask(openAppDatabaseFor("u:1", root.path()));
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(db->isOpen());
    EXPECT_TRUE(log.lines.empty());
    runTask(db->close());
    // An empty id ends here as a null result, whereas forUser throws for it. Callers of this
    // function have one outcome to handle, which is running without a database.
    EXPECT_EQ(runTask(openAppDatabaseFor("", root.path())), nullptr);
}
