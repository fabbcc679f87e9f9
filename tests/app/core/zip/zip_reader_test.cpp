// The zip reader on crafted archives: which entries are taken, unsafe names and links refused,
// a file that is no zip, text entries and their size cap.
#include "app/core/zip/zip_reader.h"

#include "app/core/zip/zip_writer.h"
#include "tests/app/core/zip/zip_fixture.h"
#include "tests/support/run_task.h"

#include <QStorageInfo>

#include <gtest/gtest.h>

namespace {

using namespace ziptest;
using testsupport::runTask;

// Builds archives in a temporary folder, runs extractZip, readZipEntryAsString and safeExtractPath
// on them, and compares the returned counts or the failure text with what is on disk. The output
// goes to box/out, two levels below the temporary folder, so an entry that climbs out by one level
// lands in box, where a test can count it. target() only names that path; a test that needs the
// folder beforehand creates it. Archives lie beside box, so removing box clears the output of one
// case without touching them. Failures and cancellations surface as exceptions from runTask.
struct ZipReaderTest : ::testing::Test {
    QTemporaryDir tmp;
    QString target() const { return tmp.filePath("box/out"); }
};

TEST_F(ZipReaderTest, OnlyWantedEntriesAreExtractedAndUnsafeNamesAreSkipped)
{
    struct Case {
        const char* label;
        std::vector<std::pair<QString, QByteArray>> entries;
        // Exact names or plain prefixes; a prefix needs no slash, as "ok" takes "ok.txt". Each
        // unsafe name is matched by one of these, so it is the name check that must stop it and
        // not the selection.
        QStringList wanted;
        QStringList written;
        // In order: entries extracted, bytes written, entries skipped, skipped names. The first
        // case gives {2, 5, 0}: "l\n" is 2 bytes and "jpg" is 3, while the folder entry media/c1/
        // is not counted.
        UnzipResult result;
    };
    const std::vector<Case> cases = {
        {"exact names and prefixes",
         {{"manifest.json", "{}"}, {"messages.jsonl", "l\n"}, {"media/c1/", {}}, {"media/c1/a.jpg", "jpg"}, {"media/c2/b.jpg", "jpg"}},
         {"messages.jsonl", "media/c1/"}, {"media/c1/a.jpg", "messages.jsonl"}, {2, 5, 0}},
        {"unsafe names", {{"../evil.txt", "x"}, {"/etc/passwd", "x"}, {"C:\\x", "x"}, {".", "x"}, {"ok.txt", "x"}},
         {"../", "/", "C", ".", "ok"}, {"ok.txt"}, {1, 1, 4, {"../evil.txt", "/etc/passwd", "C:\\x", "."}}},
        {"nothing wanted", {{"a.txt", "x"}}, {}, {}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one target, so leftovers of the previous case would be counted as output
        // of this one.
        QDir(tmp.filePath("box")).removeRecursively();
        const QString archive = craftZip(tmp.filePath("a.zip"), c.entries);
        std::vector<std::pair<int, int>> progress;
        const UnzipResult r = runTask(extractZip(nullptr, c.wanted, target(), archive, [&](int d, int t) { progress.emplace_back(d, t); }));
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(filesUnder(target()), c.written);
        // If "../evil.txt" were followed it would become box/evil.txt, making this count 2 where
        // only ok.txt is expected.
        EXPECT_EQ(filesUnder(tmp.filePath("box")).size(), c.written.size()); // nothing beside the target
        // Stops the test here, because front() on an empty vector is undefined.
        ASSERT_FALSE(progress.empty());
        // The first report comes before any work, and its total includes the refused entries: (0,
        // 5) for the unsafe names, (0, 0) when nothing is wanted.
        EXPECT_EQ(progress.front(), std::make_pair(0, r.extracted + r.skipped));
    }
}

TEST_F(ZipReaderTest, ALinkInTheTargetIsNotFollowed)
{
    QDir().mkpath(target());
    QDir().mkpath(tmp.filePath("elsewhere"));
    QFile::link(tmp.filePath("elsewhere"), target() + "/media");
    // The file behind this link does not exist, so writing through the link would create it in
    // elsewhere and the last check would find it.
    QFile::link(tmp.filePath("elsewhere/victim.txt"), target() + "/victim.txt");
    const QString archive = craftZip(tmp.filePath("a.zip"), {{"media/x.txt", "x"}, {"victim.txt", "overwritten"}});
    const UnzipResult r = runTask(extractZip(nullptr, {"media/", "victim.txt"}, target(), archive));
    EXPECT_EQ(r, (UnzipResult{0, 0, 2, {"media/x.txt", "victim.txt"}}));
    EXPECT_TRUE(filesUnder(tmp.filePath("elsewhere")).isEmpty());
}

TEST_F(ZipReaderTest, AFileThatIsNoZipFailsWithTheLibrarysText)
{
    const QString notZip = writeFile(tmp.filePath("plain.zip"), "just text");
    try {
        runTask(extractZip(nullptr, {"messages.jsonl"}, target(), notZip));
        ADD_FAILURE() << "a text file was read as a zip";
    } catch (const ZipCancelledException&) {
        ADD_FAILURE() << "cancelled";
    } catch (const std::exception& e) {
        // This is libzip's own wording, passed on unchanged, so the check depends on the library
        // keeping that text.
        EXPECT_STREQ(e.what(), "Not a zip archive");
    }
    // Reading a text entry reports the same failure as no value instead of throwing, for a bad
    // archive and for a missing one.
    EXPECT_EQ(readZipEntryAsString(notZip, "manifest.json"), std::nullopt);
    EXPECT_EQ(readZipEntryAsString(tmp.filePath("missing.zip"), "manifest.json"), std::nullopt);
}

TEST_F(ZipReaderTest, TextEntriesReadBackAndLargeOnesAreRefused)
{
    const QString title = QStringLiteral("我们的家庭群聊");
    // big.json is one byte over the cap and cap.json exactly on it, which pins the limit as
    // inclusive.
    const QString archive = craftZip(tmp.filePath("a.zip"), {{"dir/", {}}, {"title.txt", title.toUtf8()}, {"empty.txt", {}},
                                                              {"big.json", QByteArray(kZipTextEntryLimit + 1, ' ')},
                                                              {"cap.json", QByteArray(kZipTextEntryLimit, ' ')}});
    EXPECT_EQ(readZipEntryAsString(archive, "title.txt"), title);
    // An empty entry gives no value, not an empty string, so a caller cannot tell it from an
    // absent one.
    EXPECT_EQ(readZipEntryAsString(archive, "empty.txt"), std::nullopt);
    EXPECT_EQ(readZipEntryAsString(archive, "dir/"), std::nullopt);
    // Entry names are matched case-sensitively.
    EXPECT_EQ(readZipEntryAsString(archive, "TITLE.txt"), std::nullopt);
    EXPECT_EQ(readZipEntryAsString(archive, "big.json"), std::nullopt);
    EXPECT_EQ(readZipEntryAsString(archive, "cap.json")->size(), kZipTextEntryLimit);
}

TEST_F(ZipReaderTest, NoMoreIsWrittenThanDeclaredNorMoreThanTheVolumeHolds)
{
    const QString bomb = craftZip(tmp.filePath("bomb.zip"), {{"bomb.txt", QByteArray(1 << 20, '\0')}});
    // The entry really holds 1 << 20 = 1048576 bytes but now claims 10.
    declareSizes(bomb, 10);
    const UnzipResult r = runTask(extractZip(nullptr, {"bomb.txt"}, target(), bomb));
    // Either outcome is accepted, cut short or skipped; what counts is that no more than the 10
    // declared bytes reach the disk.
    EXPECT_EQ(r.extracted + r.skipped, 1);
    EXPECT_LE(r.bytesWritten, 10);
    EXPECT_LE(QFileInfo(target() + "/bomb.txt").size(), 10);

    QDir().mkpath(target());
    const int64_t available = QStorageInfo(target()).bytesAvailable();
    // Each entry will declare 0xFFFFFFF0 = 4294967280 bytes. With 100000000000 bytes free the
    // division gives 23, so 25 entries declare about 107 GB. One extra entry already exceeds the
    // free space, and the second leaves a margin of a whole entry should some space be freed
    // meanwhile.
    const int entries = static_cast<int>(available / 0xFFFFFFF0u) + 2;
    std::vector<std::pair<QString, QByteArray>> many;
    for (int i = 0; i < entries; ++i) many.emplace_back(QString("m/%1.bin").arg(i), QByteArray("x"));
    const QString huge = craftZip(tmp.filePath("huge.zip"), many);
    declareSizes(huge, 0xFFFFFFF0u);
    try {
        runTask(extractZip(nullptr, {"m/"}, target(), huge));
        ADD_FAILURE() << "an archive larger than the free space was extracted";
    } catch (const ZipCancelledException&) {
        ADD_FAILURE() << "cancelled";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString(e.what()).startsWith("not enough free space")) << e.what();
    }
    // The refusal has to come before even the entries' folder is created.
    EXPECT_FALSE(QFileInfo::exists(target() + "/m"));
}

TEST_F(ZipReaderTest, AnArchiveDeclaringMoreThanTheLimitsIsRefusedBeforeAnythingIsWritten)
{
    // Three of these make 3 * 2^62, which is past 2^63 and would turn negative in a signed 64-bit
    // sum, slipping under a cap.
    constexpr quint64 k62 = quint64(1) << 62;
    struct Case {
        const char* label;
        std::vector<quint64> sizes;
        UnzipLimits limits;
        const char* refusal; // the start of the failure's text; null: extracted
    };
    // The texts also pin which check speaks: the sums past 2^63 must fail on the declared total,
    // not on free space, whereas two entries of 2^50 pass the default total cap and fail on the
    // volume.
    const std::vector<Case> cases = {
        {"sizes read as declared", {1, 1}, {}, nullptr},
        {"sizes summing past 2^63", {k62, k62, k62}, {}, "the archive declares more than"},
        {"one size past 2^63", {1, ~quint64(0)}, {}, "the archive declares more than"},
        {"past the total cap", {600, 600}, {.maxTotalBytes = 1000}, "the archive declares more than"},
        {"more entries than the cap", {1, 1, 1}, {.maxEntries = 2}, "the archive holds too many entries"},
        {"more than the volume holds", {quint64(1) << 50, quint64(1) << 50}, {}, "not enough free space"},
        {"inside the margin below the free space", {1}, {.freeSpaceMargin = int64_t(1) << 60}, "not enough free space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(tmp.filePath("box")).removeRecursively();
        const QString archive = zipDeclaringSizes(tmp.filePath("declared.zip"), c.sizes);
        QString failure;
        try {
            const UnzipResult r = runTask(extractZip(nullptr, {"e"}, target(), archive, {}, c.limits));
            // Reached only when nothing was refused. Every crafted entry holds one real byte, so
            // the byte count equals the entry count: {2, 2, 0} for sizes {1, 1}.
            EXPECT_EQ(r, (UnzipResult{int(c.sizes.size()), int64_t(c.sizes.size()), 0}));
        } catch (const ZipCancelledException&) {
            ADD_FAILURE() << "cancelled";
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!c.refusal) {
            EXPECT_EQ(failure, QString());
            continue;
        }
        // If the archive was extracted after all, failure is still empty and this fails.
        EXPECT_TRUE(failure.startsWith(c.refusal)) << failure.toStdString();
        EXPECT_EQ(filesUnder(tmp.filePath("box")), QStringList());
    }
}

TEST_F(ZipReaderTest, CancellingStopsTheJob)
{
    const QString archive = craftZip(tmp.filePath("a.zip"), {{"a.txt", "x"}});
    auto token = std::make_shared<ZipCancelToken>();
    token->cancel();
    EXPECT_THROW(runTask(extractZip(token, {"a.txt"}, target(), archive)), ZipCancelledException);
    EXPECT_FALSE(QFile::exists(target() + "/a.txt"));
    auto late = std::make_shared<ZipCancelToken>();
    Task<UnzipResult> job = extractZip(late, {"a.txt"}, target(), archive);
    // The call has already returned its task, so the job must notice a cancellation that comes
    // later than the call.
    late->cancel();
    EXPECT_THROW(runTask(std::move(job)), ZipCancelledException);
}

TEST(SafeExtractPath, NamesInsideTheFolderOnly)
{
    EXPECT_EQ(safeExtractPath("a/b.txt", "/t/x"), "/t/x/a/b.txt");
    // ".." is allowed as long as the resolved path stays inside the folder.
    EXPECT_EQ(safeExtractPath("a/../b.txt", "/t/x"), "/t/x/b.txt");
    // The empty name and "." would mean the folder itself, and "a/../../x" resolves to "../x". The
    // drive path is refused on every platform.
    for (const char* bad : {"", "../evil.txt", "/etc/passwd", "C:\\x", ".", "a/../../x", "../y"})
        EXPECT_EQ(safeExtractPath(bad, "/t/x"), std::nullopt) << bad;
}

} // namespace
