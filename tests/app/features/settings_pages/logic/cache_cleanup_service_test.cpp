// The cache clean-up on real folders: which files an age and a type pick, what a clean-up
// frees, and what every clean-up leaves: the download folder inside the temporary folder, a
// running task's claimed folder and a file still being written.
#include "app/core/downloads/temp_work_claims.h"
#include "app/features/settings_pages/logic/cache_cleanup_service.h"
#include "app/features/settings_pages/logic/storage_size_text.h"
#include "platform/process/open_files.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// A fixed present in epoch milliseconds, passed to the code under test, so the ages do not depend
// on the day the tests run.
constexpr int64_t kNow = 1'800'000'000'000;

void writeFile(const QString& path, int64_t size, int64_t modifiedMs = kNow)
{
    // Parent folders are created on the way, so a test can name a deep path directly.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
    // The buffered bytes must reach the disk before the time is set. Written later, on closing,
    // they would move the modification time to the real present.
    f.flush();
    f.setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedMs), QFileDevice::FileModificationTime);
    f.close();
}

CacheFileEntry entry(int64_t size, int64_t ageSeconds, bool inOpenFiles = false, bool isVideo = false)
{
    // Every entry has the same path, since matching works from the size, the time and the two
    // flags. The age is given in seconds and turned into milliseconds before the fixed present.
    return {.path = "/x", .size = size, .modifiedMs = kNow - ageSeconds * 1000, .inOpenFiles = inOpenFiles, .isVideo = isVideo};
}

TEST(CacheCleanupMatching, AnAgeTakesFilesFromExactlyItsThresholdOn)
{
    // The thresholds are whole days: 1, 7, 30 and 182.
    const struct {
        CacheAge age;
        int64_t seconds;
    } ages[] = {{CacheAge::day, 86'400}, {CacheAge::week, 604'800}, {CacheAge::month, 2'592'000}, {CacheAge::halfYear, 15'724'800}};
    for (const auto& a : ages) {
        EXPECT_EQ(cache_cleanup::minimumAgeSeconds(a.age), a.seconds);
        EXPECT_TRUE(CacheCleanupService::matches(entry(1, a.seconds), a.age, CacheCategory::all, kNow)) << a.seconds;
        // One millisecond younger is not old enough.
        CacheFileEntry young = entry(1, a.seconds);
        // A later modification time means a smaller age. For a day that leaves 86,399,999 ms
        // against the 86,400,000 needed.
        young.modifiedMs += 1;
        EXPECT_FALSE(CacheCleanupService::matches(young, a.age, CacheCategory::all, kNow)) << a.seconds;
    }
}

TEST(CacheCleanupMatching, TypesAreJudgedByPathAndSizeIndependentlyOfAge)
{
    const QString root = "/run/user/1/Halvorn/Temp";
    // The video test looks at the last extension and ignores case, so clip.MP4 counts and
    // video.mp4.part does not. The attachment test looks at the folder, also ignoring case, and
    // takes open_files_old as well. The two flags are independent: movie.mkv has both.
    const struct {
        QString path;
        bool attachments;
        bool video;
    } paths[] = {
        {root + "/clip.MP4", false, true},
        {root + "/backup.tar.gz", false, false},
        {root + "/a.webm", false, true},
        {root + "/open_files/3f/report.pdf", true, false},
        {root + "/open_files_old/x.bin", true, false},
        {root + "/Open_Files/movie.mkv", true, true},
        {root + "/video.mp4.part", false, false},
    };
    for (const auto& p : paths) {
        const CacheFileEntry e = CacheCleanupService::classify(p.path, 10, kNow, root);
        EXPECT_EQ(e.inOpenFiles, p.attachments) << p.path.toStdString();
        EXPECT_EQ(e.isVideo, p.video) << p.path.toStdString();
    }
    // The present is moved on by exactly one day, so an entry of age 0 just passes the age test
    // and the size alone decides. The limit is 20 x 1024 x 1024 bytes and counts as large; one
    // byte less does not.
    EXPECT_TRUE(CacheCleanupService::matches(entry(20'971'520, 0), CacheAge::day, CacheCategory::large, kNow + 86'400'000));
    EXPECT_FALSE(CacheCleanupService::matches(entry(20'971'519, 0), CacheAge::day, CacheCategory::large, kNow + 86'400'000));
    // Old enough but not of the type, and of the type but too young.
    EXPECT_FALSE(CacheCleanupService::matches(entry(5, 3'000'000), CacheAge::month, CacheCategory::video, kNow));
    EXPECT_FALSE(CacheCleanupService::matches(entry(5, 10, false, true), CacheAge::month, CacheCategory::video, kNow));
    // Only the first two are past the month of 2,592,000 seconds. All types give 100 + 50 = 150,
    // attachments give 100 because the 7 byte one is too young, and nothing reaches the large
    // limit.
    const std::vector<CacheFileEntry> entries{entry(100, 3'000'000, true), entry(50, 3'000'000, false, true), entry(7, 10, true)};
    EXPECT_EQ(CacheCleanupService::previewBytes(entries, CacheAge::month, CacheCategory::all, kNow), 150);
    EXPECT_EQ(CacheCleanupService::previewBytes(entries, CacheAge::month, CacheCategory::attachments, kNow), 100);
    EXPECT_EQ(CacheCleanupService::previewBytes(entries, CacheAge::day, CacheCategory::large, kNow), 0);
}

TEST(CacheCleanupMatching, SegmentKeysAreTheMemberNames)
{
    for (CacheAge a : {CacheAge::day, CacheAge::week, CacheAge::month, CacheAge::halfYear})
        EXPECT_EQ(cache_cleanup::ageFromKey(cache_cleanup::key(a)), a);
    EXPECT_EQ(cache_cleanup::key(CacheAge::halfYear), "halfYear");
    EXPECT_EQ(cache_cleanup::categoryFromKey("attachments"), CacheCategory::attachments);
    // An unknown key gives no category instead of falling back to one.
    EXPECT_FALSE(cache_cleanup::categoryFromKey("videos").has_value());
}

TEST(StorageSizeText, OneDecimalBelowAHundredAndUnitsUpToTerabytes)
{
    // Units step by 1024. 1536 bytes are 1.5 KB, while 102,400 bytes are exactly 100 KB and lose
    // the decimal. Plain bytes have none either, and terabytes are the last unit, so the largest
    // case stays at 1024 TB.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0 B"},           {1023, "1023 B"},          {1024, "1.0 KB"},           {1536, "1.5 KB"},
        {102'400, "100 KB"},  {1'048'576, "1.0 MB"},     {1'073'741'824, "1.0 GB"},  {1'099'511'627'776, "1.0 TB"},
        {1'125'899'906'842'624LL, "1024 TB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(storageSizeText(bytes), text) << bytes;
}

// A temporary folder holding the download folder, an archive task's folder, a file being
// written and ordinary cache files.
class CacheCleanupFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Forty days is past the month but short of the half year. The protected files below are
        // 400 days old, past every threshold, so it is never their age that spares them.
        writeFile(root() + "/open_files/aa/old.pdf", 1000, kNow - 40LL * 86'400'000);
        writeFile(root() + "/open_files/bb/new.pdf", 300, kNow - 1000);
        writeFile(root() + "/clip.mp4", 2000, kNow - 40LL * 86'400'000);
        writeFile(root() + "/halvorn_downloads/kept.txt", 5000, kNow - 400LL * 86'400'000);
        writeFile(root() + "/chat_archive_export_1/messages.jsonl", 700, kNow - 400LL * 86'400'000);
        writeFile(root() + "/open_files/cc/.movie.mp4.part", 40, kNow - 400LL * 86'400'000);
        // The link is made before its target exists, which a symbolic link allows. The target lies
        // beside the cache folder, so losing the file in it would show that a clean-up had
        // followed the link.
        QFile::link(dir.path() + "/outside", root() + "/link-out");
        writeFile(dir.path() + "/outside/victim.txt", 9, kNow - 400LL * 86'400'000);
        writing.setFileName(root() + "/open_files/cc/.movie.mp4.part");
        // Append keeps the 40 bytes already there, which the measurements count on; a plain write
        // mode would cut the file to nothing. The handle is a member, so the file stays open after
        // this method returns.
        ASSERT_TRUE(writing.open(QIODevice::Append));
        // The claim is kept in a member so that the task's folder stays claimed until a test
        // releases it.
        claim = claims->claim(root() + "/chat_archive_export_1");
    }
    QString root() const { return dir.file("Temp"); }
    // As the provider keeps: the claims, the download folder and this process's open files.
    CacheCleanupService liveService()
    {
        const QString downloads = root() + "/halvorn_downloads";
        auto held = claims;
        // The service calls this later, so it captures copies and not locals by reference. The
        // copied pointer still leads to the same claims object, and the result is built anew on
        // each call, so one service notices a claim released or a file closed between two
        // clean-ups.
        return CacheCleanupService(root(), [downloads, held] {
            CacheKeep keep;
            keep.folders << downloads << held->paths();
            for (const QString& f : filesOpenForWritingHere()) keep.files.insert(f);
            return keep;
        });
    }
    // Members are destroyed in reverse order: the claim goes before the claims object, and the
    // open file is closed before the folder goes.
    testsupport::TempDir dir;
    QFile writing;
    std::shared_ptr<TempWorkClaims> claims = std::make_shared<TempWorkClaims>();
    TempWorkClaim claim;
};

} // namespace

TEST_F(CacheCleanupFolderTest, TheScanListsCacheFilesButNotTheDownloadFolderTaskFoldersOpenFilesOrLinks)
{
    const CacheCleanupService s = liveService();
    QStringList names;
    for (const CacheFileEntry& e : runTask(s.scan())) names << QFileInfo(e.path).fileName();
    // Sorted because the test does not rely on the order in which the scan meets the files.
    names.sort();
    EXPECT_EQ(names, (QStringList{"clip.mp4", "new.pdf", "old.pdf"}));
    // The file being written is in this sum, although the scan leaves it out: it takes up space
    // but cannot be cleared yet.
    EXPECT_EQ(runTask(s.measureCache()), 1000 + 300 + 2000 + 40) << "the download folder and the task folder are not counted";
    // Measuring a folder directly applies no keep rules, so the download folder reports its full
    // size. A missing folder counts as 0 and is not an error.
    EXPECT_EQ(runTask(CacheCleanupService::measureFolder(root() + "/halvorn_downloads")), 5000);
    EXPECT_EQ(runTask(CacheCleanupService::measureFolder(root() + "/missing")), 0);
}

TEST_F(CacheCleanupFolderTest, ACleanUpFreesOnlyWhatMatchesAndSkipsAFileGoneSinceTheScan)
{
    const CacheCleanupService s = liveService();
    const std::vector<CacheFileEntry> entries = runTask(s.scan());
    // The two files of 40 days, 1000 and 2000 bytes. The preview works from the scanned entries
    // and does not look at the disk again.
    ASSERT_EQ(CacheCleanupService::previewBytes(entries, CacheAge::month, CacheCategory::all, kNow), 3000);
    // Another program removes the video between the scan and the clean-up.
    ASSERT_TRUE(QFile::remove(root() + "/clip.mp4"));
    // The result is what was really freed: the vanished video's 2000 bytes are left out, and its
    // absence does not stop the rest.
    EXPECT_EQ(runTask(s.clear(entries, CacheAge::month, CacheCategory::all, kNow)), 1000);
    EXPECT_FALSE(QFileInfo::exists(root() + "/open_files/aa/old.pdf"));
    EXPECT_TRUE(QFileInfo::exists(root() + "/open_files/bb/new.pdf")) << "too young";
    EXPECT_TRUE(QFileInfo::exists(root() + "/halvorn_downloads/kept.txt"));
}

TEST_F(CacheCleanupFolderTest, ClearAllEmptiesTheFolderButKeepsDownloadsTheRunningTaskAndTheFileBeingWritten)
{
    const CacheCleanupService s = liveService();
    runTask(s.clearAll());
    EXPECT_TRUE(QFileInfo(root()).isDir()) << "the folder itself stays";
    EXPECT_FALSE(QFileInfo::exists(root() + "/clip.mp4"));
    // A folder left empty goes too, whereas open_files/cc has to stay for the file inside it.
    EXPECT_FALSE(QFileInfo::exists(root() + "/open_files/aa"));
    EXPECT_TRUE(QFileInfo::exists(root() + "/halvorn_downloads/kept.txt"));
    EXPECT_TRUE(QFileInfo::exists(root() + "/chat_archive_export_1/messages.jsonl"));
    EXPECT_TRUE(QFileInfo::exists(root() + "/open_files/cc/.movie.mp4.part")) << "still being written";
    // This asks about the link itself. A plain existence check would follow it and report on the
    // target.
    EXPECT_FALSE(QFileInfo(root() + "/link-out").isSymLink()) << "the link goes";
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/outside/victim.txt")) << "never followed";
    EXPECT_EQ(runTask(s.measureCache()), 40) << "what is left is the file being written";

    // Once the task ends and the writer closes, the next clear-all takes both.
    claim.release();
    writing.close();
    runTask(s.clearAll());
    // Hidden entries are listed as well, because the part file's name starts with a dot and would
    // otherwise be missed if it were left behind.
    EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"halvorn_downloads"});
    EXPECT_EQ(runTask(s.measureCache()), 0);
}

TEST(CacheCleanupFolders, SharedTemporaryFoldersAreNeverTheCache)
{
    // The environment belongs to the whole process, so the value is kept here and written back
    // after the loop for the tests that follow.
    const QByteArray before = qgetenv("TMPDIR");
    testsupport::TempDir own;
    // The trailing slash on /var/tmp/ must not keep it from being recognised as shared. A folder
    // of one's own comes back unchanged.
    for (const std::pair<QString, QString> tmp : {std::pair<QString, QString>{"/tmp", ""}, {"/var/tmp/", ""}, {own.path(), own.path()}}) {
        qputenv("TMPDIR", tmp.first.toUtf8());
        EXPECT_EQ(privateTemporaryFolder(), tmp.second) << tmp.first.toStdString();
    }
    qputenv("TMPDIR", before);
    // Qt takes an empty path as the current directory, so a service without a folder has to do
    // nothing at all: no entries, size 0, and a clear-all that simply ends.
    const CacheCleanupService none({}, {});
    EXPECT_TRUE(runTask(none.scan()).empty());
    EXPECT_EQ(runTask(none.measureCache()), 0);
    runTask(none.clearAll());
}
