/*
 * Runs segmented and plain downloads against a fake service and checks the bytes on disk, the
 * progress reports and the range requests sent. The fixture installs a virtual clock, serves one
 * patterned file and keeps a shared pointer to its settings, so a test can change how the server
 * behaves after registering it. Retry waits and delayed answers run on that clock, so a test must
 * first see the wait or request pending and only then advance the time. Range planning and header
 * parsing are checked separately, without the fixture.
 */
#include "app/core/network/download/segmented_download.h"

#include "platform/http/http_types.h"
#include "platform/log/logger.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/fake_update_files.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using testsupport::FakeChatService;
using testsupport::FakeServedFile;
using testsupport::RecordedRequest;
using testsupport::runTask;
using testsupport::serveFile;
using testsupport::spinUntil;
using testsupport::TempDir;

namespace {

// Each byte depends on its offset. The i / 7 term breaks the 256-byte cycle that i * 131 alone
// would have: byte 0 is 0, but byte 256 is 36. The pattern repeats only after 1,792 bytes, so data
// shifted by 1 or 256 bytes fails the comparison.
QByteArray patterned(int64_t size)
{
    QByteArray out(size, '\0');
    for (qsizetype i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return out;
}

// A file that can't be opened gives an empty array, which fails a comparison with the non-empty
// served bytes.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

class SegmentedDownloadTest : public ::testing::Test {
protected:
    static constexpr int64_t kSize = 9'000'001; // two segments

    SegmentedDownloadTest() : use(clock)
    {
        file->bytes = patterned(kSize);
        serveFile(fake, "/files/build.zip", file);
    }

    QString url() const { return fake.origin() + path; }
    // A fresh path per case: answers still on their way from an earlier case count nowhere.
    void serveFresh(std::shared_ptr<FakeServedFile> f)
    {
        path = QStringLiteral("/files/case-%1.zip").arg(++cases);
        // file and path change together, so url(), rangeGets() and later edits through *file all
        // concern the same case.
        file = f;
        serveFile(fake, path, f);
    }
    QString target() const { return dir.file("halvorn-update-7.zip"); }
    // Counts GETs for the current path that carry a range header; HEAD requests and whole-file
    // GETs are left out.
    std::size_t rangeGets() const
    {
        std::size_t n = 0;
        for (const RecordedRequest& r : fake.requests("GET", path)) n += r.headers.contains("range");
        return n;
    }

    // Runs the download on virtual time: each retry's wait is checked and passed.
    template <typename Fn> void runWithRetries(Task<bool> task, std::vector<int64_t> waits, Fn onEnd)
    {
        bool finished = false;
        std::exception_ptr error;
        bool value = false;
        // The task is passed as a parameter so that it lives in the coroutine's own frame. The
        // results are captured by reference, so the lambda and these locals must outlive the
        // running coroutine.
        auto wrapper = [&](Task<bool> t) -> Task<void> {
            try {
                value = co_await t;
            } catch (...) {
                error = std::current_exception();
            }
            finished = true;
        };
        auto running = wrapper(std::move(task));
        for (int64_t wait : waits) {
            // The deadline is compared exactly, so a wait of the wrong length fails. With waits
            // {500, 1'000} the deadlines fall 500 and 1,500 ms after the start.
            const int64_t due = clock.nowMs() + wait;
            ASSERT_TRUE(spinUntil([&] { return finished || clock.nextDueMs() == due; })) << "no wait of " << wait << " next " << (clock.nextDueMs() - clock.nowMs()) << " gets " << rangeGets();
            // A download that ends while a retry is still expected fails here, and the helper
            // returns without calling onEnd.
            ASSERT_FALSE(finished) << (error ? errorText(error) : std::string("no error"));
            clock.advance(wait);
        }
        ASSERT_TRUE(spinUntil([&] { return finished; }));
        onEnd(value, error);
    }

    // Members are built in declaration order and destroyed in reverse, so the clock must stay
    // ahead of the member that installs it and of the fake.
    VirtualClock clock;
    ScopedClock use;
    FakeChatService fake;
    TempDir dir;
    std::shared_ptr<FakeServedFile> file = std::make_shared<FakeServedFile>();
    QString path = QStringLiteral("/files/build.zip");
    int cases = 0;
    // Pairs of bytes received and total, in the order reported; they pile up for the whole test.
    std::vector<std::pair<int64_t, int64_t>> reports;
    DownloadProgress progress = [this](int64_t r, int64_t t) { reports.emplace_back(r, t); };
};

} // namespace

// Both ends of a segment are inclusive, so the last one ends at size - 1. One byte below 8,388,608
// stays whole; at that size it splits into two halves of 4,194,304.
TEST(PlanSegments, SplitsFromEightMebibytesIntoAtMostFourRanges)
{
    EXPECT_TRUE(planSegments(0).empty());
    EXPECT_EQ(planSegments(8'388'607), (std::vector<DownloadSegment>{{0, 8'388'606}}));
    EXPECT_EQ(planSegments(8'388'608), (std::vector<DownloadSegment>{{0, 4'194'303}, {4'194'304, 8'388'607}}));
    EXPECT_EQ(planSegments(20'000'000), (std::vector<DownloadSegment>{
                                            {0, 4'999'999}, {5'000'000, 9'999'999}, {10'000'000, 14'999'999},
                                            {15'000'000, 19'999'999}}));
    // This size leaves a remainder of 3 when divided by four; the last range must still reach the
    // final byte.
    EXPECT_EQ(planSegments(100'000'003).size(), 4u);
    EXPECT_EQ(planSegments(100'000'003).back().end, 100'000'002);
}

// An unsatisfied range ("*") and a missing header both yield no start, which stays distinct from a
// valid start of 0. A missing entity tag counts as changed.
TEST(SegmentHeaders, ContentRangeStartAndEntityTag)
{
    EXPECT_EQ(parseContentRangeStart(QByteArray("bytes 100-199/1000")), 100);
    EXPECT_EQ(parseContentRangeStart(QByteArray("  bytes  0-9/10")), 0);
    EXPECT_EQ(parseContentRangeStart(QByteArray("bytes */1000")), std::nullopt);
    EXPECT_EQ(parseContentRangeStart(std::nullopt), std::nullopt);
    EXPECT_TRUE(etagStillValid("\"a\"", QByteArray("\"a\"")));
    EXPECT_FALSE(etagStillValid("\"a\"", QByteArray("\"b\"")));
    EXPECT_FALSE(etagStillValid("\"a\"", std::nullopt));
}

TEST_F(SegmentedDownloadTest, WritesEveryRangeAtItsOwnOffset)
{
    EXPECT_TRUE(runTask(downloadSegmented(url(), target(), std::nullopt, progress)));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two nine-megabyte arrays.
    EXPECT_TRUE(readAll(target()) == file->bytes);
    EXPECT_EQ(rangeGets(), 2u);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(kSize, kSize));
}

// A false result means the segmented path declined without an error. The last case cuts the file
// to 8,388,607 bytes, one short of the size that splits.
TEST_F(SegmentedDownloadTest, ServersThatCannotPinTheContentGetNoRangeRequest)
{
    struct Case {
        const char* name;
        std::function<void(FakeServedFile&)> change;
    } cases[] = {
        {"no length", [](FakeServedFile& f) { f.sendLength = false; }},
        {"no ranges", [](FakeServedFile& f) { f.acceptRanges = false; }},
        {"no etag", [](FakeServedFile& f) { f.sendEtag = false; }},
        {"too small", [](FakeServedFile& f) { f.bytes = f.bytes.left(8'388'607); }},
    };
    for (const Case& c : cases) {
        serveFresh(std::make_shared<FakeServedFile>(FakeServedFile{patterned(kSize)}));
        c.change(*file);
        EXPECT_FALSE(runTask(downloadSegmented(url(), target(), std::nullopt, progress))) << c.name;
        EXPECT_EQ(rangeGets(), 0u) << c.name;
    }
}

// These answers raise SegmentedDownloadError at once, and nothing here advances the clock for a
// retry. Messages are matched by prefix because the content-range one goes on after the expected
// text.
TEST_F(SegmentedDownloadTest, UntrustworthyRangeAnswersStopEverySegmentWithoutRetries)
{
    struct Case {
        const char* name;
        std::function<void(FakeServedFile&)> change;
        const char* error;
    } cases[] = {
        {"200 to a range", [](FakeServedFile& f) { f.whole200ToRanges = true; }, "segment answered 200, not 206"},
        {"changed etag", [](FakeServedFile& f) { f.etagOnGets = "\"build-2\""; }, "etag changed mid-download (alias repointed)"},
        {"misplaced range", [](FakeServedFile& f) { f.contentRangeShift = 1; }, "content-range starts at"},
    };
    for (const Case& c : cases) {
        serveFresh(std::make_shared<FakeServedFile>(FakeServedFile{patterned(kSize)}));
        c.change(*file);
        try {
            runTask(downloadSegmented(url(), target(), std::nullopt, progress));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const SegmentedDownloadError& e) {
            EXPECT_TRUE(QString(e.what()).startsWith(c.error)) << c.name << ": " << e.what();
        }
        EXPECT_LE(rangeGets(), 2u) << c.name; // one attempt per segment at most
        EXPECT_FALSE(QFileInfo::exists(target())) << c.name;
    }
}

TEST_F(SegmentedDownloadTest, ADroppedRangeIsRetriedAfterHalfASecondAndStartsItsProgressAgain)
{
    file->dropsPerRange = 1;
    runWithRetries(downloadSegmented(url(), target(), std::nullopt, progress), {500},
                   [&](bool ok, std::exception_ptr error) {
                       EXPECT_FALSE(error) << (error ? errorText(error) : std::string());
                       EXPECT_TRUE(ok);
                   });
    EXPECT_TRUE(readAll(target()) == file->bytes);
    // Two segments need one GET each, and the third is the repeat.
    EXPECT_EQ(rangeGets(), 3u);
    bool wentBack = false;
    // A received count lower than the one before shows that the dropped segment's bytes were taken
    // back out of the total.
    for (std::size_t i = 1; i < reports.size(); ++i) wentBack |= reports[i].first < reports[i - 1].first;
    EXPECT_TRUE(wentBack);
}

// The first two drops are followed by waits of 500 and 1,000 ms; the third ends the download with
// no further wait.
TEST_F(SegmentedDownloadTest, TheThirdDropFailsTheDownloadAndLeavesNoFile)
{
    file->dropsPerRange = 3;
    runWithRetries(downloadSegmented(url(), target(), std::nullopt, progress), {500, 1'000},
                   [&](bool, std::exception_ptr error) {
                       ASSERT_TRUE(error);
                       try {
                           std::rethrow_exception(error);
                       } catch (const HttpError& e) {
                           // The drop may surface as either error type, but not as a cancel, which
                           // would hide the real cause. Any other exception escapes and fails the
                           // test.
                           EXPECT_NE(e.kind(), HttpErrorKind::cancel) << e.toString().toStdString();
                       } catch (const SegmentShortWriteError&) {
                       }
                   });
    EXPECT_FALSE(QFileInfo::exists(target()));
}

TEST_F(SegmentedDownloadTest, TheCallersCancelStopsEverySegmentAndIsPassedOn)
{
    file->delayMs = 1'000; // answers wait on virtual time, so the cancel comes first
    HttpCancelToken token;
    bool finished = false;
    std::optional<HttpErrorKind> kind;
    // If the download returns normally, kind stays empty and the check below fails.
    auto wrapper = [&]() -> Task<void> {
        try {
            co_await downloadSegmented(url(), target(), token, progress);
        } catch (const HttpError& e) {
            kind = e.kind();
        }
        finished = true;
    };
    auto running = wrapper();
    // The HEAD must have arrived before time moves, so that the advance releases its answer. Both
    // range GETs then wait on a second delay that is never advanced, leaving them in flight when
    // the cancel comes.
    ASSERT_TRUE(spinUntil([&] { return fake.requests("HEAD", path).size() == 1; }));
    clock.advance(1'000);
    ASSERT_TRUE(spinUntil([&] { return rangeGets() == 2; }));
    token.cancel();
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_EQ(kind, HttpErrorKind::cancel);
    EXPECT_FALSE(QFileInfo::exists(target()));
}

// The unsegmented path must end with the same final report, received equal to total.
TEST_F(SegmentedDownloadTest, PlainDownloadWritesTheWholeFileAndReportsTheTotal)
{
    runTask(downloadToPath(url(), target(), progress, std::nullopt));
    EXPECT_TRUE(readAll(target()) == file->bytes);
    EXPECT_EQ(reports.back(), std::make_pair(kSize, kSize));
}
