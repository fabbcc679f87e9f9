/*
 * Runs an HTTPS server on the loopback address for tests, with a certificate authority and a
 * server certificate made afresh for each instance. A client trusts it through the configuration
 * that carries this authority. Each connection gathers decrypted bytes until one request is
 * complete, records it, and answers from the handler or the route table, then closes. A reply can
 * also be silent, in which case the server waits for the client to hang up and counts that.
 */
#include "tests/support/fake_service/tls_test_server.h"

#include <QSslSocket>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

// The captureless lambda makes the deleter a stateless type, so each OpenSSL object is freed by
// its own function, also when check throws.
template <typename T, void (*Free)(T*)> using Owned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Cert = Owned<X509, X509_free>;

void check(bool ok, const char* what)
{
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key newKey()
{
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// The context gives OpenSSL both certificates, since some values are computed from them: "hash" is
// derived from the subject's public key, which must be set by then. X509_add_ext stores a copy, so
// the extension is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed authority, and issuerKey must then be the subject's own key.
// With an issuer, the result is a server certificate that can't sign others.
Cert newCert(EVP_PKEY* subjectKey, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey, int validDays,
             const QStringList& extraNames = {})
{
    Cert cert(X509_new());
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity begins an hour ago, so small clock differences don't matter. The end is counted in
    // seconds from now: 30 days are 2,592,000.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(validDays) * 24 * 3600);
    X509_set_pubkey(cert.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* issuerCert = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert));
    if (!issuer) {
        addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
        QByteArray names = "IP:127.0.0.1,DNS:localhost";
        for (const QString& extra : extraNames) names += ",DNS:" + extra.toLatin1();
        addExtension(cert.get(), issuerCert, NID_subject_alt_name, names.constData());
    }
    addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers all the fields and extensions set above.
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing");
    return cert;
}

QByteArray pemOf(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // The pointer refers to memory the BIO owns, so the bytes are copied before it is freed.
    long len = BIO_get_mem_data(bio, &data);
    QByteArray out(data, static_cast<qsizetype>(len));
    BIO_free(bio);
    return out;
}

QByteArray pemOf(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    QByteArray out(data, static_cast<qsizetype>(len));
    BIO_free(bio);
    return out;
}

// Reads one request (head and Content-Length body) from the socket; false until it is complete.
bool parseHead(const QByteArray& buffer, TlsRequest& out)
{
    // Each call parses from the start of the buffer and adds headers to out, so the caller passes
    // a fresh request every time.
    qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return false;
    QList<QByteArray> lines = buffer.left(end).split('\n');
    QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    out.method = requestLine.value(0);
    out.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i].trimmed();
        qsizetype colon = line.indexOf(':');
        if (colon > 0) out.headers.add(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    const qsizetype length = out.headers.value("Content-Length").toLongLong();
    // With the head ending at 100 and a length of 20, 124 bytes are needed. A missing
    // Content-Length counts as 0.
    if (buffer.size() < end + 4 + length) return false;
    out.body = buffer.mid(end + 4, length);
    return true;
}

} // namespace

// The authority comes first, since its key signs the server certificate. Both pass through PEM to
// become Qt objects, and a failed conversion raises an error here rather than in a later
// handshake.
TestCertificates TestCertificates::generate(const QStringList& extraNames, int validDays)
{
    Key caKey = newKey();
    Cert ca = newCert(caKey.get(), "Halvorn Test CA", 1, nullptr, caKey.get(), validDays);
    Key serverKey = newKey();
    Cert server = newCert(serverKey.get(), "127.0.0.1", 2, ca.get(), caKey.get(), validDays, extraNames);
    TestCertificates out;
    out.ca = QSslCertificate(pemOf(ca.get()), QSsl::Pem);
    out.server = QSslCertificate(pemOf(server.get()), QSsl::Pem);
    out.serverKey = QSslKey(pemOf(serverKey.get()), QSsl::Ec, QSsl::Pem);
    check(!out.ca.isNull() && !out.server.isNull() && !out.serverKey.isNull(), "conversion to Qt");
    return out;
}

TlsReply TlsReply::html(const QByteArray& body, int status)
{
    TlsReply r;
    r.status = status;
    r.body = body;
    r.headers.set("Content-Type", "text/html; charset=utf-8");
    return r;
}

TlsReply TlsReply::redirect(const QByteArray& location, int status)
{
    TlsReply r;
    r.status = status;
    r.body = "moved";
    r.headers.add("Location", location);
    return r;
}

// Callable only on a temporary or moved reply, so it can be chained onto html() or redirect() and
// hands the same reply on by move.
TlsReply TlsReply::withHeader(const QByteArray& name, const QByteArray& value) &&
{
    headers.add(name, value);
    return std::move(*this);
}

TlsTestServer::TlsTestServer(const QStringList& extraNames) : certs_(TestCertificates::generate(extraNames))
{
    // No port is given, so the system picks a free one; url() reads it back.
    if (!listen(QHostAddress::LocalHost)) throw std::runtime_error("TlsTestServer: cannot listen");
}

QString TlsTestServer::url(const QString& path) const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(serverPort()) + path;
}

QSslConfiguration TlsTestServer::clientSslConfiguration() const
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // Replaces the default authorities, so this configuration trusts only certificates issued by
    // this server's own authority.
    conf.setCaCertificates({certs_.ca});
    return conf;
}

// A handler, once set, takes over completely and the routes are not consulted. Otherwise the path
// must match exactly without its query, so "/a?x=1" looks up "/a".
TlsReply TlsTestServer::answer(const TlsRequest& request) const
{
    if (handler_) return handler_(request);
    QByteArray path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                          : request.target.indexOf('?'));
    auto it = routes_.find(path);
    if (it != routes_.end()) return it->second;
    return TlsReply::html("not found", 404);
}

void TlsTestServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // This returns before any signal is connected, so the socket lives on as a child of the
    // server.
    if (stallHandshake_) return;  // kept open, silent, until the server goes
    socket->setLocalCertificate(certs_.server);
    socket->setPrivateKey(certs_.serverKey);
    // Buffer and flag are shared with the slot below, because a request may arrive over several
    // reads. Once answered, further bytes get no second reply.
    auto buffer = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer, answered] {
        *buffer += socket->readAll();
        TlsRequest request;
        if (*answered || !parseHead(*buffer, request)) return;
        *answered = true;
        // Recorded before answering, so silent requests are listed too.
        requests_.append(request);
        TlsReply reply = answer(request);
        if (reply.silent) {
            // The client hangs up on a request left unanswered: it gave the request up.
            QObject::connect(socket, &QSslSocket::disconnected, this, [this] { ++abandoned_; });
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
        for (const auto& [name, value] : reply.headers.fields()) out += name + ": " + value + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
        socket->write(out + reply.body);
        // Closes only after the pending reply has been written.
        socket->disconnectFromHost();
    });
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // Handshake failures (a client that refuses the certificate) just end the connection.
    QObject::connect(socket, &QSslSocket::sslErrors, socket, [socket](const QList<QSslError>&) { socket->abort(); });
    // Encryption starts once all slots are connected, so no handshake error or early data is
    // missed.
    socket->startServerEncryption();
}

} // namespace testsupport
