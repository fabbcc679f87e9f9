#pragma once
// The application's realtime hub and what features see of it: its published connection state
// and the send port. The hub follows the signed-in flag: signing in connects, signing out
// disconnects.
//
//   WsConnState s = scope.read(wsConnStateProvider);
//   if (auto ws = scope.read(wsSendApiProvider); ws->isConnected()) ws->sendUplink(frame);

#include "app/core/network/hub/ratchet_step_ref.h"
#include "app/core/network/hub/ws_conn_state.h"
#include "app/core/network/hub/ws_send_api.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QString>

#include <functional>
#include <memory>

class EncryptionSwitch;
class WsNotifier;

// The realtime endpoint; the build's service origin unless overridden (tests: the fake service).
extern const Provider<QString> wsEndpointProvider;

// What the hub needs of the account's encryption switch. Unbound, the switch reads as not
// loaded and nothing is reconciled; the application binds it to the encryption policy.
struct WsEncryptionBinding {
    std::shared_ptr<const EncryptionSwitch> encryptionSwitch;
    std::function<Task<void>()> prepare; // reconcile with the service, then load; never fails
    std::function<Task<bool>()> enabled;
};
extern const Provider<WsEncryptionBinding> wsEncryptionProvider;

struct Envelope;
class SessionManager;
// The receive chain's decrypt step and the session manager it uses. Unbound, encrypted frames
// pass the chain unchanged; the application binds it to the encryption services.
struct WsDecryptBinding {
    std::function<SessionManager*()> sessionManager;
    std::function<Task<Envelope>(Envelope frame, SessionManager* sessions)> stage;
    // Bound when the stage leaves each ratchet step to be saved with its message.
    RatchetStepSaver saveSteps;
};
extern const Provider<WsDecryptBinding> wsDecryptProvider;

// Created once for the application run; its state is the WsConnState.
extern const NotifierProvider<WsNotifier> wsProvider;
extern const Provider<WsConnState> wsConnStateProvider;
// The hub itself; never null.
extern const Provider<std::shared_ptr<WsSendApi>> wsSendApiProvider;
