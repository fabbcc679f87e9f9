#pragma once
// The one REST client of the application, bound to the session: a refreshed token goes to the
// web views' cookies, a lost session signs out.

#include "app/core/network/api_client.h"
#include "platform/state/state.h"

#include <memory>

// Where the client talks to (tests point it at the fake service).
extern const Provider<ApiClientConfig> apiClientConfigProvider;

// Never rebuilt: nothing watched.
extern const Provider<std::shared_ptr<ApiClient>> apiClientProvider;
