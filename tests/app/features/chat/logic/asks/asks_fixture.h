/*
 * Declares the shared ground for the question tests: a send port that only records and a fixture
 * that owns the provider scope with all it depends on. Tests act through the helpers, which feed
 * the notifiers, and then read the scope's providers or the recorded frames. The scope is created
 * in the constructor body, after the members its overrides use have been initialised.
 */
#pragma once
// A provider scope with the agent question inbox, permission requests and real conversation
// notifiers (no database), a recording realtime send port and virtual time.

#include "app/core/models/agent_ask.h"
#include "app/core/network/hub/ws_send_api.h"
#include "app/features/agents_cloud/permission/permission_request_notifier.h"
#include "app/features/chat/logic/asks/inbox/agent_ask_inbox_notifier.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace askstest {

// Reports itself as always connected, so code that asks before sending is not held back, and
// ignores outbound tracking. Frames stay in sending order until a test clears them.
class RecordingWs : public WsSendApi {
public:
    std::vector<Envelope> frames;
    void sendUplink(const Envelope& envelope) override { frames.push_back(envelope); }
    void trackOutbound(const Message&) override {}
    bool isConnected() const override { return true; }
};

class AsksFixture : public ::testing::Test {
protected:
    static inline const QString kMe = QStringLiteral("u-me");
    static constexpr int64_t kNow = 1'700'000'000'000;

    AsksFixture();
    ~AsksFixture() override;

    // The reference belongs to a notifier held by the scope, so it must not be kept beyond the
    // scope's life.
    AgentAskInboxNotifier& inbox() { return *scope->read(agentAskInboxProvider.notifier); }
    PermissionRequestNotifier& permissions() { return *scope->read(permissionRequestProvider.notifier); }
    void permission(const QString& id, const QString& chatId, int64_t expiresAt);
    void openChat(std::optional<QString> chatId);
    // A message of the conversation arriving over the realtime connection.
    void receive(const QString& chatId, const QString& messageId, const QString& sender, const QString& text);
    static QString answerText(const QString& askId, const QString& outcome);

    // Declared first, so time is already virtual when the members below are built and stays so
    // until they are gone.
    VirtualClock clock{kNow};
    ScopedClock useClock{clock};
    testsupport::TempDir home;
    testsupport::FakeChatService fake;
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(home.file("prefs.ini"));
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::shared_ptr<RecordingWs> ws = std::make_shared<RecordingWs>();
    std::unique_ptr<ProviderContainer> scope;
    // Subscriptions that should last for the whole test. The destructor empties this list before
    // it releases the scope.
    std::vector<ProviderSubscription> keep;
};

} // namespace askstest
