/*
 * Builds the WebSocket hub and ties its connection to the signed-in flag. environmentFor() hands
 * the hub its dependencies as callbacks that look up providers when called, plus the encryption
 * and decryption bindings. Those two bindings are ports with inert defaults that another part of
 * the program can replace. The last providers expose the hub's connection state and its sending
 * interface.
 */
#include "app/core/providers/ws_provider.h"

#include "app/core/network/device_id.h"
#include "app/core/network/env.h"
#include "app/core/network/hub/ws_notifier.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "platform/async/fire_and_forget.h"
#include "platform/state/ports.h"

#include <QUrl>

namespace {
class UnloadedSwitch : public EncryptionSwitch {
public:
    // Throws rather than answering false, so a synchronous caller can tell "not known yet" from
    // "off".
    bool isEnabledSync() const override { throw EncryptionSwitchNotLoaded("encryption switch not bound"); }
};

WsHubEnvironment environmentFor(Ref& ref)
{
    // Scopes outlive the providers they build; every value is read at its use.
    ProviderContainer* scope = &ref.container();
    // Unlike the callbacks below, these two bindings are read once, while the hub is being built.
    // They must be bound before wsProvider is first used; a later change does not reach an
    // existing hub.
    const WsEncryptionBinding encryption = scope->read(wsEncryptionProvider);
    const WsDecryptBinding decrypt = scope->read(wsDecryptProvider);
    WsHubEnvironment env;
    env.currentUserId = [scope] { return scope->read(authUserIdProvider); };
    env.signOut = [scope]() -> Task<void> { return scope->read(authProvider.notifier)->logout(); };
    env.ensureValidAccessToken = [scope]() -> Task<bool> { return scope->read(apiClientProvider)->ensureValidAccessToken(); };
    env.forceTokenRefresh = [scope]() -> Task<bool> { return scope->read(apiClientProvider)->refreshNow(); };
    env.readAccessToken = [scope]() -> Task<std::optional<QString>> {
        return scope->read(secureStoreProvider)->read(QString::fromLatin1(auth_keys::accessToken));
    };
    env.deviceId = [scope] { return getDeviceId(*scope->read(preferenceStoreProvider)); };
    env.preferences = [scope] { return scope->read(preferenceStoreProvider); };
    env.encryption = encryption.encryptionSwitch;
    env.prepareEncryption = encryption.prepare;
    env.encryptionEnabled = encryption.enabled;
    env.sessionManager = decrypt.sessionManager;
    env.decryptStage = decrypt.stage;
    env.saveRatchetSteps = decrypt.saveSteps;
    // The endpoint is looked up for each channel, so a reconnect uses the address valid at that
    // moment.
    env.openChannel = [scope] { return openWsChannel(QUrl(scope->read(wsEndpointProvider))); };
    return env;
}
} // namespace

const Provider<QString> wsEndpointProvider{"wsEndpoint", [](Ref&) { return Env::wsBaseUrl(); }};

// With this default, preparing finishes at once and the asynchronous check reports encryption as
// off, while the synchronous switch throws.
const Provider<WsEncryptionBinding> wsEncryptionProvider{"wsEncryption", [](Ref&) {
    WsEncryptionBinding binding;
    binding.encryptionSwitch = std::make_shared<UnloadedSwitch>();
    binding.prepare = []() -> Task<void> { co_return; };
    binding.enabled = []() -> Task<bool> { co_return false; };
    return binding;
}};
const PortDeclaration wsEncryptionPort = declarePort(wsEncryptionProvider, PORT_MEMBER(WsEncryptionBinding, encryptionSwitch), PORT_MEMBER(WsEncryptionBinding, prepare), PORT_MEMBER(WsEncryptionBinding, enabled));

const Provider<WsDecryptBinding> wsDecryptProvider{"wsDecrypt", [](Ref&) { return WsDecryptBinding(); }};
const PortDeclaration wsDecryptPort = declarePort(wsDecryptProvider, PORT_MEMBER(WsDecryptBinding, sessionManager), PORT_MEMBER(WsDecryptBinding, stage), PORT_MEMBER(WsDecryptBinding, saveSteps));

const NotifierProvider<WsNotifier> wsProvider{"ws", [](Ref& ref) {
    auto hub = std::make_shared<WsNotifier>(ref, environmentFor(ref));
    // The listener holds the hub weakly, so it does not keep it alive, and a call that comes after
    // the hub has gone is ignored.
    std::weak_ptr<WsNotifier> weak = hub;
    // Only a change of the signed-in flag moves the connection; the first value counts as one.
    ref.listen(
        select(authProvider, [](const AuthState& s) { return s.isAuthenticated; }),
        [weak](const bool*, const bool& signedIn) {
            auto live = weak.lock();
            if (!live) return;
            if (signedIn) {
                // connect() is asynchronous and a listener cannot await it, so it is started
                // without waiting.
                fireAndForget("ws.connect", live->connect());
            } else {
                live->disconnect();
            }
        },
        true);
    return hub;
}};

const Provider<WsConnState> wsConnStateProvider{"wsConnState", [](Ref& ref) { return ref.watch(wsProvider); }};

// Watches the notifier itself rather than its state, so callers get the hub as the object to send
// through.
const Provider<std::shared_ptr<WsSendApi>> wsSendApiProvider{
    "wsSendApi", [](Ref& ref) -> std::shared_ptr<WsSendApi> { return ref.watch(wsProvider.notifier); }};
