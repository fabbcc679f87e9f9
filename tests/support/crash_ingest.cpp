#include "tests/support/crash_ingest.h"

#include <gtest/gtest.h>

namespace testsupport {

CrashIngest::CrashIngest()
    : server_([this](HttpRequest request) -> Task<HttpResponse> {
          if (request.method != "POST" || request.path != "/api/42/store/") co_return HttpResponse::text(404, "no such route");
          authHeaders.push_back(request.headers.value("X-Sentry-Auth"));
          events.push_back(Json::parse(request.body.toStdString()));
          co_return HttpResponse::json(200, R"({"id":"ok"})");
      })
{
    EXPECT_TRUE(server_.listen());
}

QString CrashIngest::dsn() const
{
    return QStringLiteral("http://%1@127.0.0.1:%2/42").arg(QString::fromLatin1(kPublicKey)).arg(server_.port());
}

} // namespace testsupport
