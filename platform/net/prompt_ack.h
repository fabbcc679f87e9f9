#pragma once
// Makes a connection acknowledge what it reads at once instead of on the kernel's delayed-ACK
// timer. A peer that holds back a short last segment until everything before it is
// acknowledged (Nagle's rule, the default of most sockets) otherwise hands over the tail of a
// large message about 40 ms late, however fast both ends are.
//
//   auto socket = std::make_unique<QWebSocket>();
//   socket->open(url);
//   netsocket::acknowledgeReadsPromptly(*socket);

class QWebSocket;

namespace netsocket {

// After open(): the socket's TCP connection exists from then on. Does nothing where the
// system has no such switch.
void acknowledgeReadsPromptly(QWebSocket& socket);

} // namespace netsocket
