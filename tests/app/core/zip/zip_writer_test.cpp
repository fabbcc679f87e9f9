// The zip writer on real folders: entry names, skipped links and clutter, the limits, progress
// and cancellation at each stage, and the output names.
#include "app/core/zip/zip_reader.h"
#include "app/core/zip/zip_writer.h"

#include "tests/app/core/zip/zip_fixture.h"
#include "tests/support/run_task.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

using namespace ziptest;
using testsupport::runTask;

// Each test gets its own temporary folder, removed with the fixture. Sources and output are
// siblings, src/ and out/, so packing a source can't pick up the archive being written. Nothing
// here creates out/, so createZip has to make the parent folder itself.
struct ZipWriterTest : ::testing::Test {
    QTemporaryDir tmp;
    QString src(const QString& rel) const { return tmp.filePath("src/" + rel); }
    QString out() const { return tmp.filePath("out/a.zip"); }
};

// Expected entries must be listed in sorted order, because entryNames sorts what it reads from the
// archive.
struct EntriesCase {
    const char* label;
    std::vector<const char*> files;   // under src/, "name/" for an empty folder
    std::vector<const char*> sources; // relative to src/
    QStringList entries;
    int skipped;
};

TEST_F(ZipWriterTest, EntriesAreNamedFromTheSourcesAndLinksAndClutterAreSkipped)
{
    // The clutter case expects 4 from three clutter files: the __MACOSX folder counts as well as
    // the x inside it. An empty folder's entry keeps its trailing slash, which is how it differs
    // from a file called b.
    const std::vector<EntriesCase> cases = {
        {"a file packs under its own name", {"x/report.pdf"}, {"x/report.pdf"}, {"report.pdf"}, 0},
        {"a folder's entries begin with its name", {"x/photos/a.jpg", "x/photos/in/b.jpg"}, {"x/photos"}, {"photos/a.jpg", "photos/in/b.jpg"}, 0},
        {"an empty sub-folder gets its entry", {"a/b/"}, {"a"}, {"a/b/"}, 0},
        {"a sub-folder holding a file gets none", {"a/b/c.txt"}, {"a"}, {"a/b/c.txt"}, 0},
        {"clutter inside a folder is skipped", {"a/keep.txt", "a/desktop.ini", "a/__MACOSX/x", "a/.DS_Store"}, {"a"}, {"a/keep.txt"}, 4},
        {"a missing source is skipped", {"a/keep.txt"}, {"a", "nowhere"}, {"a/keep.txt"}, 1},
    };
    for (const EntriesCase& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(src("")).removeRecursively();
        for (const char* f : c.files) {
            const QString path = src(f);
            // The joined path keeps the slash of a name such as "a/b/", and that slash is what
            // selects a bare folder over a file.
            if (path.endsWith('/')) QDir().mkpath(path);
            else writeFile(path, "data");
        }
        QStringList sources;
        for (const char* s : c.sources) sources << src(s);
        const ZipResult r = runTask(createZip(kZipFolderResultLimit, out(), sources));
        EXPECT_EQ(entryNames(r.outputPath), c.entries);
        EXPECT_EQ(r.skipped, c.skipped);
        // Names are read through the returned path but the size is compared with out(), so a
        // result written elsewhere fails one of the checks.
        EXPECT_EQ(r.size, QFileInfo(out()).size());
    }
}

TEST_F(ZipWriterTest, LinksAreNeverFollowed)
{
    writeFile(tmp.filePath("secret/key.txt"), "secret");
    writeFile(src("a/keep.txt"), "data");
    // The targets lie outside src/, so a followed link would show up as an extra entry. One link
    // leads to a folder, one to a file, and the third is handed over as a source itself.
    QFile::link(tmp.filePath("secret"), src("a/linked_dir"));
    QFile::link(tmp.filePath("secret/key.txt"), src("a/linked_file"));
    QFile::link(tmp.filePath("secret/key.txt"), src("top_link"));
    const ZipResult r = runTask(createZip(kZipFolderResultLimit, out(), {src("a"), src("top_link")}));
    EXPECT_EQ(entryNames(out()), QStringList{"a/keep.txt"});
    // One for each link: the linked folder counts once, since its contents are not walked.
    EXPECT_EQ(r.skipped, 3);
}

TEST_F(ZipWriterTest, PlacedFilesPackFromWhereTheyLieUnderTheirOwnNames)
{
    writeFile(src("a/keep.txt"), "kept");
    writeFile(tmp.filePath("elsewhere/p1.jpg"), "one");
    writeFile(tmp.filePath("elsewhere/deep/p2.jpg"), "two");
    QFile::link(tmp.filePath("elsewhere/p1.jpg"), tmp.filePath("elsewhere/via_link"));
    // The first three are packed and the other six are refused: a missing file, a folder, a name
    // with "..", an absolute name, one with an empty segment and an empty name. Unlike a scanned
    // source, a placed path may be a link, and the clutter filter doesn't apply to the entry name.
    const std::vector<ZipPlacedFile> placed = {
        {tmp.filePath("elsewhere/p1.jpg"), "media/c1/p1.jpg"},
        {tmp.filePath("elsewhere/deep/p2.jpg"), "media/c2/Thumbs.db"}, // the caller's name stands
        {tmp.filePath("elsewhere/via_link"), "media/c1/linked.jpg"},  // the file it names is packed
        {tmp.filePath("elsewhere/missing.jpg"), "media/c1/missing.jpg"},
        {tmp.filePath("elsewhere"), "media/c1/folder"},
        {tmp.filePath("elsewhere/p1.jpg"), "media/../escape.jpg"},
        {tmp.filePath("elsewhere/p1.jpg"), "/media/absolute.jpg"},
        {tmp.filePath("elsewhere/p1.jpg"), "media//empty_segment.jpg"},
        {tmp.filePath("elsewhere/p1.jpg"), ""},
    };
    const ZipResult r = runTask(createZip(kZipFolderResultLimit, out(), {src("a")}, {.placed = placed}));
    EXPECT_EQ(entryNames(out()), (QStringList{"a/keep.txt", "media/c1/linked.jpg", "media/c1/p1.jpg", "media/c2/Thumbs.db"}));
    // Three placed files plus a/keep.txt from the scanned source.
    EXPECT_EQ(r.added, 4);
    EXPECT_EQ(r.skipped, 6);
    const QString unpacked = tmp.filePath("unpacked");
    // The "media/" prefix leaves a/keep.txt behind, hence 3 of the 4 entries. Unpacking also
    // proves the contents: linked.jpg must hold the target's bytes, "one".
    const UnzipResult u = runTask(extractZip(nullptr, {"media/"}, unpacked, out()));
    EXPECT_EQ(u.extracted, 3);
    for (const auto& [entry, bytes] : std::vector<std::pair<QString, QByteArray>>{
             {"media/c1/p1.jpg", "one"}, {"media/c2/Thumbs.db", "two"}, {"media/c1/linked.jpg", "one"}}) {
        QFile f(QDir(unpacked).filePath(entry));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << entry.toStdString();
        EXPECT_EQ(f.readAll(), bytes) << entry.toStdString();
    }
}

TEST_F(ZipWriterTest, RefusalsLeaveNoOutput)
{
    writeFile(src("junk/.DS_Store"), "x");
    writeFile(src("junk/Thumbs.db"), "x");
    // A try block instead of EXPECT_THROW, so that the exception's fields can be checked.
    // ADD_FAILURE is reached when nothing was thrown.
    try {
        runTask(createZip(kZipFolderResultLimit, out(), {src("junk")}));
        ADD_FAILURE() << "an empty job was packed";
    } catch (const ZipRejectedException& e) {
        EXPECT_EQ(e.rejection, ZipRejection::empty);
        EXPECT_EQ(e.bytes, 0);
        EXPECT_STREQ(e.what(), "ZipRejectedException(ZipRejection.empty, bytes=0)");
    }
    EXPECT_FALSE(QFile::exists(out()));

    // The data compresses well, but the zip structure alone passes the limit of 100: with the
    // 9-byte name big/a.bin, 30 + 9 for the local header, 46 + 9 for the central one and 22 for
    // the end record make 116 bytes.
    writeFile(src("big/a.bin"), QByteArray(5000, 'a'));
    try {
        runTask(createZip(100, out(), {src("big")}));
        ADD_FAILURE() << "a result over the limit was kept";
    } catch (const ZipRejectedException& e) {
        EXPECT_EQ(e.rejection, ZipRejection::resultTooLarge);
        EXPECT_GT(e.bytes, 100);
    }
    EXPECT_FALSE(QFile::exists(out()));
}

TEST_F(ZipWriterTest, TheSourceLimitIsInclusive)
{
    // Sparse files: the scan reads sizes only.
    const QString exact = writeFile(src("exact.bin"), {});
    QFile(exact).resize(kZipDefaultSourceLimit);
    auto token = std::make_shared<ZipCancelToken>();
    // Neither a real total nor the -1 that stands for an unknown one, so a callback that never saw
    // a total can't pass by accident.
    int64_t seenTotal = -2;
    // Accepted: packing begins with the whole total known; cancelled there to keep the test short.
    EXPECT_THROW(runTask(createZip(kZipArchiveLimit, out(), {exact},
                                   {.cancel = token, .onProgress = [&](int64_t, int64_t total) {
                                        // Skips the opening report, whose total is still -1.
                                        // Cancelling there would end the job before the limit had
                                        // been judged.
                                        if (total >= 0) {
                                            seenTotal = total;
                                            token->cancel();
                                        }
                                    }})),
                 ZipCancelledException);
    EXPECT_EQ(seenTotal, kZipDefaultSourceLimit);
    EXPECT_FALSE(QFile::exists(out()));

    QFile(exact).resize(kZipDefaultSourceLimit + 1);
    try {
        runTask(createZip(kZipArchiveLimit, out(), {exact}));
        ADD_FAILURE() << "one byte over the limit was packed";
    } catch (const ZipRejectedException& e) {
        EXPECT_EQ(e.rejection, ZipRejection::sourceTooLarge);
        // For this rejection, bytes carries the size of the sources, not of the archive.
        EXPECT_EQ(e.bytes, kZipDefaultSourceLimit + 1);
    }
    EXPECT_FALSE(QFile::exists(out()));
}

// Random bytes, which deflate can't shrink. The length must be a multiple of 4: whole 32-bit words
// are filled, so with 10 the last two bytes would stay uninitialised.
QByteArray noise(int bytes)
{
    QByteArray b(bytes, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(b.data()), bytes / 4);
    return b;
}

TEST_F(ZipWriterTest, ProgressStartsUnknownAndStepsByWholePercents)
{
    for (int i = 0; i < 8; ++i) writeFile(src(QString("n/f%1.bin").arg(i)), noise(256 * 1024));
    std::vector<std::pair<int64_t, int64_t>> seen;
    runTask(createZip(kZipFolderResultLimit, out(), {src("n")}, {.onProgress = [&](int64_t d, int64_t t) { seen.emplace_back(d, t); }}));
    // An assertion that stops the test, since front() and back() below need elements.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), std::make_pair(int64_t(0), int64_t(-1)));
    EXPECT_EQ(seen.back(), std::make_pair(int64_t(8 * 256 * 1024), int64_t(8 * 256 * 1024)));
    int last = -1;
    // Starts at 1 because the first report has no usable total. Percentages must rise strictly, so
    // a repeat fails: 524288 of 2097152 bytes is 25, and the next report must give at least 26.
    for (size_t i = 1; i < seen.size(); ++i) {
        const int percent = static_cast<int>(seen[i].first * 100 / seen[i].second);
        EXPECT_GT(percent, last);
        last = percent;
    }

    seen.clear();
    writeFile(src("z/empty.txt"), {});
    runTask(createZip(kZipFolderResultLimit, out(), {src("z")}, {.onProgress = [&](int64_t d, int64_t t) { seen.emplace_back(d, t); }}));
    // With zero bytes to pack the total is known and 0, so there is no percentage to compute, and
    // one report follows the opening one.
    EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{{0, -1}, {0, 0}}));
}

TEST_F(ZipWriterTest, CancellingAtAnyStageGivesOneCancellationAndNoFile)
{
    for (int i = 0; i < 16; ++i) writeFile(src(QString("n/f%1.bin").arg(i)), noise(512 * 1024));
    enum class When { beforeTheCall, beforeTheWorker, whileScanning, whileClosing };
    for (When when : {When::beforeTheCall, When::beforeTheWorker, When::whileScanning, When::whileClosing}) {
        SCOPED_TRACE(static_cast<int>(when));
        auto token = std::make_shared<ZipCancelToken>();
        if (when == When::beforeTheCall) token->cancel();
        int outcomes = 0;
        auto onProgress = [&](int64_t done, int64_t total) {
            // A negative total marks the scan, and done above zero means that packing has moved
            // bytes. The other two stages cancel outside this callback.
            if ((when == When::whileScanning && total < 0) || (when == When::whileClosing && done > 0)) token->cancel();
        };
        // Built outside the coroutine: GCC 12 cannot take a braced list inside one.
        const QStringList sources{src("n")};
        const ZipOptions options{.cancel = token, .onProgress = onProgress};
        Task<ZipResult> job = [&]() -> Task<ZipResult> {
            try {
                co_return co_await createZip(kZipFolderResultLimit, out(), sources, options);
            } catch (const ZipCancelledException&) {
                // Counts the cancellation and passes it on, so the job can be checked for ending
                // in exactly one while runTask still sees the exception.
                ++outcomes;
                throw;
            }
        }();
        // The job object exists but runTask has not driven it yet.
        if (when == When::beforeTheWorker) token->cancel();
        EXPECT_THROW(runTask(std::move(job)), ZipCancelledException);
        EXPECT_EQ(outcomes, 1);
        // The stages share one output path, so a file left by any of them is caught here.
        EXPECT_FALSE(QFile::exists(out()));
    }
}

TEST(ZipNames, OutputNamesAndEntryNames)
{
    // Blank and dot-only titles fall back to archive.zip. Separators and the tab become
    // underscores, and outer spaces are trimmed.
    const std::vector<std::pair<QString, QString>> names = {
        {"   ", "archive.zip"}, {".", "archive.zip"}, {"..", "archive.zip"}, {"a/b\\c", "a_b_c.zip"}, {"a\tb", "a_b.zip"}, {" Trip ", "Trip.zip"}};
    for (const auto& [title, name] : names) EXPECT_EQ(zipFileNameFor(title), name) << title.toStdString();
    EXPECT_EQ(zipEntryName("/x/a/b.txt", "/x"), "a/b.txt");
    // The root itself has no name relative to itself, and a path outside the root has none either.
    EXPECT_EQ(zipEntryName("/x", "/x"), std::nullopt);
    EXPECT_EQ(zipEntryName("/y/b.txt", "/x"), std::nullopt);
    QTemporaryDir tmp;
    const QString path = zipOutputPath("f.zip", "fwd_f", tmp.path());
    EXPECT_EQ(path, tmp.filePath("zip_out/fwd_f/f.zip"));
    // The folder for the archive is created by the call, not just named.
    EXPECT_TRUE(QFileInfo(tmp.filePath("zip_out/fwd_f")).isDir());
    ZipCancelToken token;
    QStringList calls;
    token.addListener([&] { calls << "a"; });
    token.cancel();
    // The second cancel must not run the listener again, and a listener added afterwards runs at
    // once. That gives "a" once, then "late".
    token.cancel();
    token.addListener([&] { calls << "late"; });
    EXPECT_EQ(calls, (QStringList{"a", "late"}));
}

} // namespace
