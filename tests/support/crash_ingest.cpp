/*
 * Accepts crash events at one POST route, keeping the auth header and parsed body in arrival
 * order, and answers anything else with 404. From construction to destruction the process-wide
 * default TLS configuration also trusts the server's authority.
 */
#include "tests/support/crash_ingest.h"

#include <gtest/gtest.h>

namespace testsupport {

CrashIngest::CrashIngest() : previousDefault_(QSslConfiguration::defaultConfiguration())
{
    server_.handle([this](const TlsRequest& request) {
        if (request.method != "POST" || request.target != "/api/42/store/") return TlsReply::html("no such route", 404);
        authHeaders.push_back(request.headers.value("X-Sentry-Auth"));
        events.push_back(Json::parse(request.body.toStdString()));
        return TlsReply::html(R"({"id":"ok"})").withHeader("Content-Type", "application/json");
    });
    // Works on a copy, so the destructor can put the earlier default back unchanged.
    QSslConfiguration trusting = previousDefault_;
    trusting.addCaCertificate(server_.certificates().ca);
    QSslConfiguration::setDefaultConfiguration(trusting);
}

CrashIngest::~CrashIngest()
{
    QSslConfiguration::setDefaultConfiguration(previousDefault_);
}

QString CrashIngest::dsn() const
{
    return QStringLiteral("https://%1@127.0.0.1:%2/42").arg(QString::fromLatin1(kPublicKey)).arg(server_.serverPort());
}

} // namespace testsupport
