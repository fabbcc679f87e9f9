#pragma once
// The app-wide encryption switch, over the application's preference store.

#include "app/core/e2ee_policy/e2ee_policy.h"
#include "platform/state/state.h"

#include <memory>

extern const Provider<std::shared_ptr<E2EEPolicy>> e2eePolicyProvider;
