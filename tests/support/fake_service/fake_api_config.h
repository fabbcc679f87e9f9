#pragma once
// The REST client's settings that point it at a fake service (header only: test_support itself
// does not link the network library).
//
//   ApiClient api(store, prefs, onRefreshed, onLost, testsupport::apiConfigFor(fake));

#include "app/core/network/api_client.h"
#include "tests/support/fake_service/fake_chat_service.h"

namespace testsupport {

inline ApiClientConfig apiConfigFor(const FakeChatService& fake)
{
    return ApiClientConfig{.apiBaseUrl = fake.baseUrl(), .mediaOrigin = fake.origin()};
}

} // namespace testsupport
