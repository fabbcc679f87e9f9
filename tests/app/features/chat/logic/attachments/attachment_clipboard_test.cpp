// Clipboard copies of attachments: the saved copy as it is, a cache copy staged under the
// attachment's name, copies one after another so none deletes another's staged file, and the
// "Preparing" hint only for a copy slower than 450 ms.
#include "app/features/chat/logic/attachments/attachment_clipboard.h"

#include "platform/async/completer.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using testsupport::FakeChatService;
using testsupport::FakeResponse;
using testsupport::spinUntil;

// The clipboard writer is replaced by one that records its call and then waits for the test to
// answer. That lets a test look at the files while a copy is still under way. The members are
// declared in the order they depend on each other: the cache needs tmp and fake, and the clipboard
// needs tmp and cache.
struct ClipboardFixture : ::testing::Test {
    QTemporaryDir tmp;
    FakeChatService fake;
    std::shared_ptr<OpenFileCache> cache =
        std::make_shared<OpenFileCache>(OpenFileCacheOptions{.root = tmp.filePath("open_files"), .mediaOrigin = fake.origin()});
    struct Call {
        QStringList paths;
        // Taken at the moment of the call, since a staged file may be replaced by a later copy
        // before the test looks.
        bool existed = false;
        // The copy stays pending until the test completes this with the writer's result.
        std::shared_ptr<Completer<bool>> answer = std::make_shared<Completer<bool>>();
    };
    std::vector<std::shared_ptr<Call>> calls;
    // The call is recorded before the first suspension, so a growing calls list tells a test that
    // the copy has got as far as the clipboard.
    AttachmentClipboard clipboard{cache, tmp.filePath("t"), [this](QStringList paths) -> Task<bool> {
        auto call = std::make_shared<Call>();
        call->paths = paths;
        call->existed = QFile::exists(paths.value(0));
        calls.push_back(call);
        co_return co_await call->answer->future();
    }};

    // Creates missing parent folders first, since QFile does not. The file is closed when f goes
    // out of scope, so the bytes are on disk once the caller has the path.
    QString write(const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(tmp.filePath(name)).absolutePath());
        QFile f(tmp.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }
};

TEST_F(ClipboardFixture, TheSavedCopyGoesAsItIsAndACacheCopyUnderTheAttachmentsName)
{
    const QString saved = write("Downloads/report.pdf", "pdf");
    // With a downloaded copy the very same path goes to the clipboard; nothing is fetched or
    // staged.
    Task<bool> first = clipboard.copy({.downloadedCopy = saved, .fileName = QString("report.pdf")});
    ASSERT_TRUE(spinUntil([&] { return calls.size() == 1; }));
    EXPECT_EQ(calls[0]->paths, QStringList{saved});
    calls[0]->answer->complete(true);
    EXPECT_TRUE(testsupport::runTask(std::move(first)));

    fake.route("GET", "/files/f1/blob").reply(FakeResponse::status(200, "body", "text/plain"));
    // Only a URL is given, so the file is fetched into the open-file cache. Both kinds of slash
    // count as separators, which leaves c.txt as the name.
    Task<bool> second = clipboard.copy({.fileName = QString("a/b\\c.txt"), .url = QString("/files/f1/blob")});
    ASSERT_TRUE(spinUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(QFileInfo(calls[1]->paths.value(0)).fileName(), "c.txt");
    EXPECT_TRUE(calls[1]->paths.value(0).startsWith(tmp.filePath("open_files/"))); // the cache copy already has the name
    calls[1]->answer->complete(true);
    EXPECT_TRUE(testsupport::runTask(std::move(second)));
    // The local file's name differs from the attachment's, so pasting it directly would give
    // 3f2a9c.bin; it is copied to the staging folder as notes.txt first.
    const QString cached = write("cache/3f2a9c.bin", "cached");
    Task<bool> third = clipboard.copy({.fileName = QString("notes.txt"), .localPath = cached});
    ASSERT_TRUE(spinUntil([&] { return calls.size() == 3; }));
    EXPECT_EQ(QFileInfo(calls[2]->paths.value(0)).fileName(), "notes.txt");
    EXPECT_TRUE(calls[2]->paths.value(0).startsWith(tmp.filePath("t/clipboard_files/")));
    calls[2]->answer->complete(true);
    EXPECT_TRUE(testsupport::runTask(std::move(third)));
    // Returns false without reaching the writer: the task finishes although nobody completes an
    // answer here.
    EXPECT_FALSE(testsupport::runTask(clipboard.copy({.fileName = QString("x")}))); // no file at all
}

// Staging a file removes the one staged before it, so the second copy must not stage until the
// first has its clipboard answer. Otherwise the first path could vanish while the clipboard is
// still reading it.
TEST_F(ClipboardFixture, CopiesRunOneAfterAnotherSoNoStagedFileIsDeletedUnderAnother)
{
    const QString a = write("cache/aaa.bin", "a");
    const QString b = write("cache/bbb.bin", "b");
    Task<bool> first = clipboard.copy({.fileName = QString("first.txt"), .localPath = a});
    Task<bool> second = clipboard.copy({.fileName = QString("second.txt"), .localPath = b});
    ASSERT_TRUE(spinUntil([&] { return calls.size() == 1; }));
    // Gives the second copy a chance to run, so a count still at one means it is really waiting
    // and not merely unscheduled.
    testsupport::processEvents();
    EXPECT_EQ(calls.size(), 1u); // the second waits for the first's clipboard answer
    EXPECT_TRUE(calls[0]->existed);
    EXPECT_TRUE(QFile::exists(calls[0]->paths.value(0)));
    // Answering the first copy is what lets the second one stage its file and call the writer.
    calls[0]->answer->complete(true);
    ASSERT_TRUE(spinUntil([&] { return calls.size() == 2; }));
    EXPECT_TRUE(calls[1]->existed);
    calls[1]->answer->complete(true);
    EXPECT_TRUE(testsupport::runTask(std::move(first)));
    EXPECT_TRUE(testsupport::runTask(std::move(second)));
}

TEST_F(ClipboardFixture, OnlyASlowCopySaysItIsPreparing)
{
    VirtualClock clock;
    // Installed before any copy starts, so the hint's delay is measured on the clock the test
    // moves.
    ScopedClock use(clock);
    int preparing = 0;
    const QString fast = write("cache/fast.bin", "f");
    Task<bool> quick = clipboard.copy({.fileName = QString("fast.txt"), .localPath = fast}, [&] { ++preparing; });
    ASSERT_TRUE(spinUntil([&] { return calls.size() == 1; }));
    calls[0]->answer->complete(true);
    EXPECT_TRUE(testsupport::runTask(std::move(quick)));
    // The quick copy took no virtual time. Moving well past 450 ms afterwards shows that its hint
    // was dropped when it finished and does not turn up late.
    clock.advance(1000);
    EXPECT_EQ(preparing, 0);

    // The reply is held for 2000 ms, so the download is still running when the hint falls due.
    fake.route("GET", "/files/f2/slow").reply(FakeResponse::status(200, "slow", "text/plain").after(2000));
    Task<bool> slow = clipboard.copy({.fileName = QString("slow.txt"), .url = QString("/files/f2/slow")}, [&] { ++preparing; });
    // Time must not move before the request has arrived, or the steps below would not be counted
    // from a copy already under way.
    ASSERT_TRUE(spinUntil([&] { return fake.requests("GET", "/files/f2/slow").size() == 1; }));
    // One millisecond short of the limit; the next step reaches exactly 450.
    clock.advance(449);
    EXPECT_EQ(preparing, 0);
    clock.advance(1);
    EXPECT_EQ(preparing, 1);
    // Brings the total to 2450 ms, past the reply's delay, so the copy can reach the writer.
    clock.advance(2000);
    ASSERT_TRUE(spinUntil([&] { return calls.size() == 2; }));
    calls[1]->answer->complete(true);
    EXPECT_TRUE(testsupport::runTask(std::move(slow)));
}

} // namespace
