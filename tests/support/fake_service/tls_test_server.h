#pragma once
// An HTTPS server on 127.0.0.1 for tests, with a throwaway certificate authority made at
// start: clients that trust clientSslConfiguration() accept it, others see a bad certificate.
// Answers are scripted per path; each connection serves one request and closes.
//
//   TlsTestServer tls;
//   tls.route("/a", TlsReply::redirect("/b"));
//   tls.route("/b", TlsReply::html("<title>x</title>"));
//   HttpClient client({.sslConfiguration = tls.clientSslConfiguration()});
//   ... GET tls.url("/a") ...
//   tls.requests().back().headers.value("User-Agent");

#include "platform/http_server/http_headers.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>

#include <functional>
#include <map>

namespace testsupport {

struct TlsReply {
    int status = 200;
    HttpHeaders headers;
    QByteArray body;
    bool silent = false;   // read the request, never answer

    static TlsReply html(const QByteArray& body, int status = 200);
    static TlsReply redirect(const QByteArray& location, int status = 302);
    TlsReply withHeader(const QByteArray& name, const QByteArray& value) &&;
};

struct TlsRequest {
    QByteArray method;
    QByteArray target;
    HttpHeaders headers;
    QByteArray body; // as long as its Content-Length says
};

// A certificate authority and a server certificate for 127.0.0.1 and localhost that it signed,
// and for any further host names asked for (reached through a tunnel or a mapped resolver),
// valid from an hour ago for the days given.
struct TestCertificates {
    QSslCertificate ca;
    QSslCertificate server;
    QSslKey serverKey;
    static TestCertificates generate(const QStringList& extraNames = {}, int validDays = 7);
};

class TlsTestServer : public QTcpServer {
public:
    using Handler = std::function<TlsReply(const TlsRequest&)>;

    explicit TlsTestServer(const QStringList& extraNames = {});

    // "https://127.0.0.1:<port>" + path
    QString url(const QString& path) const;
    // Trusts this server's authority only.
    QSslConfiguration clientSslConfiguration() const;
    const TestCertificates& certificates() const { return certs_; }

    void route(const QByteArray& path, TlsReply reply) { routes_[path] = std::move(reply); }
    void handle(Handler handler) { handler_ = std::move(handler); }
    // Accept connections but never answer the TLS handshake.
    void setStallHandshake(bool stall) { stallHandshake_ = stall; }

    const QList<TlsRequest>& requests() const { return requests_; }
    // Requests to a silent route whose client closed the connection.
    int abandoned() const { return abandoned_; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    TlsReply answer(const TlsRequest& request) const;

    TestCertificates certs_;
    std::map<QByteArray, TlsReply> routes_;
    Handler handler_;
    bool stallHandshake_ = false;
    QList<TlsRequest> requests_;
    int abandoned_ = 0;
};

} // namespace testsupport
