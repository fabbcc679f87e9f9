#include "platform/net/prompt_ack.h"

#include <QAbstractSocket>
#include <QWebSocket>

#if defined(Q_OS_LINUX)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace netsocket {

void acknowledgeReadsPromptly(QWebSocket& socket)
{
#if defined(Q_OS_LINUX)
    // QWebSocket keeps its TCP (or TLS) socket as a child once open() has begun.
    auto* tcp = socket.findChild<QAbstractSocket*>(QString(), Qt::FindDirectChildrenOnly);
    if (!tcp) return;
    QObject::connect(tcp, &QIODevice::readyRead, tcp, [tcp] {
        const qintptr fd = tcp->socketDescriptor();
        if (fd < 0) return;
        // Not a lasting mode: the kernel falls back to delayed ACKs by itself, so it is asked
        // again after every read. Setting it also sends an acknowledgement that is due now.
        const int on = 1;
        (void)::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    });
#else
    (void)socket;
#endif
}

} // namespace netsocket
