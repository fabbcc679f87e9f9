/*
 * Serves a fake chat service's routes over TLS on loopback with a certificate that can outlive the
 * process. The constructor first loads or makes the certificate set, then listens; each accepted
 * connection becomes an encrypted socket handed to an HttpConnection on the fake's own HTTP
 * server. Scripts and recorded requests are therefore shared with the plain port, and the fake
 * must outlive this server.
 */
#include "tests/support/fake_service/apps_tls_server.h"

#include "platform/http_server/http_connection.h"
#include "tests/support/fake_service/fake_chat_service.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSslSocket>

#include <stdexcept>

namespace testsupport {

namespace {

const char* const kAuthorityFile = "ca.pem";
const char* const kCertificateFile = "apps.pem";
const char* const kKeyFile = "apps.key";
constexpr int kValidDays = 365;

QByteArray readAll(const QString& path)
{
    // A missing file reads as empty bytes, which parse to a null certificate or key that usable()
    // rejects, so a first start needs no special case.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeOwnerOnly(const QString& path, const QByteArray& bytes)
{
    // The rights passed to open() apply only when the file is created; an old file left in place
    // would keep its own.
    QFile::remove(path);
    QFile file(path);
    // Created with owner-only rights, so the key is never readable by others, not even briefly.
    if (!file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

bool usable(const TestCertificates& certs, const QString& domain)
{
    if (certs.server.isNull() || certs.serverKey.isNull()) return false;
    // The one-day margin keeps a certificate from expiring during a run: one with 20 hours left is
    // replaced.
    if (certs.server.expiryDate() < QDateTime::currentDateTimeUtc().addDays(1)) return false;
    if (certs.server.effectiveDate() > QDateTime::currentDateTimeUtc()) return false;
    // A folder kept for another domain fails here and gets a new certificate, which also changes
    // the pin.
    return certs.server.subjectAlternativeNames().values(QSsl::DnsEntry).contains("*.apps." + domain);
}

} // namespace

TestCertificates AppsTlsServer::keptOrNew(const QString& domain, const QString& folder)
{
    const QStringList names{"*.apps." + domain};
    if (folder.isEmpty()) return TestCertificates::generate(names, kValidDays);
    const QDir dir(folder);
    TestCertificates kept;
    kept.ca = QSslCertificate(readAll(dir.filePath(kAuthorityFile)), QSsl::Pem);
    kept.server = QSslCertificate(readAll(dir.filePath(kCertificateFile)), QSsl::Pem);
    kept.serverKey = QSslKey(readAll(dir.filePath(kKeyFile)), QSsl::Ec, QSsl::Pem);
    if (usable(kept, domain)) return kept;

    TestCertificates made = TestCertificates::generate(names, kValidDays);
    // Makes just the last level of the path, so the parent folder must already exist.
    if (!QDir().exists(folder) && !QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw std::runtime_error("cannot make " + folder.toStdString());
    writeOwnerOnly(dir.filePath(kKeyFile), made.serverKey.toPem());
    writeOwnerOnly(dir.filePath(kCertificateFile), made.server.toPem());
    writeOwnerOnly(dir.filePath(kAuthorityFile), made.ca.toPem());
    return made;
}

// The domain is normalised before it reaches the certificate, so " Demo.Invalid" and
// "demo.invalid" find the same kept one.
AppsTlsServer::AppsTlsServer(FakeChatService& fake, const QString& domain, const QString& folder, quint16 port)
    : fake_(&fake), certs_(keptOrNew(domain.trimmed().toLower(), folder))
{
    if (!listen(QHostAddress::LocalHost, port))
        throw std::runtime_error("cannot listen for HTTPS on port " + std::to_string(port) + ": " + errorString().toStdString());
}

QString AppsTlsServer::origin() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(serverPort());
}

QByteArray AppsTlsServer::pin() const
{
    return certs_.server.digest(QCryptographicHash::Sha256).toHex();
}

void AppsTlsServer::incomingConnection(qintptr descriptor)
{
    // Replaces the plain socket QTcpServer would create. Nothing else holds it until
    // HttpConnection is built, so the failure path has to delete it here.
    auto* socket = new QSslSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(certs_.server);
    socket->setPrivateKey(certs_.serverKey);
    // A client that refuses the certificate just ends the connection.
    QObject::connect(socket, &QSslSocket::sslErrors, socket, [socket](const QList<QSslError>&) { socket->abort(); });
    // The plain port's connection serves the decrypted bytes: the same routes, over TLS.
    new HttpConnection(socket, &fake_->httpServer());
    // Comes last: the handshake needs the certificate and key, and the error handler and
    // HttpConnection are attached before any traffic is decrypted.
    socket->startServerEncryption();
}

} // namespace testsupport
