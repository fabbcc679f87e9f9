/*
 * Runs the desktop update from start to end against files served on loopback: eligibility, source
 * probing, download, signature check, then either a folder swap or a package installer. The
 * fixture lays out a small installation with its install record, publishes a signed archive for
 * version 12 and replaces the restart with a counter, so a test changes one thing and checks the
 * outcome, the files on disk and the requests made. Time limits run on a virtual clock. Tests that
 * need to cross a limit start the task themselves and advance the clock while it waits.
 */
#include "app/core/crash_reports/crash_reporting.h"
#include "app/features/app_update/logic/desktop_update.h"
#include "app/features/app_update/logic/install_record.h"

#include "platform/log/logger.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/features/app_update/logic/update_fixture.h"
#include "tests/support/crash_ingest.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/fake_update_files.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using testsupport::FakeChatService;
using testsupport::FakeServedFile;
using testsupport::processEvents;
using testsupport::runTask;
using testsupport::serveFile;
using testsupport::spinUntil;
using testsupport::TempDir;

namespace {

// Creates missing parent folders and replaces what the file held. A failed ASSERT here only leaves
// this helper, not the test that called it.
void putFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that cannot be opened reads as empty, so a match with non-empty content also proves that
// the file exists.
QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A folder installation in a temporary folder, updated from the fake service.
class DesktopUpdateTest : public ::testing::Test {
protected:
    // The virtual clock is put in use before the fake service and the other members are built,
    // which is why those two are declared first.
    DesktopUpdateTest() : use(clock)
    {
        // The installation sits one level down in opt because the update puts its staged and old
        // folders beside it.
        installFolder = dir.file("opt/halvorn");
        putFile(installFolder + "/Halvorn", "old build");
        putFile(installFolder + "/" + kInstallRecordName, record("folder", installFolder));
        QDir().mkpath(dir.file("tmp"));
        settings.executablePath = installFolder + "/Halvorn";
        settings.installRecordPath = installFolder + "/" + kInstallRecordName;
        settings.tempDir = dir.file("tmp");
        // Downloads are checked against this key, so only what this publisher signs can be
        // installed.
        settings.publisherKey = publisher.publicHex();
        settings.packageInstaller = {QStringLiteral(STAND_IN_INSTALLER)};
        settings.restart = [this] { ++restarts; };
        archive = buildArchive({{"Halvorn", "new build", false, true}, {"lib/libapp.so", "new library"}});
        publish("/dl/halvorn-12.zip", archive, publisher.sign(archive));
    }

    static QByteArray record(const char* kind, const QString& folder)
    {
        return QByteArray(R"({"kind":")") + kind + R"(","folder":")" + folder.toUtf8() + R"("})";
    }

    // Serves a file and, under the same path plus ".sig", its signature. The signature is passed
    // in rather than computed, so a test can publish a pair that does not match.
    void publish(const QString& path, const QByteArray& bytes, const QByteArray& signature)
    {
        auto served = std::make_shared<FakeServedFile>();
        served->bytes = bytes;
        serveFile(fake, path, served);
        auto sig = std::make_shared<FakeServedFile>();
        sig->bytes = signature;
        serveFile(fake, path + ".sig", sig);
    }

    // Runs an update to version 12 until it ends. The 12 names the files and folders on disk,
    // whatever the download path says.
    DesktopUpdateResult update(const QString& path, HttpCancelToken token = {})
    {
        return runTask(downloadAndInstallDesktopUpdate(settings, token, fake.origin() + path, [this] { ++installing; },
                                                       [](int64_t, int64_t) {}, 12));
    }

    VirtualClock clock;
    ScopedClock use;
    FakeChatService fake;
    TempDir dir;
    TestPublisherKey publisher;
    QString installFolder;
    QByteArray archive;
    DesktopUpdateSettings settings;
    int restarts = 0;
    int installing = 0;
};

} // namespace

TEST_F(DesktopUpdateTest, AFolderInstallationIsDownloadedVerifiedSwappedAndRestarted)
{
    // Leftovers of an earlier update to version 3, one in each place where an update leaves files.
    putFile(dir.file("tmp/halvorn-update-3.zip"), "leftover");
    putFile(dir.file("opt/halvorn-old-3/Halvorn"), "leftover");

    const DesktopUpdateResult r = update("/dl/halvorn-12.zip");

    EXPECT_EQ(r.outcome, DesktopUpdateOutcome::restarting);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(installing, 1);
    EXPECT_EQ(contentOf(installFolder + "/Halvorn"), "new build");
    EXPECT_EQ(contentOf(installFolder + "/lib/libapp.so"), "new library");
    // The replaced build is kept beside the new one, and this version's download stays too. Only
    // the leftovers of version 3 are cleared.
    EXPECT_EQ(contentOf(dir.file("opt/halvorn-old-12/Halvorn")), "old build");
    EXPECT_FALSE(QFileInfo::exists(dir.file("tmp/halvorn-update-3.zip")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("opt/halvorn-old-3")));
    EXPECT_TRUE(QFileInfo::exists(dir.file("tmp/halvorn-update-12.zip")));
}

TEST_F(DesktopUpdateTest, ATamperedFileOrSignatureIsDeletedAndNeverInstalled)
{
    QByteArray tampered = archive;
    // Flips a single bit and keeps the length, so comparing sizes could not reveal the change.
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 1);
    // The second download is intact and has a well-formed signature, but from a key the settings
    // do not name.
    TestPublisherKey stranger;
    publish("/dl/bad-file-12.zip", tampered, publisher.sign(archive));
    publish("/dl/bad-sig-12.zip", archive, stranger.sign(archive));
    for (const char* path : {"/dl/bad-file-12.zip", "/dl/bad-sig-12.zip"}) {
        const DesktopUpdateResult r = update(path);
        EXPECT_EQ(r.outcome, DesktopUpdateOutcome::failed) << path;
        // A failed check has no failure value of its own here: it is reported like an installer
        // that could not start.
        EXPECT_EQ(r.failure, DesktopUpdateFailure::installerLaunchFailed) << path;
        EXPECT_FALSE(QFileInfo::exists(dir.file("tmp/halvorn-update-12.zip"))) << path;
    }
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(contentOf(installFolder + "/Halvorn"), "old build");
}

TEST_F(DesktopUpdateTest, InstallationsThatCannotUpdateThemselvesAreNotEligible)
{
    struct Case {
        const char* name;
        std::function<void()> change;
        QString path;
    } cases[] = {
        {"no record", [this] { QFile::remove(settings.installRecordPath); }, "/dl/halvorn-12.zip"},
        {"a copy elsewhere",
         [this] {
             putFile(dir.file("copy/Halvorn"), "copy");
             settings.executablePath = dir.file("copy/Halvorn");
         },
         "/dl/halvorn-12.zip"},
        {"a package download for a folder", [] {}, "/dl/halvorn-12.deb"},
    };
    // Each case spoils the settings or the record on disk, so both are put back before the next
    // one. The record is rewritten as well, since the first case deletes it.
    for (const Case& c : cases) {
        const DesktopUpdateSettings saved = settings;
        const QByteArray savedRecord = contentOf(settings.installRecordPath);
        c.change();
        EXPECT_EQ(update(c.path).outcome, DesktopUpdateOutcome::notEligible) << c.name;
        settings = saved;
        putFile(settings.installRecordPath, savedRecord);
    }
    // Eligibility is settled before any network use, so not even a probe was sent.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(DesktopUpdateTest, AnArchiveWithAnEntryOutsideIsRefusedBeforeTheSwap)
{
    // The archive is properly signed, so only the check of entry names can refuse it. From the
    // staging folder opt/halvorn-staged-12 the entry "../evil" would land at opt/evil, which is
    // the path tested below.
    const QByteArray evil = buildArchive({{"Halvorn", "new build", false, true}, {"../evil", "x"}});
    publish("/dl/evil-12.zip", evil, publisher.sign(evil));
    const DesktopUpdateResult r = update("/dl/evil-12.zip");
    EXPECT_EQ(r.failure, DesktopUpdateFailure::installerLaunchFailed);
    EXPECT_EQ(contentOf(installFolder + "/Halvorn"), "old build");
    EXPECT_FALSE(QFileInfo::exists(dir.file("opt/evil")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("opt/halvorn-staged-12")));
}

TEST_F(DesktopUpdateTest, EmptyUrlMissingFilesAndCancelsMapToTheirOutcomes)
{
    const DesktopUpdateResult empty = runTask(downloadAndInstallDesktopUpdate(settings, {}, "", {}, {}, 12));
    EXPECT_EQ(empty.failure, DesktopUpdateFailure::noDownloadUrl);

    EXPECT_EQ(update("/dl/missing-12.zip").failure, DesktopUpdateFailure::network);

    // The token is cancelled before the update starts, and the file does exist, so the outcome
    // comes from the cancel alone.
    HttpCancelToken token;
    token.cancel();
    EXPECT_EQ(update("/dl/halvorn-12.zip", token).outcome, DesktopUpdateOutcome::cancelled);

    // Kept for last, because the changed folder would make any later update in this test fail as
    // well.
    settings.tempDir = dir.file("no-such-folder");
    EXPECT_EQ(update("/dl/halvorn-12.zip").failure, DesktopUpdateFailure::tempDirUnavailable);
    EXPECT_EQ(restarts, 0);
}

TEST_F(DesktopUpdateTest, AFailureIsReportedWithTheTargetVersionCode)
{
    testsupport::CrashIngest ingest;
    // Ends any reporting an earlier test left on, so that the events go to this test's own
    // receiver.
    stopCrashReporting();
    ASSERT_TRUE(initSentry({.dsn = ingest.dsn(), .release = "halvorn@1.0.0+11", .dataDir = dir.path()}));
    EXPECT_EQ(update("/dl/missing-12.zip").failure, DesktopUpdateFailure::network);
    ASSERT_TRUE(testsupport::spinUntil([&] { return ingest.events.size() == 1; }));
    const Json& event = ingest.events[0];
    EXPECT_EQ(event["message"]["formatted"], "desktop_in_app_update: network");
    EXPECT_EQ(event["tags"]["handled_failure"], "desktop_in_app_update");
    // The code sent is that of the update, 12, and not the 11 of the running release.
    EXPECT_EQ(event["contexts"]["version_code"], (Json{{"value", 12}}));
    // The receiver is local to this test, so reporting must not outlive it.
    stopCrashReporting();
}

TEST_F(DesktopUpdateTest, APackageGoesToTheInstallerWhoseEndDecidesTheOutcome)
{
    // Turns the installation into a package one. The same .deb path is refused while the record
    // says "folder".
    putFile(settings.installRecordPath, record("package", installFolder));
    const QByteArray deb = "debian package";
    publish("/dl/halvorn-12.deb", deb, publisher.sign(deb));
    const QString recordPath = dir.file("installer-args.txt");
    qputenv("STAND_IN_RECORD", recordPath.toLocal8Bit());

    qputenv("STAND_IN_EXIT", "0");
    EXPECT_EQ(update("/dl/halvorn-12.deb").outcome, DesktopUpdateOutcome::restarting);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(contentOf(recordPath), dir.file("tmp/halvorn-update-12.deb").toUtf8() + "\n");

    // An installer that ran and returned non-zero counts as aborted, while one that cannot be
    // started is a launch failure. Neither restarts the app, so the count stays at one.
    qputenv("STAND_IN_EXIT", "3");
    EXPECT_EQ(update("/dl/halvorn-12.deb").failure, DesktopUpdateFailure::installerAborted);

    settings.packageInstaller = {dir.file("no-such-installer")};
    EXPECT_EQ(update("/dl/halvorn-12.deb").failure, DesktopUpdateFailure::installerLaunchFailed);
    EXPECT_EQ(restarts, 1);
}

TEST_F(DesktopUpdateTest, AnInstallerStillRunningAfterTenMinutesIsGivenUp)
{
    putFile(settings.installRecordPath, record("package", installFolder));
    const QByteArray deb = "debian package";
    publish("/dl/halvorn-12.deb", deb, publisher.sign(deb));
    qputenv("STAND_IN_RECORD", dir.file("installer-args.txt").toLocal8Bit());
    qputenv("STAND_IN_EXIT", "hang");

    std::optional<DesktopUpdateResult> result;
    // The task is started by hand because the test has to move the clock while it waits. The
    // lambda is kept in a named variable since the coroutine reads its captures from it until it
    // ends.
    auto run = [&]() -> Task<void> {
        result = co_await downloadAndInstallDesktopUpdate(settings, {}, fake.origin() + "/dl/halvorn-12.deb", {}, {}, 12);
    };
    auto running = run();
    // The argument file shows that the installer is running. Advancing the clock sooner could use
    // up time before the limit applies.
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(dir.file("installer-args.txt")); }));
    // One millisecond short of the limit there is still no result; the next one ends the wait.
    clock.advance(kInstallerLimitMs - 1);
    processEvents();
    EXPECT_FALSE(result);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->failure, DesktopUpdateFailure::installerAborted);
    EXPECT_EQ(restarts, 0);
}

TEST(DownloadSources, OnlyAMirrorOnAnotherHostIsAdded)
{
    EXPECT_EQ(downloadSourceCandidates("https://dl.example/a/b.zip?x=1", ""), QStringList{"https://dl.example/a/b.zip?x=1"});
    // The mirror replaces the host and keeps path and query. The same host, a path without a file
    // name and text that is not a URL give no mirror.
    EXPECT_EQ(mirrorUrlFor("https://dl.example/a/b.zip?x=1", "https://mirror.example"),
              "https://mirror.example/a/b.zip?x=1");
    EXPECT_EQ(mirrorUrlFor("https://dl.example/a.zip", "https://dl.example"), std::nullopt);
    EXPECT_EQ(mirrorUrlFor("https://dl.example/", "https://mirror.example"), std::nullopt);
    EXPECT_EQ(mirrorUrlFor("not a url", "https://mirror.example"), std::nullopt);

    // Reachable sources come first, fastest first: c at 20 ms before b at 300. Unreachable ones
    // keep the order they were given, so a stays before d although its latency is higher.
    const std::vector<DownloadSourceProbe> ordered = orderDownloadSources(
        {{"a", false, std::nullopt, 1}, {"b", true, 10, 300}, {"c", true, 10, 20}, {"d", false, std::nullopt, 0}});
    std::vector<QString> urls;
    for (const DownloadSourceProbe& p : ordered) urls.push_back(p.url);
    EXPECT_EQ(urls, (std::vector<QString>{"c", "b", "a", "d"}));
}

TEST_F(DesktopUpdateTest, AMirrorWhoseLengthDiffersFromThePinnedOneIsNotTried)
{
    FakeChatService mirror;
    auto other = std::make_shared<FakeServedFile>();
    // Five bytes longer than the main file, so the two lengths cannot agree.
    other->bytes = archive + "extra";
    serveFile(mirror, "/dl/gone-12.zip", other);
    settings.mirrorBase = mirror.origin();
    // The main source answers the probe but fails the download; the mirror announces another length.
    auto main = std::make_shared<FakeServedFile>();
    main->bytes = archive;
    main->plainBodyLimit = 10;
    main->sendEtag = false;
    serveFile(fake, "/dl/gone-12.zip", main);

    const DesktopUpdateResult r = update("/dl/gone-12.zip");
    EXPECT_EQ(r.failure, DesktopUpdateFailure::network);
    // The main source has failed by now, and still the mirror was not asked for the file.
    EXPECT_TRUE(mirror.requests("GET", "/dl/gone-12.zip").empty());
    EXPECT_EQ(mirror.requests("HEAD", "/dl/gone-12.zip").size(), 1u); // the probe only
}

TEST_F(DesktopUpdateTest, AProbeThatDoesNotAnswerIsGivenUpAfterFourSeconds)
{
    auto slow = std::make_shared<FakeServedFile>();
    slow->bytes = archive;
    // Well beyond the probe limit, so the limit is reached before the reply is due.
    slow->delayMs = 10'000;
    serveFile(fake, "/dl/slow-12.zip", slow);
    auto quick = std::make_shared<FakeServedFile>();
    quick->bytes = archive;
    serveFile(fake, "/dl/quick-12.zip", quick);

    std::optional<std::vector<DownloadSourceProbe>> probes;
    // A probe that does get its answer comes first, to show what a reachable source reports,
    // including the length.
    const std::vector<DownloadSourceProbe> answered =
        runTask(probeDownloadSources({fake.origin() + "/dl/quick-12.zip"}, HttpCancelToken()));
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_TRUE(answered[0].reachable);
    EXPECT_EQ(answered[0].contentLength, archive.size());

    const QStringList urls{fake.origin() + "/dl/slow-12.zip"};
    auto run = [&]() -> Task<void> { probes = co_await probeDownloadSources(urls, HttpCancelToken()); };
    auto running = run();
    // The probe has to be under way before the clock moves, or the time would not count against
    // it.
    ASSERT_TRUE(spinUntil([&] { return fake.requests("HEAD", "/dl/slow-12.zip").size() == 1; }));
    clock.advance(kProbeTimeoutMs - 1);
    processEvents();
    EXPECT_FALSE(probes);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return probes.has_value(); }));
    ASSERT_EQ(probes->size(), 1u);
    EXPECT_FALSE((*probes)[0].reachable);
    // An unanswered probe is recorded with the full limit as its latency.
    EXPECT_EQ((*probes)[0].latencyMs, kProbeTimeoutMs);
}
