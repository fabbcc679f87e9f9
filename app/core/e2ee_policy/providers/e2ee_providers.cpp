#include "app/core/e2ee_policy/providers/e2ee_providers.h"

#include "app/core/providers/platform_providers.h"

// Read, not watched: the policy and its cache live for the whole run.
const Provider<std::shared_ptr<E2EEPolicy>> e2eePolicyProvider{
    "e2eePolicy", [](Ref& ref) { return std::make_shared<E2EEPolicy>(ref.read(preferenceStoreProvider)); }};
