// Folder archives on real folders: staging in order per chat, a cancel stopping only its own
// folder, the refusals with their limits, and skipped entries counted once per batch.
#include "app/features/chat/logic/attachments/folder_zip.h"

#include "app/core/utils/file_size.h"
#include "platform/state/provider_container.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <zip.h>

#include <future>
#include <memory>

namespace {

using testsupport::runTask;
using testsupport::spinUntil;

// Sources go under src and archives under t in one temporary folder, so the output can never end
// up inside a folder being zipped.
struct FolderZipFixture : ::testing::Test {
    QTemporaryDir tmp;
    ProviderContainer scope;
    std::vector<ZipNotice> notices;

    // Files with an even index lie at the top and odd ones in inner, so f1.txt is always nested.
    // With no files the inner folder is still made, so this helper does not build a truly empty
    // folder.
    QString folder(const QString& name, int files, int bytes = 100)
    {
        const QString path = tmp.filePath("src/" + name);
        QDir().mkpath(path + "/inner");
        for (int i = 0; i < files; ++i) {
            QFile f(path + (i % 2 ? "/inner/" : "/") + QString("f%1.txt").arg(i));
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(bytes, 'a' + i % 26));
        }
        return path;
    }
    // The host reports itself as mounted throughout. Its notify callback holds a pointer to the
    // fixture, so a batch must finish before the test ends.
    ZipBatchHost host()
    {
        return {.mounted = [] { return true; }, .notify = [this](const ZipNotice& n) { notices.push_back(n); }, .tempDir = tmp.filePath("t")};
    }
    QList<PickedFile> draft(const QString& chat) { return scope.read(chatComposerAttachmentDraftProvider(chat).notifier)->state(); }
};

TEST_F(FolderZipFixture, FoldersBecomeArchivesStagedInOrderWithTheirFiles)
{
    const QString a = folder("photos", 5);
    const QString b = folder("notes", 2);
    runTask(zipAndStageFolders(scope, "c1", {a, b}, host()));
    const QList<PickedFile> staged = draft("c1");
    ASSERT_EQ(staged.size(), 2);
    EXPECT_EQ(staged[0].name, "photos.zip");
    EXPECT_EQ(staged[1].name, "notes.zip");
    EXPECT_TRUE(staged[0].path.startsWith(tmp.filePath("t/zip_out/")));
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(staged[0].path).constData(), ZIP_RDONLY, &error);
    ASSERT_TRUE(z);
    // Exactly the five files: the inner folder has no entry of its own.
    EXPECT_EQ(zip_get_num_entries(z, 0), 5);
    // Entry names begin with the folder's own name, so unpacking gives one folder and not loose
    // files.
    EXPECT_GE(zip_name_locate(z, "photos/inner/f1.txt", 0), 0);
    zip_close(z);
    EXPECT_TRUE(notices.empty());
    // The progress is cleared once the batch is done; a value left here would mean that zipping
    // still goes on.
    EXPECT_FALSE(scope.read(chatComposerZipProgressProvider("c1").notifier)->state());
}

TEST_F(FolderZipFixture, BatchesOfOneChatRunOneAfterAnother)
{
    Task<void> first = zipAndStageFolders(scope, "c1", {folder("one", 3), folder("two", 3)}, host());
    Task<void> second = zipAndStageFolders(scope, "c1", {folder("three", 1)}, host());
    // The later batch is awaited first on purpose. It can finish only after the first one, so the
    // draft keeps the order of the calls whichever task is awaited.
    runTask(std::move(second));
    runTask(std::move(first));
    QStringList names;
    for (const PickedFile& f : draft("c1")) names << f.name;
    EXPECT_EQ(names, (QStringList{"one.zip", "two.zip", "three.zip"}));
}

TEST_F(FolderZipFixture, CancellingStopsOnlyTheCurrentFolder)
{
    // The workers are held, so the first folder is still current when the cancel comes: a worker
    // that finishes before its awaiter suspends lets the batch run on without a pause, and on a
    // busy machine the whole batch could end before the cancel.
    struct HeldWorkers {
        QThreadPool* pool = QThreadPool::globalInstance();
        // Remembered before the limit is lowered, because the global pool is shared with other
        // tests and has to get its size back.
        const int threads = pool->maxThreadCount();
        std::promise<void> release;
        bool released = false;
        HeldWorkers()
        {
            // With one thread allowed, a single waiting job is enough to block all later work in
            // the pool.
            pool->setMaxThreadCount(1);
            // Shared because the job handed to the pool must be copyable, which a promise is not;
            // the gate is a shared future for the same reason.
            auto holding = std::make_shared<std::promise<void>>();
            std::future<void> held = holding->get_future();
            pool->start([gate = release.get_future().share(), holding] {
                holding->set_value();
                gate.wait();
            });
            // Returns only when the blocking job is running; before that, a zip job could take the
            // only thread first.
            held.wait();
        }
        void let()
        {
            // let() runs once in the test and again from the destructor, and setting a promise
            // twice throws.
            if (released) return;
            released = true;
            release.set_value();
            pool->setMaxThreadCount(threads);
        }
        // Frees the pool also when an ASSERT leaves the test early; otherwise the waiting job
        // would hold the thread for good.
        ~HeldWorkers() { let(); }
    } held;
    Task<void> batch = zipAndStageFolders(scope, "c1", {folder("first", 40), folder("second", 2), folder("third", 2)}, host());
    // The progress is there as soon as the call returns, without running the event loop, so the
    // first folder can be cancelled right away.
    const std::optional<ComposerZipProgress> p = scope.read(chatComposerZipProgressProvider("c1").notifier)->state();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->folderName, "first");
    // The files have not been counted yet while the worker is held, and -1 stands for that.
    EXPECT_EQ(p->total, -1);
    p->cancelToken->cancel();
    // Has to follow the cancel, so the worker meets a token already cancelled when it gets to the
    // first folder.
    held.let();
    runTask(std::move(batch));
    QStringList names;
    for (const PickedFile& f : draft("c1")) names << f.name;
    EXPECT_EQ(names, (QStringList{"second.zip", "third.zip"}));
    // A cancel is the user's own choice and is not reported like a refusal.
    EXPECT_TRUE(notices.empty());
}

TEST_F(FolderZipFixture, RefusalsAndSkippedEntriesAreReported)
{
    // Made directly, since the helper would add an inner folder.
    QDir().mkpath(tmp.filePath("src/empty"));
    const QString broken = folder("broken", 2);
    // Links to targets that do not exist cannot be archived, so they are skipped while the
    // folder's two real files still go in.
    QFile::link(tmp.filePath("nowhere"), broken + "/dangling");
    QFile::link(tmp.filePath("nowhere2"), broken + "/dangling2");
    runTask(zipAndStageFolders(scope, "c2", {tmp.filePath("src/empty"), broken}, host()));
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].kind, ZipNotice::Kind::empty);
    EXPECT_EQ(notices[0].label, "empty");
    // Both dangling links are gathered in one notice with a count of 2, not one notice each.
    EXPECT_EQ(notices[1].kind, ZipNotice::Kind::skipped);
    EXPECT_EQ(notices[1].count, 2);
    // Only broken.zip is staged: the empty folder is refused, while skipped entries do not stop an
    // archive.
    EXPECT_EQ(draft("c2").size(), 1);

    // The warnings name the limits so.
    EXPECT_EQ(formatFileSize(kZipDefaultSourceLimit), "1.0 GB");
    EXPECT_EQ(formatFileSize(kZipFolderResultLimit), "100.0 MB");
}

} // namespace
