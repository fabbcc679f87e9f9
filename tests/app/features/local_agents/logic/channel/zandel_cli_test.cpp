/*
 * Checks how a command-line tool is found or downloaded and then logged in with an access token. A
 * shell script stands in for the tool and records how it was called, which the tests read back
 * from its home folder. Search path, home and install folder all come from the settings and lie in
 * a temporary folder, so an installed tool or the user's own home plays no part. A missing tool
 * and a refused login are told apart by the outcome.
 */
#include "app/features/local_agents/logic/channel/zandel_cli.h"

#include "tests/support/fake_service/tls_test_server.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// A stand-in "zandel": keeps its own command line and the token file's mode in $HOME, exits 0
// for the good token, else prints the token back on stderr.
const char* const kZandelStandIn = R"(#!/bin/sh
tr '\0' ' ' < /proc/$$/cmdline > "$HOME/cmdline"
[ "$1" = login ] && [ "$2" = --access-token-file ] || { echo "usage" >&2; exit 2; }
stat -c %a "$3" > "$HOME/token-mode"
token=$(cat "$3")
[ "$token" = "hak_good" ] && exit 0
printf '\n   \nrejected token %s for eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln and hak_other-9\nsecond line\n' "$token" >&2
exit 1
)";

// A missing file reads as empty, and trimming drops the newline that stat writes.
QByteArray zandelRecord(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

// dir must stay the first member, because the three paths are built from it. SetUp creates bin and
// home but not appData, so a download starts without its folder.
struct ZandelCliFixture : ::testing::Test {
    testsupport::TempDir dir;
    QString bin = dir.file("bin");
    QString home = dir.file("home");
    QString appData = dir.file("appdata/zandel");

    void SetUp() override
    {
        QDir().mkpath(bin);
        QDir().mkpath(home);
    }

    // The file is closed before use: Linux refuses to run a program that is still open for
    // writing. Without the owner's execute right it would not start either.
    void installStandIn(const QString& path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kZandelStandIn);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    ZandelCliSettings settings() const
    {
        ZandelCliSettings s;
        s.installFolder = appData;
        s.accessTokenPrefix = QStringLiteral("hak_");
        // Starts from an empty environment instead of the test's own. /usr/bin and /bin are still
        // needed on the path, because the script calls tr, stat and cat.
        s.environment = QProcessEnvironment();
        s.environment.insert("PATH", bin + ":/usr/bin:/bin");
        s.environment.insert("HOME", home);
        return s;
    }
};

TEST_F(ZandelCliFixture, LogsInThroughTheProgramOnPathAndRedactsFailures)
{
    installStandIn(bin + "/zandel");
    const ZandelCli cli(settings());
    const ZandelLoginResult ok = runTask(cli.login("hak_good"));
    EXPECT_EQ(ok.outcome, ZandelLoginOutcome::ok);

    // This login overwrites the records of the first, so the checks below are about the failing
    // call.
    const ZandelLoginResult failed = runTask(cli.login("hak_secret123"));
    EXPECT_EQ(failed.outcome, ZandelLoginOutcome::failed);
    // The token reached the tool through a private file, never its command line.
    const QByteArray cmdline = zandelRecord(home + "/cmdline");
    EXPECT_TRUE(cmdline.contains("login --access-token-file ")) << cmdline.constData();
    EXPECT_FALSE(cmdline.contains("hak_secret123")) << cmdline.constData();
    EXPECT_EQ(zandelRecord(home + "/token-mode"), "600");
    // The recorded words are the shell, the script, "login", "--access-token-file" and the file,
    // so index 4 is the token file's path.
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(cmdline.split(' ').value(4)))) << "gone after the login";
    // Only the first line of stderr with text in it is kept. The token itself becomes "…", the
    // dotted one "<token>", and the other one with the known prefix is cut to "hak_…".
    EXPECT_EQ(failed.detail, QString::fromUtf8("rejected token … for <token> and hak_…"));
    EXPECT_TRUE(zandelLoginText(failed).startsWith(QString::fromUtf8("zandel login failed: rejected token …")));

    // Without a token the login fails with a message of its own, not one from the tool.
    const ZandelLoginResult empty = runTask(cli.login(QString()));
    EXPECT_EQ(empty.detail, "the agent has no usable login credential");
}

TEST_F(ZandelCliFixture, NoneInstalledAndNoAssetIsCliMissing)
{
    // These settings name no download address, so with nothing installed there is nowhere left to
    // get the tool.
    const ZandelLoginResult missing = runTask(ZandelCli(settings()).login("hak_good"));
    EXPECT_EQ(missing.outcome, ZandelLoginOutcome::cliMissing);
    EXPECT_TRUE(zandelLoginText(missing).contains("**Do not route around it**"));
    // ~/.local/bin counts as an install place.
    QDir().mkpath(home + "/.local/bin");
    installStandIn(home + "/.local/bin/zandel");
    EXPECT_EQ(ZandelCli(settings()).resolve(), home + "/.local/bin/zandel");
}

TEST_F(ZandelCliFixture, DownloadsFromAnHttpsOriginCheckedByItsDigest)
{
    testsupport::TlsTestServer tls;
    const QByteArray program(kZandelStandIn);
    tls.route("/zandel/zandel-linux-amd64", testsupport::TlsReply::html(program));
    tls.route("/zandel/empty", testsupport::TlsReply::html(QByteArray()));
    const QByteArray digest = QCryptographicHash::hash(program, QCryptographicHash::Sha256).toHex();

    ZandelCliSettings wrong = settings();
    wrong.sslConfiguration = tls.clientSslConfiguration();
    wrong.assetUrl = QUrl(tls.url("/zandel/zandel-linux-amd64"));
    wrong.assetSha256 = QByteArray(64, '0');
    // A digest that does not match ends as a missing tool, and neither the partial nor the final
    // file may stay behind.
    EXPECT_EQ(runTask(ZandelCli(wrong).login("hak_good")).outcome, ZandelLoginOutcome::cliMissing);
    EXPECT_FALSE(QFile::exists(appData + "/zandel.part"));
    EXPECT_FALSE(QFile::exists(appData + "/zandel"));

    // Called directly, downloadBinary throws, whereas login() above turned a failed download into
    // an outcome.
    EXPECT_THROW(runTask(downloadBinary(QUrl(tls.url("/zandel/empty")), appData + "/zandel", digest,
                                        tls.clientSslConfiguration())),
                 std::runtime_error);
    EXPECT_FALSE(QFile::exists(appData + "/zandel.part"));

    // Copied from the failing settings, so the digest is the only difference between the two
    // attempts.
    ZandelCliSettings right = wrong;
    right.assetSha256 = digest;
    EXPECT_EQ(runTask(ZandelCli(right).login("hak_good")).outcome, ZandelLoginOutcome::ok);
    EXPECT_TRUE(QFile::exists(appData + "/zandel"));
    EXPECT_FALSE(QFile::exists(appData + "/zandel.part"));
    EXPECT_EQ(tls.requests().last().headers.value("user-agent"), "halvorn-zandel-installer");
}

} // namespace
