#pragma once
// A hub against the fake service's "/ws" on loopback, with a real database file, virtual time,
// the log captured, and recording stand-ins bound to its ports through the scope's overrides.

#include "app/core/db/app_database_provider.h"
#include "app/core/network/hub/chat_list_port.h"
#include "app/core/network/hub/chat_message_event_sink.h"
#include "app/core/network/hub/neighbour_ports.h"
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
#include <set>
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

// What the conversations' sinks were told, and what they answer.
struct SinkScript {
    // "receive:m1", in call order over every conversation.
    std::vector<std::string> calls;
    // "c1 receive:m1": the same calls with the conversation they reached.
    std::vector<std::string> routed;
    // onReceive of a message id is held open until its completer completes.
    std::map<QString, Completer<void>> holds;
    // trace id -> client message id of the optimistic message; forgotten at onAck.
    std::map<QString, QString> clientIdsByTrace;
    // message id -> the merged message a conversation holds.
    std::map<QString, Message> sealed;
    // client message id -> the optimistic message a conversation shows; at onAck it is listed
    // under the acknowledged id, sent.
    std::map<QString, Message> shown;
};

class RecordingSink : public ChatMessageEventSink {
public:
    RecordingSink(QString chat, SinkScript* s) : chatId(std::move(chat)), script(s) {}

    Task<void> note(const char* what, const Envelope& e)
    {
        const std::string call =
            std::string(what) + ":" + json::readOpt<QString>(e.payload, "message_id").value_or("").toStdString();
        script->calls.push_back(call);
        script->routed.push_back(chatId.toStdString() + " " + call);
        co_return;
    }
    Task<void> onReceive(const Envelope& e) override
    {
        co_await note("receive", e);
        const QString id = json::readOpt<QString>(e.payload, "message_id").value_or(QString());
        if (auto it = script->holds.find(id); it != script->holds.end()) {
            const Completer<void> hold = it->second;
            co_await hold.future();
        }
    }
    Task<void> onAck(Envelope e) override
    {
        if (e.traceId) {
            const auto client = script->clientIdsByTrace.find(*e.traceId);
            const auto bubble = client == script->clientIdsByTrace.end() ? script->shown.end()
                                                                         : script->shown.find(client->second);
            const QString id = json::readOpt<QString>(e.payload, "message_id").value_or(QString());
            if (bubble != script->shown.end() && !id.isEmpty()) {
                script->sealed[id] = bubble->second.copyWith({.id = id, .localStatus = LocalStatus::sent});
                script->shown.erase(bubble);
            }
            if (client != script->clientIdsByTrace.end()) script->clientIdsByTrace.erase(client);
        }
        return note("ack", e);
    }
    Task<void> onMessageError(Envelope e) override { return note("error", e); }
    Task<void> onDelivered(Envelope e) override { return note("delivered", e); }
    Task<void> onReply(Envelope e) override { return note("reply", e); }
    Task<void> onStreamStart(Envelope e) override { return note("streamStart", e); }
    Task<void> onStreamDelta(Envelope e) override { return note("streamDelta", e); }
    Task<void> onStreamDone(Envelope e) override { return note("streamDone", e); }
    Task<void> onStreamFailed(Envelope e) override { return note("streamFailed", e); }
    Task<void> onReaction(Envelope e) override { return note("reaction", e); }
    std::optional<QString> pendingClientIdForTrace(const QString& traceId) const override
    {
        const auto it = script->clientIdsByTrace.find(traceId);
        return it == script->clientIdsByTrace.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    std::optional<Message> sealedMessageById(const QString& messageId) const override
    {
        const auto it = script->sealed.find(messageId);
        return it == script->sealed.end() ? std::nullopt : std::optional<Message>(it->second);
    }
    Task<void> refreshFromDb() override
    {
        script->calls.push_back("refresh");
        script->routed.push_back(chatId.toStdString() + " refresh");
        co_return;
    }

    QString chatId;
    SinkScript* script;
};

class RecordingAlerts : public IncomingAlerts {
public:
    std::vector<std::string> calls;
    void playIncomingMessageSound() override { calls.push_back("sound"); }
    void showIncoming(const QString& preview, const QString& chatId, const QString&) override
    {
        calls.push_back("notify:" + chatId.toStdString() + ":" + preview.toStdString());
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
    // Aborts the link and moves virtual time until the client dials again; then waits for
    // connected unless the handshake is meant to fail.
    void dropAndReconnect(bool waitForConnected = true);
    // The hub dropped its link itself: moves time through the backoff until it is connected again.
    void awaitReconnect(bool waitForConnected = true);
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

    SinkScript sinks;
    std::vector<std::string>& sinkCalls = sinks.calls;
    std::map<QString, Completer<void>>& holds = sinks.holds;
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    // Set before start(): the client's decrypt stage and the session manager it is given.
    WsV2Client::DecryptStage decryptStage;
    WsV2Client::SessionManagerGetter sessionManager;
    // Set with a stage that leaves ratchet steps to be saved with their messages.
    RatchetStepSaver saveRatchetSteps;
    // The signed-in user as the hub reads it.
    QString userId = kUser;
    // The token its connection presents.
    QString accessToken = QStringLiteral("tok");
    // > 0: the next connection hands that many frames after its challenge to the client at once.
    int readTogether = 0;
    std::shared_ptr<RecordingChatList> chatList = std::make_shared<RecordingChatList>();
    int friendRequestReloads = 0;
    int signOuts = 0;
    int refreshes = 0;
    bool refreshAnswer = true;
    // When set, the forced refresh waits for it (and answers with its value).
    std::optional<Completer<bool>> refreshHold;

    // With the repository bound: the first write of each of these message ids fails.
    std::set<QString> failFirstWrite;
    // With the repository bound: the message ids of each group stored in one go, in order.
    std::vector<std::vector<std::string>> storeGroups;
    // While set, the answers of batch lookups wait for it (their statements still run at once).
    std::optional<Completer<void>> heldLookups;
    // While set, the outcome of a group stored in one go waits for it (its rows are in already).
    std::optional<Completer<void>> heldStores;
    int storesHeld = 0; // waiting for it
    StateProvider<int> persistenceMode{"persistenceMode", int(Persistence::repository)};
    StateProvider<std::optional<QString>> activeChat{"activeChat", std::nullopt};
    NotifierProvider<WsNotifier> hubProvider;
    std::unique_ptr<ProviderContainer> scope;
    std::shared_ptr<WsNotifier> hub;
    testsupport::FakeWsConnection* conn = nullptr;
    std::vector<ProviderSubscription> keep;
};

} // namespace hubtest
