// Saving attachments into the downloads folder: names built from outside input never climb
// out of it, and the downloads list refuses a name that would, before anything is written.
#include "app/features/chat/logic/attachments/downloads_notifier.h"

#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// What follows the last dot of the sender's name is used as an extension only if it has no slash
// or backslash and at most 12 characters. For "clip.a\..\..\evil" that part is "\evil", so the
// audio default .m4a is used instead.
TEST(DownloadNameExtensions, OwnExtensionsThatLeaveTheFolderGiveWayToTheKindsDefault)
{
    struct Case {
        const char* kind;
        const char* ownName;
        const char* expectedExtension;
    };
    const Case cases[] = {
        {"image", "x./../../../../home/u/bin/run", ".jpg"},
        {"audio", "clip.a\\..\\..\\evil", ".m4a"},
        {"video", "movie.abcdefghijklm", ".mp4"},   // 13 characters: no extension
        {"video", "movie.abcdefghijkl", ".abcdefghijkl"}, // 12 still is
        {"image", "photo.PNG", ".png"},
        {"file", "../../escape", "escape"},
    };
    for (const Case& c : cases) {
        const QString name = composeChatDownloadName("Ben", 1'700'000'000'000, c.kind, QString(c.ownName));
        EXPECT_TRUE(name.endsWith(c.expectedExtension)) << c.ownName << " -> " << name.toStdString();
        EXPECT_FALSE(name.contains('/')) << name.toStdString();
        EXPECT_FALSE(name.contains('\\')) << name.toStdString();
        EXPECT_TRUE(downloadNameStaysInFolder(name)) << name.toStdString();
    }
    // A kind word from the wire cannot carry a path either.
    EXPECT_FALSE(composeChatDownloadName("Ben", 0, "../../x", std::nullopt).contains('/'));
}

TEST(DownloadsNotifier, RefusesANameThatLeavesItsFolder)
{
    testsupport::TempDir dir;
    const QString folder = dir.file("Downloads");
    int fetches = 0;
    // Stands in for the network: it writes to whatever path it is handed, so a bad name that got
    // through would leave a real file behind, and the counter shows whether a fetch was started at
    // all.
    DownloadsNotifier downloads(folder, [&fetches](QString, QString path) -> Task<void> {
        ++fetches;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("data");
        co_return;
    });
    for (const char* bad : {"../outside.txt", "a/b.txt", "..", "a\\b.txt", ""}) {
        // The error travels through the task, so it appears when the task is run.
        EXPECT_THROW(testsupport::runTask(downloads.download("http://127.0.0.1/f", QString(bad))), DownloadNameError) << bad;
    }
    EXPECT_EQ(fetches, 0);
    // This is where "../outside.txt" would have landed, one level above the downloads folder.
    EXPECT_FALSE(QFileInfo::exists(dir.file("outside.txt")));

    const QString saved = testsupport::runTask(downloads.download("http://127.0.0.1/f", "report.pdf"));
    EXPECT_EQ(QFileInfo(saved).absolutePath(), QFileInfo(folder).absoluteFilePath());
    // The same name a second time gets a number and does not overwrite the first file.
    const QString again = testsupport::runTask(downloads.download("http://127.0.0.1/f", "report.pdf"));
    EXPECT_EQ(QFileInfo(again).fileName(), "report (1).pdf");
    // Both downloads share address and source name; the lookup returns the first saved path, not
    // the numbered one.
    EXPECT_EQ(downloadedCopyPath(downloads.state(), "http://127.0.0.1/f", "report.pdf"), saved);
}

TEST(DownloadsNotifier, AFailedFetchIsMarkedFailed)
{
    testsupport::TempDir dir;
    DownloadsNotifier downloads(dir.path(), [](QString, QString) -> Task<void> {
        throw std::runtime_error("refused");
        // Never reached, but it makes the lambda a coroutine, so the exception is stored in the
        // task and not thrown straight out of the call.
        co_return;
    });
    EXPECT_THROW(testsupport::runTask(downloads.download("http://127.0.0.1/f", "a.txt")), std::runtime_error);
    // The failed item stays in the list with its status, and the saved-copy lookup below passes
    // over it.
    ASSERT_EQ(downloads.state().size(), 1u);
    EXPECT_EQ(downloads.state()[0].status, DownloadStatus::failed);
    EXPECT_FALSE(downloadedCopyPath(downloads.state(), "http://127.0.0.1/f", "a.txt"));
}

} // namespace
