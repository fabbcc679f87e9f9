#pragma once
// Accounts on the fake service, each with a provider scope built as the application builds its
// root scope: the application's bindings plus stores of its own (a preference file, an
// in-memory secure store), the fake's REST and realtime endpoints, virtual time.

#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/state/state.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/fake_key_routes.h"
#include "platform/log/logger.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

struct AppAccount {
    QString userId;
    QString deviceId;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::unique_ptr<ProviderContainer> scope;
    std::vector<ProviderSubscription> keep;
    testsupport::FakeWsConnection* ws = nullptr;
    QString senderType = QStringLiteral("user"); // as the service names the account in frames
};

class RootScopeFixture : public ::testing::Test {
protected:
    RootScopeFixture();
    ~RootScopeFixture() override;

    // A stored session for the user; the scope signs in from it, opens the user's database and
    // connects the realtime hub.
    AppAccount& signIn(const QString& userId, const QString& deviceId, bool encryption,
                       std::vector<ProviderOverride> extra = {});
    // Publishes the account's device keys on the fake's key routes (the start-up publishes
    // them by itself for an account with encryption on).
    void publishKeys(AppAccount& account);
    // The frame as the service relays it: stamped with sender and origin device, numbered.
    void relay(const AppAccount& from, Json frame, AppAccount& to);

    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::FakeChatService fake;
    testsupport::FakeKeyDirectory keys{fake};
    testsupport::TempDir home;
    std::vector<std::unique_ptr<AppAccount>> accounts;

private:
    QByteArray previousDataHome_;
    PrintHook previousHook_;
    int64_t nextSeq_ = 1;
    std::map<QByteArray, bool> signingInE2ee_; // bearer header -> the account's starting switch
};
