#pragma once
// A stand-in crash-report ingest on loopback, over TLS as a DSN must be: records every event
// posted to its store address and gives the DSN that points the client at it. While it lives,
// the process trusts its certificate authority.
//
//   testsupport::CrashIngest ingest;
//   initSentry({.dsn = ingest.dsn(), .release = "halvorn@1.0.0+1", .dataDir = dir.path()});
//   ASSERT_TRUE(spinUntil([&] { return ingest.events.size() == 1; }));

#include "platform/json/json.h"
#include "tests/support/fake_service/tls_test_server.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>

#include <vector>

namespace testsupport {

class CrashIngest {
public:
    static constexpr const char* kPublicKey = "0123456789abcdef0123456789abcdef";

    CrashIngest();
    ~CrashIngest();
    QString dsn() const;

    std::vector<Json> events;
    std::vector<QByteArray> authHeaders;

private:
    TlsTestServer server_;
    QSslConfiguration previousDefault_;
};

} // namespace testsupport
