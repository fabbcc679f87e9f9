#pragma once
// The app-wide encryption switch over the application's preference store, the service's copy
// over the app's one REST client, and the hub's binding to both.
//
//   auto scope = ProviderContainer({wsEncryptionProvider.overrideWith(e2eeWsBindingFrom)});

#include "app/core/e2ee_policy/e2ee_policy.h"
#include "app/core/e2ee_policy/e2ee_remote_store.h"
#include "app/core/providers/ws_provider.h"
#include "platform/state/state.h"

#include <memory>

// Read, not watched: the policy and its cache live for the whole run.
extern const Provider<std::shared_ptr<E2EEPolicy>> e2eePolicyProvider;
// Made once; keeps the app's one ApiClient.
extern const Provider<std::shared_ptr<E2EERemoteStore>> e2eeRemoteStoreProvider;

// Before each connect: copy the service's value into the local switch, then load it.
WsEncryptionBinding e2eeWsBinding(std::shared_ptr<E2EEPolicy> policy, std::shared_ptr<E2EERemoteReader> remote);
// The binding over the two providers above.
WsEncryptionBinding e2eeWsBindingFrom(Ref& ref);
