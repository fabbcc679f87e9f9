#pragma once
// A stand-in crash-report ingest on loopback: records every event posted to its store address
// and gives the DSN that points the client at it.
//
//   testsupport::CrashIngest ingest;
//   initSentry({.dsn = ingest.dsn(), .release = "halvorn@1.0.0+1", .dataDir = dir.path()});
//   ASSERT_TRUE(spinUntil([&] { return ingest.events.size() == 1; }));

#include "platform/http_server/http_server.h"
#include "platform/json/json.h"

#include <QString>

#include <vector>

namespace testsupport {

class CrashIngest {
public:
    static constexpr const char* kPublicKey = "0123456789abcdef0123456789abcdef";

    CrashIngest();
    QString dsn() const;

    std::vector<Json> events;
    std::vector<QByteArray> authHeaders;

private:
    HttpServer server_;
};

} // namespace testsupport
