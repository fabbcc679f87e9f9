// Bytes a local client sends to the loopback HTTP server, over a real socket on 127.0.0.1: the
// request reader, its limits and the answer path run as in the program.
#include "platform/http_server/http_connection.h"
#include "platform/http_server/http_server.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

HttpServer* server = nullptr;

// Runs the event loop until done() holds; the guard only ends a hang, it decides nothing.
template <typename Pred> void spinWhile(Pred notDone)
{
    if (!notDone()) return;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!notDone()) loop.quit();
    });
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
}

Task<HttpResponse> echo(HttpRequest request)
{
    co_return HttpResponse::text(200, request.method + ' ' + request.path + '\n' + request.body);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    server = new HttpServer(echo);
    server->setMaxBodyBytes(4096);
    server->setUpgradeHandler([](const HttpRequest& head) { return head.path == "/ws"; },
                              [](QTcpSocket* socket, const HttpRequest&) { socket->deleteLater(); });
    if (!server->listen()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server->port());
    spinWhile([&] { return client.state() != QAbstractSocket::ConnectedState; });
    spinWhile([&] { return server->findChildren<HttpConnection*>().isEmpty(); });
    client.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    // Let the server read and answer: until the answers stop coming for a while of loop turns,
    // or it closes the connection itself.
    qint64 answered = 0;
    int quietTurns = 0;
    spinWhile([&] {
        if (client.state() != QAbstractSocket::ConnectedState) return false;
        if (client.bytesAvailable() != answered) {
            answered = client.bytesAvailable();
            quietTurns = 0;
        }
        return ++quietTurns < 100;
    });
    client.disconnectFromHost();
    // Done once the server has read everything, answered and dropped the connection.
    spinWhile([&] { return !server->findChildren<HttpConnection*>().isEmpty(); });
    return 0;
}
