#pragma once
// The states of the realtime connection, in their declaration order.

#include <QString>

enum class WsConnStatus { disconnected, connecting, handshaking, connected, reconnecting, authFailed };

// "WsConnStatus.connected" and so on.
QString wsConnStatusName(WsConnStatus status);
