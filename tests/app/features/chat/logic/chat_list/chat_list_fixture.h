#pragma once
// The conversation list in a provider scope over a real database file, the fake service's
// REST API, a recording realtime send port and virtual time; the log captured.

#include "app/core/db/app_database_provider.h"
#include "app/core/db/caches/chat_list_cache_repository.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace chatlisttest {

class RecordingWs : public WsSendApi {
public:
    bool connected = true;
    std::vector<Envelope> frames;
    void sendUplink(const Envelope& envelope) override { frames.push_back(envelope); }
    void trackOutbound(const Message&) override {}
    bool isConnected() const override { return connected; }
    // (chat id, mark) of every "message.read" sent.
    std::vector<std::pair<QString, int64_t>> reads() const;
};

class ChatListFixture : public ::testing::Test {
protected:
    static inline const QString kMe = QStringLiteral("u1");

    ChatListFixture();
    ~ChatListFixture() override;

    // Opens the database (or, unless waited for, starts opening it) and builds the list; tests
    // script the service first.
    void start(std::vector<ProviderOverride> extra = {}, bool waitForDatabase = true);
    std::shared_ptr<ChatListNotifier> list() { return scope->read(chatListProvider.notifier); }
    ChatListState listState() { return scope->read(chatListProvider); }
    QStringList ids();
    const Chat* rowOf(const QString& id);
    bool logged(const std::string& part) const;
    // Lets the kit's state cross-fades end on the virtual clock, so a screenshot shows the settled look.
    void settleFades();

    std::shared_ptr<AppDatabase> database();
    void storeMessage(const QString& id, const QString& chatId, const QString& sender, int64_t at,
                      const QString& text = "hi", std::vector<MentionFragment> mentions = {});
    void seedCache(std::vector<Chat> rows);
    std::vector<Chat> cachedRows();

    static Json conversation(const std::string& id, const std::string& title, const std::string& peer = "",
                             const std::string& type = "direct");
    static Json page(std::vector<Json> conversations, const std::string& nextBefore = "");
    static Chat chat(const QString& id, const QString& title, int64_t last);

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
};

} // namespace chatlisttest
