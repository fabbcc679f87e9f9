#pragma once
// The application's realtime hub: owns the signed-in user's realtime connection, routes every
// incoming frame to its handler, stores incoming messages before acknowledging them, and
// acknowledges only what is durable. It reaches the rest of the application through its ports
// and what the environment gives it; features send through it as WsSendApi.
//
//   WsNotifier hub(ref, environment);
//   co_await hub.connect();          // once signed in
//   hub.sendUplink(frame);
//   hub.disconnect();                // flushes the pending acknowledgement first

#include "app/core/models/envelope.h"
#include "app/core/models/message.h"
#include "app/core/network/hub/cursor_ack_tracker.h"
#include "app/core/network/hub/dseq_ack_tracker.h"
#include "app/core/network/hub/handler_registry.h"
#include "app/core/network/hub/history_sync_ports.h"
#include "app/core/network/hub/inflight_sends.h"
#include "app/core/network/hub/message_store_queue.h"
#include "app/core/network/hub/offline_sync_notifier.h"
#include "app/core/network/hub/v1_ack_high_water_store.h"
#include "app/core/network/hub/ws_conn_state.h"
#include "app/core/network/hub/ws_send_api.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "platform/async/completer.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class PreferenceStore;
class ChatMessageEventSink;

// The values of a chat event the hub routes, in their wire order.
enum class ChatWireEvent {
    send, ack, error, delivered, reply, streamStart, streamDelta, streamDone, streamFailed, typingUpdate, reaction,
    historyTruncated, read
};
QString wireEventName(ChatWireEvent event);

// What the hub takes from the session, the stores and the encryption switch.
struct WsHubEnvironment {
    // The signed-in user's id; empty while signed out.
    std::function<QString()> currentUserId;
    // Signs the user out (the session's logout with its defaults).
    std::function<Task<void>()> signOut;
    // Refreshes the sign-in when the access token is near expiry; may fail.
    std::function<Task<bool>()> ensureValidAccessToken;
    // The single-flight forced refresh; true when a new token was obtained.
    std::function<Task<bool>()> forceTokenRefresh;
    // The stored access token, or none.
    std::function<Task<std::optional<QString>>()> readAccessToken;
    std::function<QString()> deviceId;
    // Throws when the preference store cannot be obtained.
    std::function<std::shared_ptr<PreferenceStore>()> preferences;
    // The account's encryption switch as the handshake reads it; never null.
    std::shared_ptr<const EncryptionSwitch> encryption;
    // Reconciles the switch with the service and loads it; never fails.
    std::function<Task<void>()> prepareEncryption;
    std::function<Task<bool>()> encryptionEnabled;
    // Opens a channel to the realtime endpoint; returns at once.
    std::function<std::shared_ptr<WsChannelAdapter>()> openChannel;
    WsV2Client::SessionManagerGetter sessionManager;
    WsV2Client::DecryptStage decryptStage;
    // Saves the ratchet steps the decrypt stage left unsaved, with the messages they opened;
    // unbound when the stage saves each step itself.
    RatchetStepSaver saveRatchetSteps;
    std::function<double()> random;
};

class WsNotifier : public StateNotifier<WsConnState>, public WsSendApi {
public:
    static constexpr int64_t replayWindowMs = 5'000;
    static constexpr int64_t v1ResendIntervalMs = 30'000;
    // A seq position whose write failed is tried again after this, doubling up to the resend interval.
    static constexpr int64_t v1HwRetryFirstMs = 1'000;
    static constexpr size_t trackedOutboundCap = 256;
    // Replays of one unanswered send after reconnects; the next reconnect gives it up. Only a
    // replay whose connection lasted replayAnswerWindowMs counts: one cut sooner could not be answered.
    static constexpr int maxInflightReplays = 3;
    static constexpr int64_t replayAnswerWindowMs = 10'000;
    // Message frames held while nothing can store them; beyond this they wait for redelivery.
    static constexpr size_t heldFramesCap = 2000;
    static constexpr int64_t quarantineRetryFirstMs = 1'000;
    static constexpr int64_t diskProbeIntervalMs = 1'000;
    static constexpr int64_t quarantineRetryMaxMs = 60'000;
    // Receipts parked for a batch's lookup sent per turn once it answers (about half a millisecond).
    static constexpr size_t receiptsPerTurn = 200;

    WsNotifier(Ref& ref, WsHubEnvironment environment);
    ~WsNotifier() override;

    // Safe to call again at any time; registers the event table once.
    Task<void> connect();
    // Flushes the pending acknowledgement and closes for good (no reconnect).
    void disconnect();
    // Flushes the pending acknowledgement when connected.
    void flushAcksOnResume();
    void updateHistorySync(std::shared_ptr<HistorySyncController> controller, std::shared_ptr<HistorySyncPusher> pusher,
                           std::shared_ptr<HistorySyncReceiver> receiver);

    void sendUplink(const Envelope& envelope) override;
    void sendUplinkText(const std::string& text, const QString& event) override;
    void trackOutbound(const Message& message) override;
    bool isConnected() const override;
    void dropInflight(const QString& traceId) override;
    bool answerMayStillCome(const QString& traceId) const override;

    bool handlersRegistered() const { return handlersRegistered_; }
    HandlerRegistry& registry() { return registry_; }
    bool inReplayWindow() const { return inReplayWindow_; }
    bool offlineBatchActive() const { return offlineBatchActive_; }
    // Unanswered "message.send" envelopes kept for replay after a reconnect.
    const InflightSends& inflight() const { return inflight_; }
    bool tracksOutbound(const QString& clientMsgId) const { return trackedOutbound_.count(clientMsgId) > 0; }
    // Handlers of incoming frames still running.
    int handlersRunning() const { return handlersRunning_; }
    // Frames the realtime client holds until their ratchet steps are on disk.
    size_t heldSends() const { return client_ ? client_->heldSends() : 0; }
    // The connection runs the dseq scheme.
    bool dseqScheme() const { return dseqTracker_ != nullptr; }

    // Records one handled frame for acknowledgement.
    void recordDelivered(const Envelope& envelope);
    // messageId: the payload's "message_id", already read (empty when none).
    void recordDelivered(const Envelope& envelope, const QString& messageId);
    void flushAck();

    // Stores, then records; a frame that cannot be stored is quarantined (dseq scheme) or
    // stays unacknowledged (seq scheme, or quarantine failed), and then the client connects
    // again after its backoff to have it delivered again, unless a batch item of the same
    // message takes it up. Stores arriving together share one transaction; an offline batch item's store waits for the rest of its batch and settles after this returns.
    // messageId: the frame's payload "message_id" (empty when none).
    Task<void> persistFinalizedThenRecord(Message message, Envelope envelope, QString messageId);
    // Records a frame handled without storing a message, once the ratchet step that opened it
    // is saved (a batch item with the rest of its batch).
    Task<void> recordAfterItsStep(Envelope envelope);
    // The frame's ratchet step that must be on disk before it is acknowledged, if any.
    std::optional<RatchetStepRef> stepToSave(const Envelope& envelope) const;
    Task<void> recordAfterStep(Envelope envelope, RatchetStepRef step, QString messageId);
    Task<bool> persistFinalized(Message message);
    // itemKey: the batch item the frame is, when it is no longer the one being handled.
    Task<bool> quarantineFrame(Envelope envelope, std::optional<OfflineSyncNotifier::ItemKey> itemKey = std::nullopt);
    // Offers every quarantined frame to persistence again and removes those stored or dropped
    // by rule; yields how many were stored. Runs by itself whenever the persistence port becomes
    // available, with backoff after a failed store, and after the next successful store.
    Task<int> retryQuarantinedFrames();
    // Message frames that arrived before anything could store them, in arrival order.
    size_t heldFrames() const { return heldFrames_.size(); }
    // A copy sealed for this device that could not be opened here, of a message already stored
    // (delivered again after its first copy was opened and stored: its key is used up).
    Task<bool> unopenedCopyOfStored(const Envelope& envelope, QString messageId);
    // Whether the payload bears the mark that only the decrypt stage sets, on what it opened; a
    // plain payload could claim it itself, so it counts only on a frame that carried ciphertext.
    static bool hasDecryptedMark(const Envelope& envelope);
    Task<bool> messageAlreadyStored(QString messageId);
    // The envelope must outlive the call (callers await it at once).
    Task<bool> dropIfTombstoned(const Envelope& envelope, std::optional<QString> chatId);
    Task<bool> isTombstoned(const Envelope& envelope);
    // isTombstoned's answer when it needs no wait, else none.
    // messageId: the payload's "message_id", read once by the caller (empty when none).
    std::optional<bool> tombstonedNow(const QString& messageId);
    bool isDeletedChat(const std::optional<QString>& chatId) const;
    Task<void> emitDeliveryReceipt(Envelope envelope);
    // The receipt now when nothing needs asking, else started in the background.
    void startDeliveryReceipt(const Envelope& envelope, const QString& messageId);

protected:
    void dispose() override;

private:
    Task<std::optional<QString>> readToken();
    std::shared_ptr<WsChannelAdapter> openChannel();
    void onStatus(WsConnStatus status);
    Task<void> handleAuthFailed();
    void onIncoming(Envelope envelope);
    // Frames that store messages wait until persistence is bound: handled without it they
    // could be neither stored nor quarantined.
    bool holdUntilStorable(const Envelope& envelope);
    void releaseHeldFrames();
    void observeSeq(const Envelope& envelope);
    // By reference: handed on before the first wait, so the task keeps no copy of the frame.
    Task<void> runHandler(Envelope&& envelope);
    Task<void> recordWhenStored(Completer<bool> stored, Envelope envelope,
                                std::optional<OfflineSyncNotifier::ItemKey> itemKey);
    // A batch item's outcome; its batch counts it once `settled` completes.
    void onBatchItemStored(bool durable, Envelope& envelope, const QString& messageId, OfflineSyncNotifier::ItemKey key,
                           Completer<void>& settled);
    void recordDurable(const Envelope& envelope);
    void recordDurable(const Envelope& envelope, const QString& messageId);
    // Dseq scheme: a frame that could not be stored is kept raw, then acknowledged.
    Task<void> quarantineThenRecord(Envelope envelope, std::optional<OfflineSyncNotifier::ItemKey> itemKey);
    void scheduleQuarantineRetry();
    void onQuarantineRetried(int remaining);
    // Replaces the seq tracker and stops its resend timer.
    void resetV1Ack();
    void openReplayWindow();
    void armReplayWindow(int64_t ms);
    void closeReplayWindow();
    void replayInflightSends();
    // The send went out now on a connected channel, or not (no channel).
    void noteHanded(const QString& traceId);
    // Names the trace of the message tracked just before this send.
    void pairTrackedWithSend(const Envelope& envelope);
    void untrackInflightByErrorIdentity(const Envelope& envelope);
    // Forgets the in-flight, tracked and seen tables when another account is signed in.
    void followSignedInUser();

    void registerGlobalHandlers();
    Task<void> onHistoryTransit(Envelope envelope);
    bool acceptHistoryTransit(const Envelope& envelope) const;
    Task<void> onNotifySignal(Envelope envelope);
    Task<void> onMessageRecall(Envelope envelope);

    Task<void> dispatchChatEvent(ChatWireEvent event, Envelope envelope);
    Task<void> onChatSend(Envelope envelope, QString chatId);
    Task<void> onChatReply(Envelope envelope, QString chatId);
    Task<void> onChatAck(Envelope envelope);
    // Stores an acknowledged own send, trying again with backoff until it is stored; false
    // only when the hub went away first.
    Task<bool> storeAcknowledgedSend(Message message);
    // A store succeeded: what waits for the disk (acknowledged sends to store, the seq position
    // to write) goes on at once.
    void diskTakesWrites();
    // A frame could not be stored: its message is tried again every diskProbeIntervalMs until
    // the disk takes it; then a redelivery waiting for the reconnect's backoff connects at once.
    void probeDiskWith(const Envelope& frame);
    Task<void> runDiskProbe();
    // While an acknowledgement of a message id is being handled, this device's echo of it
    // waits for that handler's store before it is recorded.
    class AckInHand {
    public:
        AckInHand(WsNotifier& hub, QString messageId);
        ~AckInHand();
        AckInHand(const AckInHand&) = delete;
        AckInHand& operator=(const AckInHand&) = delete;

    private:
        WsNotifier& hub_;
        std::weak_ptr<bool> alive_;
        QString messageId_;
    };
    bool parkOwnEcho(const Envelope& echo, const QString& messageId);
    void releaseParkedEcho(const QString& messageId);
    Task<void> onChatError(Envelope envelope);
    Task<void> onChatStreamDone(Envelope envelope, QString chatId);
    // The conversation of a trace: a pending recall's, else the pending-send journal's.
    Task<std::optional<QString>> chatForTrace(QString traceId);
    std::shared_ptr<ChatMessageEventSink> sinkFor(const QString& chatId) const;
    // The frame's message, stamped at once when the frame decides its encryption stamp alone;
    // `stamped` false: stampAfterSwitch finishes it.
    Message messageFromFrame(const Envelope& envelope, bool& stamped) const;
    Task<Message> stampAfterSwitch(const Envelope& envelope, Message message);
    Task<void> updateChatListFor(QString chatId, std::optional<QString> chatType, int64_t emittedAt, QString preview,
                                 std::vector<MentionFragment> mentions, QString senderId);
    Task<void> refreshSyncedChats();
    void noteAgentAskMarkers(const QString& chatId, int64_t emittedAt, const std::vector<Fragment>& fragments,
                             bool fromSignedInUser, bool fromAgent);
    bool replaying() const { return offlineBatchActive_ || inReplayWindow_; }
    // What a delivery receipt names of the frame it answers.
    struct Receipt {
        QString messageId;
        QString senderId;
        std::optional<QString> traceId;
        std::optional<QString> chatId;
        QString toType;
    };
    static Receipt receiptFor(const Envelope& envelope, const QString& messageId);
    // Whether each item of a batch was stored before the batch, asked in one go inside the
    // replay window (where a stored message gets no receipt) instead of once per receipt.
    struct StoredBefore {
        QSet<QString> asked;
        QSet<QString> stored;
        bool answered = false;
        bool failed = false;
        bool batchDone = false;
        // The answer is in and its parked receipts are going out, a slice per turn.
        bool releasePending = false;
        size_t released = 0; // of waiting
        std::vector<Receipt> waiting; // receipts of items handled before the answer came
    };
    // Queues the lookup of a batch's items (none outside the replay window) without waiting for it.
    std::shared_ptr<StoredBefore> startBatchLookup(const Envelope& batch);
    Task<void> answerBatchLookup(std::shared_ptr<StoredBefore> lookups, Task<QSet<QString>> stored);
    // Sends (or asks the store about) up to `most` more of the receipts parked for the answer;
    // once none is left, the batch's receipts are decided at once.
    void releaseParkedReceipts(const std::shared_ptr<StoredBefore>& lookups, size_t most = SIZE_MAX);
    void releaseParkedReceiptsLater(std::shared_ptr<StoredBefore> lookups);
    // Every answer whose parked receipts are still to go: before a batch's "offline.ack".
    void releasePendingReceipts();
    // parked: waits for its batch's answer.
    enum class ReceiptNeed { none, send, askStore, parked };
    // askStore: inside the replay window with no answer of a batch; the store decides.
    ReceiptNeed receiptNeed(const Envelope& envelope, const QString& messageId);
    Task<void> receiptUnlessStored(Receipt receipt);
    void sendDeliveryReceipt(const Receipt& receipt);
    // The batch's answer for this id, used once: a later frame of the id asks the store itself.
    ReceiptNeed takeStoredBefore(const Envelope& envelope, const QString& messageId);

    void onAckTrackerLifecycle(const std::optional<QString>& epoch, const std::optional<QString>& mode);
    // The trackers of the client's current connection, rebuilt at its first frame or status,
    // whichever comes first: its frames may arrive ahead of its status.
    void followConnectionForAcks();
    void maybeEmitCursorAck();
    // Sent only once the position is stored; a failed write holds it and is tried again.
    void sendCursorAck(int64_t seq);
    // False only when the write failed.
    bool persistV1HighWater(int64_t seq);
    void scheduleV1HighWaterRetry();
    void retryV1HighWater();
    Task<void> seedV1Tracker(std::shared_ptr<CursorAckTracker> tracker);
    void resendV1Ack();
    void emitSyncAck(int64_t dseq, const QString& epoch);
    QString ensureMyDeviceId() const;
    std::shared_ptr<V1AckHighWaterStore> ensureV1HwStore();

    ProviderContainer* scope_;
    WsHubEnvironment env_;
    HandlerRegistry registry_;
    std::unique_ptr<OfflineSyncNotifier> offlineSync_;
    std::unique_ptr<WsV2Client> client_;
    Broadcast<WsConnStatus>::Subscription statusSub_;
    Broadcast<Envelope>::Subscription incomingSub_;
    ProviderSubscription persistenceSub_;
    bool handlersRegistered_ = false;
    std::shared_ptr<HistorySyncPusher> historyPusher_;
    std::shared_ptr<HistorySyncReceiver> historyReceiver_;
    std::shared_ptr<HistorySyncController> historyController_;
    bool offlineBatchActive_ = false;
    bool inReplayWindow_ = false;
    TimerHandle replayWindowTimer_;
    int64_t replayWindowLastAt_ = 0; // the latest frame's time while the window is open
    bool droppedSinceConnect_ = false;
    bool authRefreshTried_ = false;
    // The account the tables below belong to.
    std::optional<QString> tablesUserId_;
    mutable std::optional<QString> myDeviceId_;
    InflightSends inflight_;
    // An outgoing message with the trace of the send that carries it (empty until that send).
    struct TrackedSend {
        Message message;
        QString traceId;
    };
    // Beyond the cap only messages whose send is no longer in flight leave: an acknowledgement
    // of a send that can still be replayed always finds its message to store. One that comes
    // later still takes the message its conversation shows.
    std::map<QString, TrackedSend> trackedOutbound_;
    std::vector<QString> trackedOrder_;
    // The message tracked last, until the send that follows it names its trace.
    std::optional<QString> trackedAwaitingSend_;
    std::shared_ptr<CursorAckTracker> v1Tracker_ = std::make_shared<CursorAckTracker>();
    uint64_t ackTrackersOf_ = 0; // the connection whose frames the trackers count
    TimerHandle v1ResendTimer_;
    TimerHandle v1HwRetryTimer_;
    int64_t v1HwRetryDelayMs_ = v1HwRetryFirstMs;
    std::shared_ptr<V1AckHighWaterStore> v1HwStore_;
    std::unique_ptr<DseqAckTracker> dseqTracker_;
    bool quarantineRetryRunning_ = false;
    // Rows are waiting in quarantine; the next successful store tries them again.
    bool quarantineWaiting_ = false;
    int64_t quarantineRetryDelayMs_ = quarantineRetryFirstMs;
    TimerHandle quarantineRetryTimer_;
    // Each with the number of the connection it came on: only that connection's frames are
    // handled once the store is there; an earlier one's come again, unacknowledged.
    struct HeldFrame {
        uint64_t connection = 0;
        Envelope frame;
    };
    std::vector<HeldFrame> heldFrames_;
    // Acknowledgements being handled, by message id, and the own echoes waiting for them.
    std::map<QString, int> acksInHand_;
    std::map<QString, std::vector<HeldFrame>> parkedEchoes_;
    std::vector<Completer<void>> storeWaiters_;
    std::optional<Envelope> diskProbe_;
    TimerHandle diskProbeTimer_;
    bool diskProbeRunning_ = false;
    // The connection that lost frames past the cap (0: none): it is asked to deliver again.
    uint64_t heldOverflowOn_ = 0;
    // One per batch being handled inside the replay window.
    std::vector<std::shared_ptr<StoredBefore>> storedBefore_;
    MessageStoreQueue storeQueue_;
    int handlersRunning_ = 0;
    bool disposedHub_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
