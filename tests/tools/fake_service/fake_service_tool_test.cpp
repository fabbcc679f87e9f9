// The service program as the run command starts it: a child process that prints its origin,
// then every sign-in code a client asks for, and serves the demo mini apps over HTTPS.
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace testsupport;

namespace {

TEST(FakeServiceTool, PrintsItsOriginAndTheCodesItIssues)
{
    QProcess tool;
    tool.start(QStringLiteral(HALVORN_FAKE_SERVICE_BIN), {"--demo"});
    ASSERT_TRUE(tool.waitForStarted());
    QByteArray out;
    auto lineMatching = [&](const QRegularExpression& re) {
        QRegularExpressionMatch m;
        spinUntil([&] {
            out += tool.readAllStandardOutput();
            m = re.match(QString::fromUtf8(out));
            return m.hasMatch();
        });
        return m;
    };
    const QRegularExpressionMatch origin = lineMatching(QRegularExpression("^origin (http://127\\.0\\.0\\.1:\\d+)$",
                                                                           QRegularExpression::MultilineOption));
    ASSERT_TRUE(origin.hasMatch()) << out.toStdString();

    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(origin.captured(1) + "/v1/auth/sms/send"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> reply(nam.post(request, R"({"phone":"+15550100002"})"));
    ASSERT_TRUE(spinUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_TRUE(lineMatching(QRegularExpression("sign-in code for \\+15550100002: \\d{6}")).hasMatch()) << out.toStdString();

    tool.terminate();
    EXPECT_TRUE(tool.waitForFinished());
}

// Without a state file the service keeps its files in a folder under the temporary path; a stop
// by signal, as the tests and the run command stop it, removes that folder.
TEST(FakeServiceTool, StoppedBySignalLeavesNoTemporaryFolder)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        TempDir tmp;
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral(HALVORN_FAKE_SERVICE_BIN), {"--stateful"});
        ASSERT_TRUE(tool.waitForStarted());
        QByteArray out;
        ASSERT_TRUE(spinUntil([&] {
            out += tool.readAllStandardOutput();
            return out.contains("origin http://");
        })) << out.toStdString();
        const auto left = [&] { return QDir(tmp.path()).entryList({"halvorn-fake-service-*"}, QDir::Dirs); };
        ASSERT_EQ(left().size(), 1) << "the files folder is not where this test looks";

        ::kill(static_cast<pid_t>(tool.processId()), sig);
        ASSERT_TRUE(tool.waitForFinished());
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tool.exitCode(), 0);
        EXPECT_TRUE(left().isEmpty()) << left().join(' ').toStdString();
    }
}

// The tool with a state file in `dir`; its printed lines gather in `out`.
struct ToolRun {
    explicit ToolRun(const QString& dir)
    {
        tool.start(QStringLiteral(HALVORN_FAKE_SERVICE_BIN), {"--demo", "--state", dir + "/service.json"});
        EXPECT_TRUE(tool.waitForStarted());
    }
    ~ToolRun()
    {
        tool.terminate();
        tool.waitForFinished();
    }
    QString line(const QString& pattern)
    {
        const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
        QRegularExpressionMatch m;
        spinUntil([&] {
            out += tool.readAllStandardOutput();
            m = re.match(QString::fromUtf8(out));
            return m.hasMatch();
        });
        return m.captured(1);
    }
    QProcess tool;
    QByteArray out;
};

struct Fetched {
    QByteArray reply;
    QByteArray peerSha256;
    bool encrypted = false;
};

// GET `path` from the HTTPS port as a mini-app host would be asked, trusting only `ca`.
Fetched fetchOverTls(quint16 port, const QString& host, const QList<QSslCertificate>& ca, const QByteArray& path)
{
    QSslSocket socket;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setCaCertificates(ca);
    socket.setSslConfiguration(conf);
    socket.setPeerVerifyName(host);
    Fetched out;
    QObject::connect(&socket, &QSslSocket::encrypted, [&] {
        out.encrypted = true;
        out.peerSha256 = socket.peerCertificate().digest(QCryptographicHash::Sha256).toHex();
        socket.write("GET " + path + " HTTP/1.1\r\nHost: " + host.toLatin1() + "\r\nCookie: access_token=tok\r\nConnection: close\r\n\r\n");
    });
    QObject::connect(&socket, &QSslSocket::readyRead, [&] { out.reply += socket.readAll(); });
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    spinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 10'000);
    return out;
}

// The pages answer over HTTPS for "*.apps.demo.invalid" under a certificate the service made at
// its first start: its SHA-256 is printed, the key is the owner's only, and a restart keeps it.
TEST(FakeServiceTool, ServesTheMiniAppsOverHttpsUnderACertificateItKeeps)
{
    TempDir dir;
    QString pin;
    {
        ToolRun run(dir.path());
        const quint16 port = run.line("^apps https://127\\.0\\.0\\.1:(\\d+)$").toUShort();
        pin = run.line("^apps-certificate-sha256 ([0-9a-f]{64})$");
        ASSERT_NE(port, 0) << run.out.toStdString();
        ASSERT_FALSE(pin.isEmpty()) << run.out.toStdString();
        ASSERT_FALSE(run.line("^(origin) ").isEmpty());
        EXPECT_LT(run.out.indexOf("apps-certificate-sha256 "), run.out.indexOf("origin ")) << "a reader stopping at the origin misses the pin";

        const QList<QSslCertificate> ca = QSslCertificate::fromPath(dir.file("service.json.tls/ca.pem"));
        ASSERT_EQ(ca.size(), 1);
        const Fetched board = fetchOverTls(port, "board.apps.demo.invalid", ca, "/zandel/board");
        EXPECT_TRUE(board.encrypted);
        EXPECT_EQ(QString::fromLatin1(board.peerSha256), pin);
        EXPECT_TRUE(board.reply.startsWith("HTTP/1.1 200")) << board.reply.left(200).toStdString();
        EXPECT_TRUE(board.reply.contains("Signed in through the access cookie.")) << board.reply.right(400).toStdString();

        EXPECT_FALSE(fetchOverTls(port, "board.apps.demo.invalid", {}, "/zandel/board").encrypted) << "trusted without its authority";
        EXPECT_FALSE(fetchOverTls(port, "example.org", ca, "/zandel/board").encrypted) << "a host it is not for";
    }
    // No rights for group or others on the key or its folder.
    EXPECT_EQ(QFileInfo(dir.file("service.json.tls/apps.key")).permissions() & 0x0077, 0);
    EXPECT_EQ(QFileInfo(dir.file("service.json.tls")).permissions() & 0x0077, 0);

    ToolRun again(dir.path());
    EXPECT_EQ(again.line("^apps-certificate-sha256 ([0-9a-f]{64})$"), pin) << "a restart made another certificate";
}

} // namespace
