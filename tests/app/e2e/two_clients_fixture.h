#pragma once
// Two (or more) application scopes built as the application builds its root scope, each with
// its own preference file, secure store and database, signed in through the code flow against
// the local chat service. Nothing is scripted: the service answers everything.

#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/state/state.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class ApiClient;
struct Message;

struct Client {
    QString phone;
    QString deviceId;
    QString userId;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::unique_ptr<ProviderContainer> scope;
    std::vector<ProviderSubscription> keep;

    std::shared_ptr<ApiClient> api() const;
    // Every stored message of the conversation, oldest first.
    std::vector<Message> stored(const QString& chatId) const;
    bool connected() const;
};

// Two devices of one account in one process keep their databases in folders of their own:
//   signIn(phone, "dev-b", {databaseInFolder(home.file("dev-b"))});
ProviderOverride databaseInFolder(QString root);

// Real-window tests run in a child of the test program on a private X server (with a window
// manager), so the offscreen run of the same program is left alone:
//   TEST(MyWindowTest, RunsOnAPrivateXServer) { runOnPrivateXServer("MY_WINDOW_CHILD", "MyRoomTest.*"); }
//   class MyRoomTest : public TwoClientsFixture { void SetUp() override { if (!onPrivateXServer("MY_WINDOW_CHILD")) GTEST_SKIP(); } };
void runOnPrivateXServer(const char* childFlag, const QString& filter, const QStringList& tools = {"Xvfb", "openbox", "xdotool"});
bool onPrivateXServer(const char* childFlag);

class TwoClientsFixture : public ::testing::Test {
protected:
    TwoClientsFixture();
    ~TwoClientsFixture() override;

    // Asks for a code, reads it where the service prints it, signs in, publishes the device's
    // keys and waits for the realtime link. `extra` goes on top of the root scope's bindings.
    Client& signIn(const QString& phone, const QString& deviceId, std::vector<ProviderOverride> extra = {});

    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::FakeChatService fake;
    testsupport::LocalChatService service{fake, {.encryptionByDefault = true}};
    testsupport::TempDir home;
    std::vector<std::unique_ptr<Client>> clients;

private:
    QByteArray previousDataHome_;
    PrintHook previousHook_;
};
