// The service program as the run command starts it: a child process that prints its origin,
// then every sign-in code a client asks for.
#include "tests/support/run_task.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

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

} // namespace
