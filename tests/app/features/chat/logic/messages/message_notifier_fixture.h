#pragma once
// A conversation's message notifier in a provider scope over a real database file, the fake
// service's REST API, a recording realtime send port and virtual time; the log captured.

#include "app/core/db/app_database_provider.h"
#include "app/core/network/hub/ws_send_api.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QSet>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace messagestest {

// The realtime send port, recording what the notifier hands it.
class RecordingWs : public WsSendApi {
public:
    bool connected = true;
    bool throwOnSend = false;
    QSet<QString> refusedRecipients; // sends addressed to these fail, the others go out
    std::vector<Envelope> frames;
    std::vector<Message> tracked;
    std::vector<QString> droppedTraces;
    void sendUplink(const Envelope& envelope) override;
    void trackOutbound(const Message& message) override { tracked.push_back(message); }
    bool isConnected() const override { return connected; }
    void dropInflight(const QString& traceId) override { droppedTraces.push_back(traceId); }
    std::vector<Envelope> framesOf(const QString& event) const;
};

class MessageNotifierFixture : public ::testing::Test {
protected:
    static inline const QString kMe = QStringLiteral("u1");
    static inline const QString kPeer = QStringLiteral("u2");
    static inline const QString kChat = QStringLiteral("c1");

    MessageNotifierFixture();
    ~MessageNotifierFixture() override;

    // Builds the scope and opens the database (none when withDatabase is false); extra
    // overrides go on top.
    void start(std::vector<ProviderOverride> extra = {}, bool withDatabase = true);
    // The same with the application's hub connected to the fake service's "/ws" instead of
    // the recording port; returns the service's side of the connection.
    testsupport::FakeWsConnection* startWithHub();
    std::shared_ptr<MessageNotifier> notifier(const QString& chatId = kChat);
    MessageState stateOf(const QString& chatId = kChat);
    // Waits for the notifier's first load from the database.
    void waitSeeded(const QString& chatId = kChat);
    std::shared_ptr<AppDatabase> database();
    bool logged(const std::string& part) const;

    void storeMessage(const Message& message);
    std::optional<QString> journaledClientId(const QString& traceId);
    std::vector<Message> storedMessages(const QString& chatId = QStringLiteral("c1"));
    static Message textMessage(const QString& id, int64_t at, const QString& text = QStringLiteral("hi"),
                               const QString& sender = QStringLiteral("u2"), const QString& chatId = QStringLiteral("c1"));
    // An incoming frame of the conversation.
    static Envelope frame(const QString& event, Json payload, const QString& sender = QStringLiteral("u2"),
                          const QString& chatId = QStringLiteral("c1"), int64_t at = 1000);

    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::TempDir home;
    QByteArray previousDataHome;
    testsupport::FakeChatService fake;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::shared_ptr<RecordingWs> ws = std::make_shared<RecordingWs>();
    std::vector<std::string> lines;
    PrintHook previousHook;
    std::unique_ptr<ProviderContainer> scope;
    std::vector<ProviderSubscription> keep;
    bool recordingWs_ = true;
};

} // namespace messagestest
