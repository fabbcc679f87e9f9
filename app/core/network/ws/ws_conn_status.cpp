/*
 * Maps each connection status to a fixed text through one stateless switch.
 */
#include "app/core/network/ws/ws_conn_status.h"

QString wsConnStatusName(WsConnStatus status)
{
    // Without a default label, compilers can warn when a new enumerator has no case here.
    switch (status) {
    case WsConnStatus::disconnected: return QStringLiteral("WsConnStatus.disconnected");
    case WsConnStatus::connecting: return QStringLiteral("WsConnStatus.connecting");
    case WsConnStatus::handshaking: return QStringLiteral("WsConnStatus.handshaking");
    case WsConnStatus::connected: return QStringLiteral("WsConnStatus.connected");
    case WsConnStatus::reconnecting: return QStringLiteral("WsConnStatus.reconnecting");
    case WsConnStatus::authFailed: return QStringLiteral("WsConnStatus.authFailed");
    }
    // Reached only by a value outside the enumerators, which yields a null QString.
    return {};
}
