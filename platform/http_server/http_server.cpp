/*
 * Accepts sockets and wraps each in a child connection, which calls back into the handler and
 * upgrade functions kept here.
 */
#include "platform/http_server/http_server.h"

#include "platform/http_server/http_connection.h"

#include <QTcpSocket>

HttpServer::HttpServer(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler))
{
    connect(&tcp_, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
}

HttpServer::~HttpServer()
{
    // The connections use members of this object, so they must go before those do; the base class
    // would delete its children only afterwards.
    close();
}

bool HttpServer::listen(quint16 port, const QHostAddress& address)
{
    return tcp_.listen(address, port);
}

void HttpServer::close()
{
    tcp_.close();
    // Deleted at once, not later: a handler still running finds its connection gone when it
    // resumes and writes nothing.
    for (HttpConnection* c : findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly)) delete c;
}

QString HttpServer::origin() const
{
    const QHostAddress address = tcp_.serverAddress();
    QString host = address.isNull() ? QStringLiteral("127.0.0.1") : address.toString();
    if (address.protocol() == QAbstractSocket::IPv6Protocol) host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("http://%1:%2").arg(host).arg(port());
}

void HttpServer::setUpgradeHandler(UpgradeFilter filter, UpgradeTaker taker)
{
    upgradeFilter_ = std::move(filter);
    upgradeTaker_ = std::move(taker);
}

int HttpServer::openConnections() const
{
    int n = 0;
    for (HttpConnection* c : findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly))
        if (c->isServing()) ++n;
    return n;
}

void HttpServer::onNewConnection()
{
    while (QTcpSocket* socket = tcp_.nextPendingConnection()) new HttpConnection(socket, this);
}
