#include "runner/start/single_instance.h"

#include "runner/start/command_line.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#ifndef HALVORN_APP_ID
#define HALVORN_APP_ID "5B0C7E54-8E2A-4C43-9D0A-2F4A6C1D7E31"
#endif

namespace {

constexpr int kConnectMs = 500;
constexpr int kAnswerMs = 3000;
constexpr qint64 kMaxRequest = 64 * 1024;

// One request per connection: a line "raise" or "link" TAB url; the answer is "ok". True once
// the request is written in full: one the running instance has not answered in time is still
// read once its loop turns, so sending it again would hand it over twice.
bool sendRequest(const QString& key, const QByteArray& request)
{
    QLocalSocket socket;
    socket.connectToServer(key);
    if (!socket.waitForConnected(kConnectMs)) return false;
    socket.write(request + '\n');
    if (!socket.waitForBytesWritten(kAnswerMs)) return false;
    // Waited for, so the running instance has read the request when this start ends; a late
    // answer changes nothing.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kAnswerMs)) break;
    }
    return true;
}

} // namespace

SingleInstance::SingleInstance(QString key, QObject* parent)
    : QObject(parent), key_(std::move(key)), lock_(key_ + ".lock")
{
    lock_.setStaleLockTime(0); // held for the life of the process; stale only when its owner died
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultKey()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    return keyIn(dir);
}

QString SingleInstance::keyIn(const QString& dir)
{
    return QDir(dir).filePath(QStringLiteral("Halvorn.SingleInstance." HALVORN_APP_ID));
}

bool SingleInstance::tryLock()
{
    return lock_.tryLock(0);
}

bool SingleInstance::listen()
{
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(key_); // a socket left by a crashed first instance; we hold the lock
    if (!server_->listen(key_)) return false;
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::serve);
    return true;
}

void SingleInstance::serve()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto handle = [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequest) socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxRequest).trimmed();
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            if (line == "raise") {
                emit raiseRequested();
            } else if (line.startsWith("link\t")) {
                emit linkReceived(QString::fromUtf8(line.mid(5)));
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, handle);
        if (socket->bytesAvailable() > 0) handle(); // arrived before the connection was taken
    }
}

bool forwardDeepLink(const QString& key, const QString& link)
{
    if (link.isEmpty()) return false;
    QByteArray utf8 = link.toUtf8();
    utf8.replace('\n', ' ').replace('\r', ' ');
    return sendRequest(key, "link\t" + utf8);
}

bool raiseRunning(const QString& key)
{
    return sendRequest(key, "raise");
}

bool handOverToRunning(const QString& key, const RunnerCommandLine& line, int tries, int intervalMs)
{
    for (int i = 0; i < tries; ++i) {
        QLocalSocket probe;
        probe.connectToServer(key);
        if (probe.waitForConnected(kConnectMs)) {
            probe.abort();
            if (forwardDeepLink(key, line.deepLink)) return true;
            if (!line.startHidden) raiseRunning(key);
            return true;
        }
        QThread::msleep(static_cast<unsigned long>(intervalMs));
    }
    return false;
}
