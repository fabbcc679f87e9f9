#pragma once
// This device's keys on the service while its user is signed in with encryption on: published
// once per session, so that other devices can open sessions with it, and the one-time prekeys
// topped up after the publication and after each reconnect (every session a peer opens uses
// one of them).
//
//   std::vector<ProviderSubscription> keep = keepKeysPublished(scope);

#include "platform/state/state.h"

#include <optional>
#include <vector>

// The service's one-time prekey count after this session's publication; nothing while signed
// out or with encryption off.
extern const FutureProvider<std::optional<int64_t>> keyPublicationProvider;

// Holds the publication and starts the refills for as long as the subscriptions live.
std::vector<ProviderSubscription> keepKeysPublished(ProviderContainer& scope);
