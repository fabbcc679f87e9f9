/*
 * Runs the transcript store over a temporary folder and a virtual clock, then compares what it
 * returns with the bytes, modes and file names on disk. Entries built by one helper are appended
 * as JSON lines to a shard picked by conversation and by the clock's month, while archived media
 * goes into a files folder beside the shards. Later steps read back, delete or evict, and look at
 * both the parsed entries and the raw shard. The storing calls return tasks, so they are driven to
 * their end with runTask before their effect is checked. Several tests build further stores over
 * one root, which share ids and deletions.
 */
#include "app/core/services/local_agent/transcript_store.h"

#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::runTask;

namespace {

// 15 March 2026, 12:00 UTC.
constexpr int64_t kMarch15 = 1'773'576'000'000;
// Adding whole days keeps the 12:00 UTC time of day, so 17 days after 15 March is noon on 1 April.
constexpr int64_t kDayMs = 86'400'000;

// A file that cannot be opened gives the same empty bytes as an empty file, so a caller that
// expects emptiness does not learn which of the two it met.
QByteArray shardBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Masks the file type bits away and keeps the nine permission bits. A failed stat gives 0, which
// differs from the 0700 and 0600 the tests expect, so a missing path fails the comparison.
unsigned transcriptModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The timestamp is fixed text and does not follow the virtual clock. An entry appended in April
// therefore still says March inside, which shows that the clock, not the entry, decides the shard.
TranscriptEntry transcriptMessage(const QString& id, const QString& text, TranscriptRole role = TranscriptRole::owner)
{
    return TranscriptEntry{"2026-03-15T12:00:00.000+00:00", id, "u_1", "Ann", role, text, {}};
}

// Keeps the order of the entries, so comparing the ids also checks the order in which they were
// returned.
QStringList transcriptIdsOf(const QList<TranscriptEntry>& entries)
{
    QStringList ids;
    for (const auto& e : entries) ids << e.id;
    return ids;
}

// Member order matters here: the folder and the scoped clock must exist before the store is built,
// and they are destroyed after it.
class Transcripts : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    VirtualClock clock{kMarch15};
    ScopedClock useClock{clock};
    TranscriptStore store{dir.path()};

    // Reads the clock at the moment of the call. A test that moves the clock must save the path
    // first if it needs the earlier month's shard later.
    QString shard(const QString& conversation = "c1") const
    {
        return store.dirFor(conversation) + "/" + TranscriptStore::shardName(clock.now());
    }
};

TEST_F(Transcripts, LinesKeepTheirMemberOrderInPrivateFolders)
{
    // The quotes inside the text check that escaping keeps the entry on one line and that parsing
    // restores it.
    TranscriptEntry entry = transcriptMessage("m1", "hi \"there\"");
    // The second file has no path, which is how an evicted file is held. It is written with
    // "evicted":true, and its byte count of 0 is left out.
    entry.files = {{"a.png", QString("files/m1-a.png"), 12}, {"b.pdf", std::nullopt, 0}};
    runTask(store.append("c1", entry));
    runTask(store.markBoundary("c1"));

    const QList<QByteArray> lines = shardBytes(shard()).split('\n');
    // Two lines that each end in a newline split into three parts, the last one empty. A missing
    // final newline would give only two.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], R"({"ts":"2026-03-15T12:00:00.000+00:00","id":"m1","from":"u_1","name":"Ann","role":"owner",)"
                        R"("text":"hi \"there\"","files":[{"name":"a.png","path":"files/m1-a.png","bytes":12},)"
                        R"({"name":"b.pdf","evicted":true}]})");
    // Only the start and the end of the boundary line are compared, so the stamp the store puts
    // between them is left open.
    EXPECT_TRUE(lines[1].startsWith(R"({"ts":")"));
    EXPECT_TRUE(lines[1].endsWith(R"(","id":"__new__","boundary":true})"));
    EXPECT_EQ(lines[2], "");

    EXPECT_EQ(store.root(), dir.path() + "/halvorn/memory/conversations");
    // The folders above the conversation are checked as well, because a private leaf alone would
    // not show that its parents were made with the same mode.
    for (const QString& folder : {dir.path() + "/halvorn", dir.path() + "/halvorn/memory", store.root(),
                                  store.dirFor("c1")})
        EXPECT_EQ(transcriptModeOf(folder), 0700u) << folder.toStdString();
    EXPECT_EQ(transcriptModeOf(shard()), 0600u);
    EXPECT_EQ(TranscriptStore::parseLine(lines[0]), entry);
}

TEST(TranscriptLines, ReadersSkipWhatTheyCannotRead)
{
    struct Case {
        const char* line;
        // No value means the line must be rejected. Otherwise this is the id expected after
        // parsing, which for a boundary line is __new__ and not the "x" written in it.
        std::optional<const char*> id;
        // The expected role when the line has none or an unknown one, as with "robot".
        TranscriptRole role = TranscriptRole::other;
        // Counts the file items that survive. In the last row the number 1 and the item with an
        // empty name are dropped, while "a" stays despite its wrongly typed path and bytes, so
        // with "b" two remain.
        int files = 0;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"[1,2]", std::nullopt},
        {"{not json", std::nullopt},
        {R"({"id":""})", std::nullopt},
        {R"({"text":"no id"})", std::nullopt},
        {R"({"id":"m","text":5})", std::nullopt},
        {R"({"id":"m","role":"robot"})", "m", TranscriptRole::other},
        {R"({"id":"m","role":"self"})", "m", TranscriptRole::self},
        {R"({"ts":"t","id":"x","boundary":true})", "__new__", TranscriptRole::self},
        {R"({"id":"m","files":[1,{"name":""},{"name":"a","path":5,"bytes":"7"},{"name":"b","bytes":3}]})", "m",
         TranscriptRole::other, 2},
    };
    for (const Case& c : cases) {
        const auto entry = TranscriptStore::parseLine(c.line);
        // Both sides must agree before the loop goes on, since the checks below read the expected
        // id whenever an entry came back.
        ASSERT_EQ(entry.has_value(), c.id.has_value()) << c.line;
        if (!entry) continue;
        EXPECT_EQ(entry->id, QString(*c.id)) << c.line;
        EXPECT_EQ(entry->role, c.role) << c.line;
        EXPECT_EQ(entry->files.size(), c.files) << c.line;
    }
    // The table only counts files, so this line checks that name, path and size each arrive in
    // their own member.
    const auto withFiles = TranscriptStore::parseLine(R"({"id":"m","files":[{"name":"a","path":"files/x","bytes":4}]})");
    ASSERT_TRUE(withFiles);
    EXPECT_EQ(withFiles->files[0], (TranscriptFile{"a", QString("files/x"), 4}));
}

TEST(TranscriptNames, SafeSegmentsAndShardNames)
{
    // Characters outside the allowed set become underscores and leading dots go: "../x" turns into
    // ".._x" and then "_x". If nothing is left, as with "...", the name is "unknown".
    const std::pair<const char*, const char*> cases[] = {
        {"../x", "_x"}, {"...", "unknown"}, {"", "unknown"}, {"grp_1-a.b", "grp_1-a.b"},
        {"a/b\\c d", "a_b_c_d"}, {".hidden", "hidden"}, {"é", "_"},
    };
    // Decoding as UTF-8 first makes "é" a single character, so it becomes one underscore and not
    // one for each of its two bytes.
    for (const auto& [in, out] : cases) EXPECT_EQ(TranscriptStore::safeSegment(QString::fromUtf8(in)), out) << in;
    EXPECT_EQ(TranscriptStore::shardName(QDateTime(QDate(2026, 3, 31), QTime(23, 59))), "2026-03.jsonl");
}

TEST(TranscriptStamp, CarriesTheOffset)
{
    // The extra 7 ms show that the milliseconds are padded to three digits, as .007.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(kMarch15 + 7, Qt::UTC);
    // Offsets are in seconds: 19,800 is 5 h 30 min, which moves 12:00 to 17:30, and -9,000 is
    // minus 2 h 30 min, which gives 09:30. The half hours check that the minutes of the offset are
    // written too.
    const std::pair<int, const char*> offsets[] = {
        {0, "2026-03-15T12:00:00.007+00:00"},
        {19'800, "2026-03-15T17:30:00.007+05:30"},
        {-9'000, "2026-03-15T09:30:00.007-02:30"},
    };
    for (const auto& [seconds, expected] : offsets)
        EXPECT_EQ(TranscriptStore::stampOf(at.toOffsetFromUtc(seconds)), expected);
    // The second argument adds three microsecond digits after the milliseconds, so 7 ms and 250
    // give .007250.
    EXPECT_EQ(TranscriptStore::stampOf(at, 250), "2026-03-15T12:00:00.007250+00:00");
    // The machine's own zone is not known here, so the last six characters, the offset, are
    // compared with those of the same moment given an explicit offset.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(kMarch15, Qt::LocalTime);
    EXPECT_EQ(TranscriptStore::stampOf(local).right(6), TranscriptStore::stampOf(local.toOffsetFromUtc(
                                                            local.offsetFromUtc())).right(6));
}

TEST_F(Transcripts, OneLinePerIdAndNoneAfterADelete)
{
    runTask(store.append("c1", transcriptMessage("m1", "one")));
    // The id alone decides what is a repeat. This text differs from the first and is still not
    // written.
    runTask(store.append("c1", transcriptMessage("m1", "again")));
    // An empty conversation and an empty id are both ignored without an error, so the shard below
    // still holds a single line.
    runTask(store.append("", transcriptMessage("m2", "no conversation")));
    runTask(store.append("c1", transcriptMessage("", "no id")));
    EXPECT_EQ(shardBytes(shard()).count('\n'), 1);

    // A new object over the same root seeds itself from the month's shard and shares the deletions.
    TranscriptStore other(dir.path());
    // This object has not appended m1 itself, yet it must refuse it, because the id already stands
    // in the shard.
    runTask(other.append("c1", transcriptMessage("m1", "from the other store")));
    runTask(store.deleteEntry("c1", "m1"));
    // Appending through both objects after the delete shows that a deleted id stays refused in the
    // store that deleted it and in the other one.
    runTask(other.append("c1", transcriptMessage("m1", "after the delete")));
    runTask(store.append("c1", transcriptMessage("m1", "after the delete")));
    EXPECT_EQ(shardBytes(shard()), QByteArray());
}

TEST(TranscriptSeeding, ADeleteFirstStillSeedsTheIdsOfTheMonthsShard)
{
    testsupport::TempDir root;
    VirtualClock clock{kMarch15};
    ScopedClock useClock{clock};
    {
        // The block destroys this store before the next one is built, which plays the part of a
        // program restart.
        TranscriptStore earlier(root.path());
        runTask(earlier.append("c1", transcriptMessage("m1", "one")));
        runTask(earlier.append("c1", transcriptMessage("m2", "two")));
    }
    // A later start whose first operation on the conversation is a delete.
    TranscriptStore later(root.path());
    // If the delete left the conversation marked as ready without collecting the ids in the shard,
    // the following append would write m1 a second time.
    runTask(later.deleteEntry("c1", "m2"));
    runTask(later.append("c1", transcriptMessage("m1", "one again")));
    const QList<TranscriptEntry> entries = runTask(later.recent("c1"));
    EXPECT_EQ(transcriptIdsOf(entries), QStringList({"m1"}));
    // The value call gives a default entry when the list is empty, so a failure above leads to a
    // failed comparison and not to an access out of range. The text "one" shows that the repeat
    // did not replace the first entry.
    EXPECT_EQ(entries.value(0).text, "one");
}

TEST_F(Transcripts, RecentKeepsToTheBudgetAndTheLastBoundary)
{
    runTask(store.append("c1", transcriptMessage("old", "before the boundary")));
    runTask(store.markBoundary("c1"));
    for (int i = 1; i <= 5; ++i) runTask(store.append("c1", transcriptMessage(QString("m%1").arg(i), QString(1000, 'x'))));
    // The entry "old" is missing because reading stops at the last boundary. The five others cost
    // 1027 each, 5135 together, and fit the default budget.
    EXPECT_EQ(transcriptIdsOf(runTask(store.recent("c1"))), QStringList({"m1", "m2", "m3", "m4", "m5"}));
    // Each entry costs 1000 + 3 + 24; three fit in 3100, a fourth would not.
    EXPECT_EQ(transcriptIdsOf(runTask(store.recent("c1", 3100))), QStringList({"m3", "m4", "m5"}));
    // Three entries cost exactly 3 x 1027 = 3081, so a total equal to the budget still fits. One
    // less, 3080, leaves room for two.
    EXPECT_EQ(transcriptIdsOf(runTask(store.recent("c1", 3081))), QStringList({"m3", "m4", "m5"}));
    EXPECT_EQ(transcriptIdsOf(runTask(store.recent("c1", 3080))), QStringList({"m4", "m5"}));

    // This entry costs 10,000 + 3 + 24 = 10,027, and the older entries no longer fit beside it.
    // The newest comes back alone and in full, without its text being cut.
    runTask(store.append("c1", transcriptMessage("big", QString(10'000, 'y'))));
    EXPECT_EQ(transcriptIdsOf(runTask(store.recent("c1"))), QStringList({"big"}));
    // An unknown conversation and an empty id give an empty list and not an error.
    EXPECT_TRUE(runTask(store.recent("nobody")).isEmpty());
    EXPECT_TRUE(runTask(store.recent("")).isEmpty());
}

TEST_F(Transcripts, RecentReadsAcrossAMonthChange)
{
    // Noon on 15 March plus 16 days and 11 hours is one hour before the month ends in UTC.
    clock.setNow(kMarch15 + 16 * kDayMs + 11 * 3'600'000LL); // 31 March, 23:00 UTC
    runTask(store.append("c1", transcriptMessage("march", "end of the month")));
    clock.setNow(kMarch15 + 17 * kDayMs); // 1 April
    runTask(store.append("c1", transcriptMessage("april", "start of the next")));

    EXPECT_TRUE(QFileInfo::exists(store.dirFor("c1") + "/2026-03.jsonl"));
    EXPECT_TRUE(QFileInfo::exists(store.dirFor("c1") + "/2026-04.jsonl"));
    // The older shard's entry comes first although reading has to cover two files.
    EXPECT_EQ(transcriptIdsOf(runTask(store.recent("c1"))), QStringList({"march", "april"}));
}

TEST_F(Transcripts, QuotaEvictsTheOldestMediaFirst)
{
    // Three files of 100 bytes make 300, over the limit of 250. Removing one leaves 200, so
    // exactly one file has to go.
    TranscriptStore small(dir.path(), 250);
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        const QString id = QString("m%1").arg(i);
        const auto relative = runTask(small.archiveBytes("c1", QByteArray(100, 'a'), id, "photo.png"));
        ASSERT_TRUE(relative);
        paths << *relative;
        TranscriptEntry entry = transcriptMessage(id, "look");
        entry.files = {{"photo.png", *relative, 100}};
        runTask(small.append("c1", entry));
        // The file must be open for its time to be set, and ReadWrite opens it without cutting its
        // content.
        QFile f(small.dirFor("c1") + "/" + *relative);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The virtual clock does not reach the file system, and files written in quick succession
        // could carry the same time. Setting them 3, 2 and 1 hours back makes m0 clearly the
        // oldest.
        f.setFileTime(QDateTime::fromMSecsSinceEpoch(kMarch15 - (3 - i) * 3'600'000LL), QFileDevice::FileModificationTime);
    }
    EXPECT_EQ(paths[0], "files/m0-photo.png");
    EXPECT_EQ(transcriptModeOf(small.dirFor("c1") + "/files"), 0700u);
    EXPECT_EQ(transcriptModeOf(small.dirFor("c1") + "/" + paths[0]), 0600u);

    runTask(small.enforceMediaQuota());
    EXPECT_FALSE(QFileInfo::exists(small.dirFor("c1") + "/" + paths[0]));
    EXPECT_TRUE(QFileInfo::exists(small.dirFor("c1") + "/" + paths[1]));
    // Eviction rewrites the line in the shard, so the private mode is checked again afterwards.
    EXPECT_EQ(transcriptModeOf(shard()), 0600u);
    const QList<TranscriptEntry> entries = runTask(small.recent("c1"));
    ASSERT_EQ(entries.size(), 3);
    // Only the path is gone. The name and the size of 100 stay, so the entry still tells what was
    // attached.
    EXPECT_EQ(entries[0].files[0], (TranscriptFile{"photo.png", std::nullopt, 100}));
    EXPECT_EQ(entries[1].files[0].path, paths[1]);
    EXPECT_TRUE(shardBytes(shard()).contains(R"({"name":"photo.png","bytes":100,"evicted":true})"));

    // Under the default quota nothing more goes.
    runTask(store.enforceMediaQuota());
    EXPECT_TRUE(QFileInfo::exists(small.dirFor("c1") + "/" + paths[1]));
}

TEST_F(Transcripts, ArchivingCopiesTheSourceOrGivesNone)
{
    QFile source(dir.file("in.txt"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("payload");
    // Closing writes the buffered bytes out. Without it the copy could be made from an empty file.
    source.close();
    // Id and name are cleaned separately and joined with a hyphen, so "m/1" and "a b.txt" give
    // m_1-a_b.txt. Note the argument order: here the source path comes last, while archiveBytes
    // takes the content second.
    EXPECT_EQ(runTask(store.archiveMedia("c1", "m/1", "a b.txt", dir.file("in.txt"))), QString("files/m_1-a_b.txt"));
    EXPECT_EQ(shardBytes(store.dirFor("c1") + "/files/m_1-a_b.txt"), "payload");
    // A missing source and an empty conversation give no value and do not throw.
    EXPECT_EQ(runTask(store.archiveMedia("c1", "m2", "x", dir.file("missing"))), std::nullopt);
    EXPECT_EQ(runTask(store.archiveMedia("", "m2", "x", dir.file("in.txt"))), std::nullopt);
    EXPECT_EQ(runTask(store.archiveBytes("", "x", "m3", "x")), std::nullopt);
}

TEST_F(Transcripts, DeleteReachesEveryShardAndItsFiles)
{
    clock.setNow(kMarch15 - 30 * kDayMs); // February
    runTask(store.append("c1", transcriptMessage("gone", "first copy")));
    runTask(store.append("c1", transcriptMessage("keep", "february")));
    // Saved while the clock still stands in February, since shard() would name the March file
    // after the next step.
    const QString february = shard();
    clock.setNow(kMarch15);
    runTask(store.append("c1", transcriptMessage("other", "march")));
    // A copy written by an earlier run of the program.
    QFile f(shard());
    ASSERT_TRUE(f.open(QIODevice::Append));
    // Written past the store, because an append through it could be refused as a repeated id.
    f.write(TranscriptStore::encodeLine(transcriptMessage("gone", "second copy")) + "\n");
    runTask(store.append("c2", transcriptMessage("gone", "another conversation")));
    ASSERT_TRUE(runTask(store.archiveBytes("c1", "x", "gone", "a.png")));
    // The id "gone2" begins with "gone", so its file shows that deletion matches the whole id and
    // not just a prefix.
    ASSERT_TRUE(runTask(store.archiveBytes("c1", "x", "gone2", "a.png")));
    ASSERT_TRUE(runTask(store.archiveBytes("c1", "x", "keep", "a.png")));
    // An unreadable line is kept, a blank one dropped.
    f.write("{broken\n\n");
    // Needed before the delete: bytes still in this object's buffer would not be in the shard that
    // the store reads, and would land in it later.
    f.close();

    runTask(store.deleteEntry("c1", "gone"));
    EXPECT_EQ(transcriptIdsOf(runTask(store.recent("c1"))), QStringList({"keep", "other"}));
    // The raw bytes show what parsed entries cannot: the second copy and the blank line are gone,
    // while the broken line stays in its place.
    EXPECT_EQ(shardBytes(shard()), TranscriptStore::encodeLine(transcriptMessage("other", "march")) + "\n{broken\n");
    EXPECT_EQ(transcriptModeOf(february), 0600u);
    EXPECT_EQ(QDir(store.dirFor("c1") + "/files").entryList(QDir::Files), QStringList({"gone2-a.png", "keep-a.png"}));
    // The same id in another conversation is untouched, so a deletion is tied to its conversation.
    EXPECT_EQ(transcriptIdsOf(runTask(store.recent("c2"))), QStringList({"gone"}));
}

TEST_F(Transcripts, StoresOfOneRootShareTheirWork)
{
    // A limit of 0 bytes means that any archived file is over it, so the eviction has work to do
    // and must rewrite the line of m0.
    TranscriptStore quota(dir.path(), 0);
    TranscriptStore bridge(dir.path());
    TranscriptEntry withFile = transcriptMessage("m0", "file");
    withFile.files = {{"p.png", runTask(bridge.archiveBytes("c1", "x", "m0", "p.png")), 1}};
    runTask(bridge.append("c1", withFile));

    // The eviction's rewrite and appends from another object queue on one chain: none is lost.
    Task<void> evicting = quota.enforceMediaQuota();
    // These tasks are created before the eviction is run to its end. If the rewrite used an
    // earlier copy of the shard, it would wipe out the lines added meanwhile.
    Task<void> a = bridge.append("c1", transcriptMessage("m1", "during"));
    Task<void> b = bridge.append("c1", transcriptMessage("m2", "during"));
    runTask(std::move(evicting));
    runTask(std::move(a));
    runTask(std::move(b));
    const QList<TranscriptEntry> entries = runTask(bridge.recent("c1"));
    EXPECT_EQ(transcriptIdsOf(entries), QStringList({"m0", "m1", "m2"}));
    // The missing path shows that the eviction did take place, so the three ids above survived a
    // real rewrite.
    EXPECT_EQ(entries[0].files[0].path, std::nullopt);
}

} // namespace
