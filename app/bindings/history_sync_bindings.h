#pragma once
// History transfer in the root scope: the activity list reads the history-sync requester and
// the two archive tasks, the archive tasks see a running transfer, and the realtime hub is
// handed the requester, the source and the message store whenever one of them changes.
//
//   for (ProviderOverride& o : historySyncBindings()) overrides.push_back(std::move(o));
//   std::vector<ProviderSubscription> keep = keepHistorySyncAttached(scope);

#include "platform/state/state.h"

#include <vector>

std::vector<ProviderOverride> historySyncBindings();
std::vector<ProviderSubscription> keepHistorySyncAttached(ProviderContainer& scope);
