#pragma once
// The local service's mini-app pages over HTTPS on a second loopback port, for the hosts under
// "*.apps.<domain>" that the engine maps here. The certificate is signed by a throwaway
// authority made at the first start and kept in a folder (key 0600), so its SHA-256 stays the
// same across restarts and a client can pin it. Requests reach the same routes as the plain port.
//
//   AppsTlsServer apps(fake, "demo.invalid", statePath + ".tls");
//   apps.port();    // map "*.apps.demo.invalid" to 127.0.0.1:<port>
//   apps.pin();     // "3f9a…": hex SHA-256 of the certificate's DER form

#include "tests/support/fake_service/tls_test_server.h"

#include <QString>
#include <QTcpServer>

namespace testsupport {

class FakeChatService;

class AppsTlsServer : public QTcpServer {
public:
    // An empty folder keeps the certificate in memory only. Throws when the port is taken.
    AppsTlsServer(FakeChatService& fake, const QString& domain, const QString& folder = {}, quint16 port = 0);

    quint16 port() const { return serverPort(); }
    QString origin() const;   // https://127.0.0.1:port
    QByteArray pin() const;   // lower-case hex SHA-256 of the certificate's DER form
    const TestCertificates& certificates() const { return certs_; }

    // The certificate kept in the folder when it is whole, covers the domain and stays valid for
    // more than a day; otherwise a new one, written there.
    static TestCertificates keptOrNew(const QString& domain, const QString& folder);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    FakeChatService* fake_;
    TestCertificates certs_;
};

} // namespace testsupport
