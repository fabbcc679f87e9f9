#pragma once
// The application's realtime hub and what features see of it: its published connection state
// and the send port. The hub follows the signed-in flag: signing in connects, signing out
// disconnects.
//
//   WsConnState s = scope.read(wsConnStateProvider);
//   if (auto ws = scope.read(wsSendApiProvider); ws->isConnected()) ws->sendUplink(frame);

#include "app/core/network/hub/ws_conn_state.h"
#include "app/core/network/hub/ws_send_api.h"
#include "platform/state/state.h"

#include <memory>

class WsNotifier;

// Created once for the application run; its state is the WsConnState.
extern const NotifierProvider<WsNotifier> wsProvider;
extern const Provider<WsConnState> wsConnStateProvider;
// The hub itself; never null.
extern const Provider<std::shared_ptr<WsSendApi>> wsSendApiProvider;
