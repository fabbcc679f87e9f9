/*
 * Builds a provider container for one signed-in user whose outside dependencies are replaced by
 * local ones, and returns from construction only once that user's database is open. The
 * constructor prepares the data folder and access token first, then creates the container,
 * subscribes to the database provider and spins the event loop until a database appears.
 * Benchmarks then reach the database, the container and the frame counter through the public
 * members. The counter object is shared with the container, so sends made through its providers
 * show up there.
 */
#pragma once
// A signed-in provider scope for the chat benchmarks: a real database file under a temporary
// data folder, preferences in a temporary file, the REST API on the tests' fake service and a
// realtime port that counts the frames handed to it instead of sending them.
//
//   benchsupport::ChatBenchScope chat(fake);
//   ChatMessageRepository repo(*chat.database());

#include "app/core/db/app_database.h"
#include "app/core/db/app_database_provider.h"
#include "app/core/network/hub/ws_send_api.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "benchmarks/support/bench_loop.h"
#include "benchmarks/support/bench_memory.h"
#include "benchmarks/support/open_database.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QtGlobal>

#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace benchsupport {

// Counts "message.send" frames; the connection always reads as connected.
class CountingWs : public WsSendApi {
public:
    int sends = 0;
    void sendUplink(const Envelope& envelope) override
    {
        // Frames of other events are dropped uncounted, so receipts or typing signals could not
        // inflate the figure.
        if (envelope.event == QStringLiteral("message.send")) ++sends;
    }
    void trackOutbound(const Message&) override {}
    bool isConnected() const override { return true; }
};

class ChatBenchScope {
public:
    explicit ChatBenchScope(testsupport::FakeChatService& fake, const QString& me = QStringLiteral("u1"),
                            std::vector<ProviderOverride> extra = {})
    {
        // Set before the container exists, so no provider can resolve the data folder earlier; the
        // variable applies to the whole process.
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        auto secure = std::make_shared<MemorySecureStore>();
        wait(secure->write("access_token", "tok"));
        std::vector<ProviderOverride> overrides{
            preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(home.file("prefs.ini"))),
            secureStoreProvider.overrideWithValue(std::static_pointer_cast<SecureStore>(secure)),
            apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
            authUserIdProvider.overrideWithValue(me),
            appDatabaseUserIdProvider.overrideWithValue(me),
            convPinnedSyncRepositoryProvider.overrideWithValue(nullptr),
            convMutedSyncRepositoryProvider.overrideWithValue(nullptr),
            convHiddenSyncRepositoryProvider.overrideWithValue(nullptr),
            wsSendApiProvider.overrideWithValue(std::static_pointer_cast<WsSendApi>(ws)),
        };
        // Moving the elements out is fine because the list was taken by value.
        for (auto& o : extra) overrides.push_back(std::move(o));
        scope = std::make_unique<ProviderContainer>(std::move(overrides));
        // The callback is empty since the result is polled below; holding the subscription is what
        // counts.
        keepDb_ = scope->listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {});
        // A failed open also reads as null, so it surfaces here only when the wait gives up.
        if (!spinUntil([&] { return database() != nullptr; })) throw std::runtime_error("the database did not open");
    }

    std::shared_ptr<AppDatabase> database() { return openDatabase(*scope); }

    // Declared first and so destroyed last, after the container that uses its files.
    testsupport::TempDir home;
    std::shared_ptr<CountingWs> ws = std::make_shared<CountingWs>();
    std::unique_ptr<ProviderContainer> scope;

private:
    // Declared after the container, so the subscription is released while the container still
    // exists.
    ProviderSubscription keepDb_;
};

} // namespace benchsupport
