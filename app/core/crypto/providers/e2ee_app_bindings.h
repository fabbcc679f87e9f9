#pragma once
// The root scope's bindings of the encryption providers to the app-wide stores and REST
// client. Header-only: the app links the app-wide state itself, the encryption providers do not.
//
//   ProviderContainer scope({sessionDatabaseBinding(), ...});   // plus each of e2eeAppBindings()

#include "app/core/crypto/providers/crypto_providers.h"
#include "app/core/network/device_id.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"

#include <vector>

inline std::vector<ProviderOverride> e2eeAppBindings()
{
    return {
        e2eeSecureStorageOver([](Ref& ref) { return ref.watch(secureStoreProvider); }),
        resolvedDeviceIdProvider.overrideWith([](Ref& ref) { return getDeviceId(*ref.watch(preferenceStoreProvider)); }),
        e2eeApiClientProvider.overrideWith([](Ref& ref) { return ref.watch(apiClientProvider); }),
    };
}
