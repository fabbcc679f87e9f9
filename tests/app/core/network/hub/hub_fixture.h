#pragma once
// A hub against the fake service's "/ws" on loopback, with a real database file, virtual time,
// the log captured, and recording stand-ins bound to its ports through the scope's overrides.

#include "app/core/db/app_database_provider.h"
#include "app/core/network/hub/chat_list_port.h"
#include "app/core/network/hub/chat_message_event_sink.h"
#include "app/core/network/hub/ws_message_persistence.h"
#include "app/core/network/hub/ws_notifier.h"
#include "platform/async/completer.h"
#include "platform/prefs/preference_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/ws_frames.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hubtest {

class FakeSwitch : public EncryptionSwitch {
public:
    std::optional<bool> cached = false;
    bool isEnabledSync() const override
    {
        if (!cached) throw EncryptionSwitchNotLoaded("not loaded");
        return *cached;
    }
};

// Records every call; onReceive of a chat id may be held open by a completer.
class RecordingSink : public ChatMessageEventSink {
public:
    std::vector<std::string>* calls;
    std::map<QString, Completer<void>>* holds;
    explicit RecordingSink(std::vector<std::string>* c, std::map<QString, Completer<void>>* h) : calls(c), holds(h) {}

    Task<void> note(const char* what, const Envelope& e)
    {
        calls->push_back(std::string(what) + ":" + json::readOpt<QString>(e.payload, "message_id").value_or("").toStdString());
        co_return;
    }
    Task<void> onReceive(Envelope e) override
    {
        co_await note("receive", e);
        const QString id = json::readOpt<QString>(e.payload, "message_id").value_or(QString());
        if (auto it = holds->find(id); it != holds->end()) co_await it->second.future();
    }
    Task<void> onAck(Envelope e) override { return note("ack", e); }
    Task<void> onMessageError(Envelope e) override { return note("error", e); }
    Task<void> onDelivered(Envelope e) override { return note("delivered", e); }
    Task<void> onReply(Envelope e) override { return note("reply", e); }
    Task<void> onStreamStart(Envelope e) override { return note("streamStart", e); }
    Task<void> onStreamDelta(Envelope e) override { return note("streamDelta", e); }
    Task<void> onStreamDone(Envelope e) override { return note("streamDone", e); }
    Task<void> onStreamFailed(Envelope e) override { return note("streamFailed", e); }
    Task<void> onReaction(Envelope e) override { return note("reaction", e); }
    std::optional<QString> pendingClientIdForTrace(const QString&) const override { return std::nullopt; }
    std::optional<Message> sealedMessageById(const QString&) const override { return std::nullopt; }
    Task<void> refreshFromDb() override
    {
        calls->push_back("refresh");
        co_return;
    }
};

class RecordingChatList : public ChatListPort {
public:
    std::vector<std::string> calls;
    QSet<QString> muted, deleted;
    QSet<QString> mutedIds() const override { return muted; }
    QSet<QString> deletedChatIds() const override { return deleted; }
    QString conversationTitle(const QString&) const override { return "Title"; }
    void load() override { calls.push_back("load"); }
    void resyncReadsOnReconnect() override { calls.push_back("resyncReads"); }
    Task<void> onReplayDone() override
    {
        calls.push_back("replayDone");
        co_return;
    }
    Task<void> onIncomingMessage(QString chatId, int64_t, QString preview, QString, std::vector<MentionFragment>,
                                 std::optional<QString>, bool isReplay) override
    {
        calls.push_back("incoming:" + chatId.toStdString() + ":" + preview.toStdString() + (isReplay ? ":replay" : ""));
        co_return;
    }
    Task<void> markChatRead(QString chatId) override
    {
        calls.push_back("read:" + chatId.toStdString());
        co_return;
    }
    Task<void> applyRemoteRead(QString chatId, int64_t ms) override
    {
        calls.push_back("remoteRead:" + chatId.toStdString() + ":" + std::to_string(ms));
        co_return;
    }
    void markChatDeleted(const QString& chatId) override { calls.push_back("deleted:" + chatId.toStdString()); }
    Task<void> refreshChatMetadata(QString chatId) override
    {
        calls.push_back("metadata:" + chatId.toStdString());
        co_return;
    }
    Task<void> reconcileGroupMembership(QString chatId) override
    {
        calls.push_back("reconcile:" + chatId.toStdString());
        co_return;
    }
};

// How the persistence port is bound: not at all, to a store that fails, or to the repository.
enum class Persistence { none, failing, repository };

class HubFixture : public ::testing::Test {
protected:
    static inline const QString kUser = QStringLiteral("u1");
    static inline const QString kDevice = QStringLiteral("dev-1");

    HubFixture();
    ~HubFixture() override;

    void SetUp() override;
    void TearDown() override;

    // Builds the scope (with extra overrides) and the hub; waits for the database.
    void start(std::vector<ProviderOverride> extra = {});
    // Connects and waits for connected; the fake's handshake decides the scheme.
    testsupport::FakeWsConnection* connectHub();
    void useDseq(const std::string& epoch = "e1");
    void setPersistence(Persistence p);

    // A "message.send" from a peer; seq or dseq numbered by the caller.
    static Json messageFrame(const std::string& id, const Json& numbering, const std::string& sender = "peer",
                             const std::string& chat = "c1", const std::string& chatType = "direct");
    // The client frames of one event, in order.
    std::vector<Json> sent(const std::string& event) const;
    // The numbers of the acknowledgements sent so far ("seq" or "dseq").
    std::vector<int64_t> acks() const;
    bool stored(const QString& messageId);
    int64_t quarantinedRows();
    bool logged(const std::string& part) const;

    std::shared_ptr<AppDatabase> database();

    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::TempDir home;
    QByteArray previousDataHome;
    testsupport::FakeChatService fake;
    std::shared_ptr<FakeSwitch> encryption = std::make_shared<FakeSwitch>();
    std::shared_ptr<PreferenceStore> prefs;
    std::vector<std::string> lines;
    PrintHook previousHook;

    std::vector<std::string> sinkCalls;
    std::map<QString, Completer<void>> holds;
    std::shared_ptr<RecordingChatList> chatList = std::make_shared<RecordingChatList>();
    int friendRequestReloads = 0;
    int signOuts = 0;
    int refreshes = 0;
    bool refreshAnswer = true;

    StateProvider<int> persistenceMode{"persistenceMode", int(Persistence::repository)};
    NotifierProvider<WsNotifier> hubProvider;
    std::unique_ptr<ProviderContainer> scope;
    std::shared_ptr<WsNotifier> hub;
    testsupport::FakeWsConnection* conn = nullptr;
    std::vector<ProviderSubscription> keep;
};

} // namespace hubtest
