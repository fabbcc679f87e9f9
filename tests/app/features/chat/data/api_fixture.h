#pragma once
// An ApiClient signed in against the fake chat service, on virtual time.

#include "app/core/network/api_client.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace chattest {

class ApiTest : public ::testing::Test {
protected:
    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::FakeChatService fake;
    testsupport::TempDir dir;
    PreferenceStore prefs{dir.file("prefs.ini")};
    MemorySecureStore store{{{"access_token", "a"}, {"refresh_token", "r"}}};
    ApiClient api{store, prefs, [](QString) -> Task<void> { co_return; }, [] {},
                  testsupport::apiConfigFor(fake)};

    // The body of the last request to method and path (under /v1), as JSON.
    Json sentBody(const QByteArray& method, const QString& path) const
    {
        return fake.lastRequest(method, QStringLiteral("/v1") + path).json();
    }
};

// An HTTP error status whose body is the given JSON.
inline testsupport::FakeResponse httpErrorBody(int status, const Json& body)
{
    return testsupport::FakeResponse::status(status, QByteArray::fromStdString(body.dump()));
}

} // namespace chattest
