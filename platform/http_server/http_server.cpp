#include "platform/http_server/http_server.h"

#include "platform/http_server/http_connection.h"

#include <QTcpSocket>

HttpServer::HttpServer(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler))
{
    connect(&tcp_, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
}

HttpServer::~HttpServer()
{
    close();
}

bool HttpServer::listen(quint16 port)
{
    return tcp_.listen(QHostAddress::LocalHost, port);
}

void HttpServer::close()
{
    tcp_.close();
    for (HttpConnection* c : findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly)) delete c;
}

QString HttpServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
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
