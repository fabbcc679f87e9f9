/*
 * Runs the download list and its folder service against a fake HTTP service on this machine and a
 * temporary folder, then checks both the published list and the files really on disk. The fixture
 * builds the preferences first, the folder service on top of them and the notifier on top of that,
 * so a folder set through the service is the one the next download, import or refresh uses.
 * Downloads are tasks that the tests drive to their end, while folder changes, imports, deletions
 * and refreshes are plain calls whose effect is checked right after. The closing test needs none
 * of this and exercises two small state holders directly.
 */
#include "app/core/downloads/downloads_notifier.h"

#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/fake_update_files.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <list>

using testsupport::FakeChatService;
using testsupport::FakeServedFile;
using testsupport::runTask;
using testsupport::serveFile;
using testsupport::spinUntil;
using testsupport::TempDir;

namespace {

// Creates missing parent folders too. An mtime of 0 leaves the time the write gave the file. A
// failed open ends only this helper, since a fatal assertion returns from the function it stands
// in and the calling test goes on.
void putFile(const QString& path, const QByteArray& bytes, int64_t mtimeMs = 0)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // The bytes have to be written out before the time is set: a buffered write on close would
    // stamp the file with the current time again.
    f.flush();
    if (mtimeMs > 0) f.setFileTime(QDateTime::fromMSecsSinceEpoch(mtimeMs), QFileDevice::FileModificationTime);
}

QStringList names(const std::vector<DownloadItem>& items)
{
    QStringList out;
    for (const DownloadItem& item : items) out << item.fileName;
    return out;
}

// Hidden files are included so that a leftover partial file under a dot name shows up too;
// subfolders are not. Sorting by name lets the result be compared with a fixed list.
QStringList folderEntries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The temporary folder is declared first, so it is destroyed last and outlives the service and the
// notifier that work in it. The callbacks hold `this`, so neither object may be used after the
// fixture is gone.
class DownloadsTest : public ::testing::Test {
protected:
    DownloadsTest()
    {
        prefs = std::make_shared<PreferenceStore>(tmp.file("prefs.ini"));
        service = std::make_shared<DownloadService>(prefs, DownloadService::Fetch{}, [this] { return defaultDir(); });
        downloads = std::make_shared<DownloadsNotifier>(service, [this](const QString& path) { landed << path; });
    }
    QString defaultDir() const { return tmp.file("docs/halvorn_downloads"); }
    // Returns the address to download from. With `cut`, the body limit is half the file: 400,000
    // bytes are served with a limit of 200,000. The size is read from `file->bytes`, as the
    // parameter has been moved from by then.
    QString serve(const QString& name, QByteArray bytes, bool cut = false)
    {
        auto file = std::make_shared<FakeServedFile>();
        file->bytes = std::move(bytes);
        if (cut) file->plainBodyLimit = file->bytes.size() / 2;
        serveFile(fake, "/files/" + name, file);
        return fake.origin() + "/files/" + name;
    }
    // Waits for the download to end and returns the path it was saved under; a failed download
    // comes out as an exception, which the failure tests rely on.
    QString fetch(const QString& url, const QString& name) { return runTask(downloads->download(url, name)); }

    TempDir tmp;
    FakeChatService fake;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<DownloadService> service;
    std::shared_ptr<DownloadsNotifier> downloads;
    QStringList landed;
};

} // namespace

TEST_F(DownloadsTest, TheFolderIsThePickedOneCreatedWithItsParentsElseTheDefault)
{
    // The path is asked for before the folder is looked at because asking is what creates it.
    EXPECT_EQ(service->currentDirPath(), defaultDir());
    EXPECT_TRUE(QFileInfo(defaultDir()).isDir());

    service->setCustomDir(tmp.file("picked/deep/er"));
    EXPECT_EQ(service->currentDirPath(), tmp.file("picked/deep/er"));
    EXPECT_TRUE(QFileInfo(tmp.file("picked/deep/er")).isDir());
    EXPECT_FALSE(prefs->getString(DownloadService::kCustomDirBookmarkKey));

    // A plain file standing where a parent folder is needed makes creation fail whatever rights
    // the test runs with.
    putFile(tmp.file("plain"), "x");
    service->setCustomDir(tmp.file("plain/under-a-file"));
    EXPECT_EQ(service->currentDirPath(), defaultDir()) << "an unusable picked folder falls to the default";

    // On Unix, Qt takes its temp path from this variable, so the last fallback lands inside the
    // test's own folder and not in the shared one.
    qputenv("TMPDIR", tmp.file("runner-temp").toUtf8());
    QDir().mkpath(tmp.file("runner-temp"));
    EXPECT_EQ(DownloadService::ensureUsableDir(tmp.file("plain/x")), QDir::tempPath() + "/halvorn_downloads");
    qunsetenv("TMPDIR");
}

TEST_F(DownloadsTest, ListingHoldsDirectPlainFilesNewestFirstWithoutDotFiles)
{
    // The dot file and the file in the subfolder carry later times than c.txt, so either one would
    // head the list if it were let in. Of the two that remain, c.txt is newer, which also tells
    // time order from name order.
    putFile(defaultDir() + "/.hidden", "h", 3'000'000'000'000);
    putFile(defaultDir() + "/b.pdf", "bb", 1'000'000'000'000);
    putFile(defaultDir() + "/c.txt", "c", 2'000'000'000'000);
    putFile(defaultDir() + "/sub/inner.txt", "i", 4'000'000'000'000);
    downloads->refresh();
    const std::vector<DownloadItem> items = downloads->state();
    EXPECT_EQ(names(items), (QStringList{"c.txt", "b.pdf"}));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].id, defaultDir() + "/b.pdf");
    EXPECT_EQ(items[1].localPath, items[1].id);
    EXPECT_EQ(items[1].totalBytes, 2);
    EXPECT_EQ(items[1].status, DownloadStatus::completed);
    EXPECT_EQ(items[1].modifiedAtMs, 1'000'000'000'000);
}

TEST_F(DownloadsTest, DownloadsTakeFreeNamesAndStayInTheFolder)
{
    const QString url = serve("report.pdf", QByteArray(5000, 'r'));
    putFile(defaultDir() + "/report.pdf", "old");
    EXPECT_EQ(fetch(url, "report.pdf"), defaultDir() + "/report (1).pdf");
    EXPECT_EQ(fetch(url, "report.pdf"), defaultDir() + "/report (2).pdf");
    // Both kinds of slash separate folders, so only the last part, z.png, is kept and the file
    // cannot land in a subfolder.
    EXPECT_EQ(fetch(url, "x/y\\z.png"), defaultDir() + "/z.png");
    EXPECT_EQ(landed.size(), 3);

    // Two at once: a name still being written counts as taken.
    const QString slow = serve("slow.bin", QByteArray(300'000, 's'));
    auto a = downloads->download(slow, "same.bin");
    auto b = downloads->download(slow, "same.bin");
    const QString first = runTask(std::move(a));
    const QString second = runTask(std::move(b));
    // Compared as a set, so the test does not depend on which of the two got the plain name.
    EXPECT_EQ(QSet<QString>({first, second}), QSet<QString>({defaultDir() + "/same.bin", defaultDir() + "/same (1).bin"}));
    EXPECT_EQ(QFileInfo(first).size(), 300'000);
    EXPECT_EQ(QFileInfo(second).size(), 300'000);

    const QStringList before = folderEntries(defaultDir());
    // The second name contains a folder part, but what is left after it is still "..", so cutting
    // the path down is not enough to make a name usable.
    for (const QString& bad : {QString(".."), QString("a/.."), QString("")}) {
        EXPECT_THROW(fetch(url, bad), DownloadNameError) << bad.toStdString();
        EXPECT_EQ(folderEntries(defaultDir()), before) << "nothing is written";
    }
}

TEST_F(DownloadsTest, FailedAndCutDownloadsLeaveNoFileAndCanBeRetriedOrRemoved)
{
    struct Case {
        const char* what;
        QString url;
    };
    for (const Case& c : {Case{"missing", fake.origin() + "/files/none"}, Case{"cut", serve("cut.bin", QByteArray(400'000, 'c'), true)}}) {
        EXPECT_ANY_THROW(fetch(c.url, "f.bin")) << c.what;
        ASSERT_FALSE(downloads->state().empty());
        const DownloadItem failed = downloads->state().front();
        EXPECT_EQ(failed.status, DownloadStatus::failed) << c.what;
        EXPECT_FALSE(failed.errorMessage.isEmpty());
        EXPECT_EQ(failed.remoteUrl, c.url);
        EXPECT_TRUE(folderEntries(defaultDir()).filter("f").isEmpty()) << c.what << ": no partial file, listed or hidden";
        downloads->refresh();
        EXPECT_TRUE(names(downloads->state()).filter("f.bin").isEmpty()) << "a refresh drops it";
    }
    // The landing callback belongs to successful downloads only.
    EXPECT_TRUE(landed.isEmpty());

    EXPECT_ANY_THROW(fetch(fake.origin() + "/files/none", "g.bin"));
    // The id is kept before the retry because the retry puts a new entry at the front.
    const QString failedId = downloads->state().front().id;
    // Nothing is awaited here: the new entry must already read as downloading when the call
    // returns. The wait below then turns the loop until the repeated request fails as well.
    downloads->retry(failedId);
    ASSERT_FALSE(downloads->state().empty());
    EXPECT_NE(downloads->state().front().id, failedId) << "a new entry with a new id";
    EXPECT_EQ(downloads->state().front().status, DownloadStatus::downloading);
    ASSERT_TRUE(spinUntil([&] { return downloads->state().front().status == DownloadStatus::failed; }));
    downloads->dismiss(downloads->state().front().id);
    EXPECT_TRUE(downloads->state().empty()) << "remove drops it at once";
}

TEST_F(DownloadsTest, ProgressIsPublishedPerStepAndAtCompletionAndWithoutALength)
{
    const QString url = serve("big.bin", QByteArray(1'000'000, 'b'));
    std::vector<std::pair<int64_t, int64_t>> published;
    // The provider is made to return the fixture's own notifier, so the listener sees the
    // downloads that `fetch` starts.
    ProviderContainer scope({downloadsProvider.overrideWith([this](Ref&) { return downloads; })});
    auto sub = scope.listen(downloadsProvider, [&](const std::vector<DownloadItem>& items) {
        // Completed entries are skipped, so the last recorded pair is the final one published
        // while the download still counted as running.
        if (!items.empty() && items.front().status == DownloadStatus::downloading)
            published.emplace_back(items.front().receivedBytes, items.front().totalBytes);
    });
    fetch(url, "big.bin");
    ASSERT_GE(published.size(), 2u);
    EXPECT_EQ(published.front(), (std::pair<int64_t, int64_t>{0, 0}));
    EXPECT_EQ(published.back(), (std::pair<int64_t, int64_t>{1'000'000, 1'000'000}));
    // One publish at the start, one at the end, and at most one per full step between them.
    EXPECT_LE(published.size(), 2u + 1'000'000 / DownloadsNotifier::kProgressStep);
    // The first gap and the last are left out: the closing publish carries whatever remained,
    // which may be less than a step.
    for (std::size_t i = 2; i + 1 < published.size(); ++i)
        EXPECT_GE(published[i].first - published[i - 1].first, DownloadsNotifier::kProgressStep);
    EXPECT_FALSE(downloads->state().front().progress()) << "completed";

    fake.route("GET", "/files/stream").handle([](const testsupport::RecordedRequest&) {
        testsupport::FakeResponse out;
        out.http = HttpResponse::streamed(200, "application/octet-stream", [](HttpStreamWriter w) -> Task<void> {
            w.write(QByteArray(150'000, 'n'));
            co_return;
        });
        return out;
    });
    // The listener is still subscribed, so the pairs of the first download have to go before the
    // second one is judged.
    published.clear();
    fetch(fake.origin() + "/files/stream", "nolength.bin");
    ASSERT_FALSE(published.empty());
    for (const auto& [received, total] : published) EXPECT_EQ(total, 0) << "no length: the total stays 0";
    EXPECT_GE(published.back().first, DownloadsNotifier::kProgressStep) << "the received size is shown";
    EXPECT_EQ(downloads->state().front().totalBytes, 150'000) << "then listed whole";
    DownloadItem running{.status = DownloadStatus::downloading, .receivedBytes = 5, .totalBytes = 0};
    EXPECT_FALSE(running.progress()) << "an indeterminate bar";
    running.totalBytes = 10;
    EXPECT_EQ(running.progress(), 0.5);
}

TEST_F(DownloadsTest, ChangingTheFolderMovesOrKeepsTheFilesAndStoresIt)
{
    struct Case {
        bool move;
        QStringList inNew;
        QStringList leftInOld;
    };
    // The cases' folders last as long as the test: the folder in force at its end is the last
    // case's, and reading it makes it again.
    std::list<TempDir> scratches;
    // When moving, the old a.txt finds its name taken in the new folder and becomes "a (1).txt",
    // b.txt keeps its name, and the dot file stays behind. Without moving, the new folder keeps
    // just its own a.txt and the old one is untouched.
    for (const Case& c : {Case{true, {"a (1).txt", "a.txt", "b.txt"}, {".keep"}}, Case{false, {"a.txt"}, {".keep", "a.txt", "b.txt"}}}) {
        const TempDir& scratch = scratches.emplace_back();
        const QString old = scratch.file("old");
        const QString next = scratch.file("new/deeper");
        service->setCustomDir(old);
        putFile(old + "/a.txt", "old a");
        putFile(old + "/b.txt", "b");
        putFile(old + "/.keep", "dot");
        putFile(next + "/a.txt", "new a");
        downloads->changeDirectory(next, c.move);
        EXPECT_EQ(prefs->getString(DownloadService::kCustomDirKey), next);
        // The pattern keeps names that do not begin with a dot, so a hidden file in the new folder
        // does not count here. The old folder is compared with its hidden files.
        EXPECT_EQ(folderEntries(next).filter(QRegularExpression("^[^.]")), c.inNew) << c.move;
        EXPECT_EQ(folderEntries(old), c.leftInOld) << c.move;
        EXPECT_EQ(names(downloads->state()).size(), c.inNew.size()) << "listed from the new folder";
    }
    const QString here = service->currentDirPath();
    const QStringList before = folderEntries(here);
    // Moving is asked for on purpose: handled as a real move, the files would find their names
    // taken by themselves.
    downloads->changeDirectory(here, true);
    EXPECT_EQ(folderEntries(here), before) << "the same folder moves nothing";
    EXPECT_EQ(prefs->getString(DownloadService::kCustomDirKey), here);
}

// A move that fails half-way: what moved stays moved, the rest stays put, and the old folder
// is still the one in force. The second file cannot move: its name is taken in the new folder
// and its " (1)" form is longer than a file name may be.
TEST_F(DownloadsTest, AFolderMoveThatFailsHalfWayKeepsWhatMovedAndStoresNoFolder)
{
    TempDir scratch;
    const QString old = scratch.file("old");
    const QString next = scratch.file("new");
    service->setCustomDir(old);
    // The " (1)" form would need 259 bytes.
    const QString longName = QString(251, QLatin1Char('z')) + ".txt"; // 255 bytes, the most a name may have
    putFile(old + "/a.txt", "a");
    putFile(old + "/" + longName, "old z");
    putFile(next + "/" + longName, "new z");
    EXPECT_THROW(downloads->changeDirectory(next, true), std::exception);
    EXPECT_EQ(prefs->getString(DownloadService::kCustomDirKey), old) << "a failed move changed the folder";
    // The long name listed here is the file that was there from the start; a.txt is the one that
    // moved.
    EXPECT_EQ(folderEntries(next).filter(QRegularExpression("^[^.]")), (QStringList{"a.txt", longName}));
    EXPECT_EQ(folderEntries(old).filter(QRegularExpression("^[^.]")), QStringList{longName});
    // The names alone would not show whether the file left behind still has its own content.
    QFile kept(old + "/" + longName);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "old z");
}

TEST_F(DownloadsTest, ASavedCopyIsAnAttachmentsOwnOnlyWhenItCameFromTheSameAddress)
{
    // Both addresses end in the same file name, so a match by name alone would mix them up.
    const QString a = serve("1/a.pdf", "first");
    const QString b = serve("2/a.pdf", "second");
    const QString savedA = fetch(a, "a.pdf");
    downloads->importFile(savedA, "a.pdf"); // a copy of another origin under a free name
    EXPECT_EQ(downloadedCopyPath(downloads->state(), a, "a.pdf"), savedA);
    EXPECT_FALSE(downloadedCopyPath(downloads->state(), b, "a.pdf"));
    // By now a.pdf and its numbered copy are taken, so this download gets another number, yet it
    // is still found by its address and the name asked for.
    const QString savedB = fetch(b, "a.pdf");
    EXPECT_EQ(downloadedCopyPath(downloads->state(), b, "a.pdf"), savedB);

    // The record moves with the files, and a deleted file gives up its name's record.
    downloads->changeDirectory(tmp.file("moved"), true);
    EXPECT_EQ(downloadedCopyPath(downloads->state(), a, "a.pdf"), tmp.file("moved/a.pdf"));
    // Deleting frees the plain name, and the import below takes it again. If the record outlived
    // the file, the unrelated content would pass for the first attachment.
    downloads->deleteFile(tmp.file("moved/a.pdf"));
    putFile(tmp.file("elsewhere.pdf"), "unrelated");
    downloads->importFile(tmp.file("elsewhere.pdf"), "a.pdf");
    EXPECT_FALSE(downloadedCopyPath(downloads->state(), a, "a.pdf")) << "an unrelated file under the freed name";
}

TEST_F(DownloadsTest, AFilePlacedUnderAFreedNameForgetsThatNamesRecord)
{
    const QString a = serve("1/a.pdf", "first");
    const QString b = serve("2/b.pdf", "second");
    const QString savedA = fetch(a, "a.pdf");
    const QString savedB = fetch(b, "b.pdf");
    // Removed behind the program's back, then a file of the owner's lands under the same name
    // (as a restore's media do): the old address must not claim it.
    QFile::remove(savedA);
    // Written directly to disk, so the notifier has had no part in the removal or the replacement,
    // and the record still points at this path.
    putFile(savedA, "restored");
    // The second path was never downloaded and must do no harm; the record of b.pdf, which is not
    // named, has to survive.
    service->forgetSources({savedA, tmp.file("elsewhere/never.pdf")});
    downloads->refresh();
    EXPECT_FALSE(downloadedCopyPath(downloads->state(), a, "a.pdf"));
    EXPECT_EQ(downloadedCopyPath(downloads->state(), b, "b.pdf"), savedB);
}

TEST(DownloadLocate, LocatingTwiceStillChangesTheStateAndMatchesEitherSlash)
{
    DownloadLocateNotifier locate;
    locate.locate("");
    EXPECT_EQ(locate.state().seq, 0);
    EXPECT_FALSE(locate.state().matches(""));
    locate.locate("C:/x/a.png");
    EXPECT_TRUE(locate.state().matches("C:\\x\\a.png"));
    EXPECT_FALSE(locate.state().matches("C:/x/b.png"));
    // The same path again must still count: the sequence number goes from 1 to 2, so the new state
    // differs from the old one although the path is equal.
    locate.locate("C:/x/a.png");
    EXPECT_EQ(locate.state().seq, 2);

    DownloadsUnseenNotifier unseen;
    unseen.markLanded();
    EXPECT_TRUE(unseen.state());
    unseen.markSeen();
    EXPECT_FALSE(unseen.state());
}
