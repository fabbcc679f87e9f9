#pragma once
// One authenticated realtime connection to the chat service: opens the channel, runs the
// handshake, keeps it alive with the heartbeat, decodes frames into envelopes, answers pings,
// checks the per-device delivery sequence, passes encrypted message frames and offline batches
// through the decrypt stage in strict arrival order, and reconnects with jittered backoff that honours the
// service's close codes. It knows no events beyond ping, pong and the handshake's.
//
//   WsV2Client client(readDeviceId, [url] { return openChannelTask(url); }, policy, readToken);
//   auto sub = client.envelopes().listen([](const Envelope& e) { hub.handle(e); });
//   co_await client.connect();
//   client.send(frame);
//   client.close();

#include "app/core/models/envelope.h"
#include "app/core/network/ws/broadcast.h"
#include "app/core/network/ws/encryption_switch.h"
#include "app/core/network/ws/send_fence.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/network/ws/ws_conn_status.h"
#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/time/clock.h"

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

class Handshake;
class Heartbeat;
class SessionManager;
struct HandshakeResult;

class WsV2Client {
public:
    static constexpr int64_t kInitialBackoffMs = 1'000;
    static constexpr int64_t kMaxBackoffMs = 30'000;
    static constexpr int64_t kStableAfterMs = 30'000;
    static constexpr int64_t kReplacedFloorMs = 5'000;
    static constexpr int64_t kDefaultRefusalMs = 60'000;
    static constexpr int64_t kMaxRefusalMs = 300'000;
    static constexpr int kCloseSessionReplaced = 4001;
    static constexpr int kCloseDuplicateRefused = 4002;

    using DeviceIdReader = std::function<Task<QString>()>;
    // Returns the adapter at once, without waiting for the socket to open.
    using ChannelOpener = std::function<Task<std::shared_ptr<WsChannelAdapter>>()>;
    using TokenReader = std::function<Task<std::optional<QString>>()>;
    using SessionManagerGetter = std::function<SessionManager*()>;
    // The stage of the ordered receive chain that encrypted message frames and "offline.batch"
    // frames (whose message items it transforms in list order) go through; the session manager
    // is the one current when the frame arrived (none while encryption is not ready).
    using DecryptStage = std::function<Task<Envelope>(Envelope frame, SessionManager* sessions)>;

    struct Options {
        std::optional<Json> handshakeCapabilities; // replaces the default capability set
        SessionManagerGetter sessionManagerGetter;
        DecryptStage decryptStage;                 // none: encrypted frames pass unchanged
        std::function<double()> random;            // uniform in [0, 1); none: a seeded generator
    };

    WsV2Client(DeviceIdReader deviceId, ChannelOpener openChannel, const EncryptionSwitch& policy,
               TokenReader token, Options options = {});
    ~WsV2Client();
    WsV2Client(const WsV2Client&) = delete;
    WsV2Client& operator=(const WsV2Client&) = delete;

    // Completes once the attempt reached its outcome: no token, open failure, or the handshake result handled.
    Task<void> connect();
    // Tears everything down; nothing reconnects until connect() is called again.
    void close();
    // Drops the frame with a warning when there is no channel. An encrypted message frame is
    // held until the steps of the session managers' encrypts so far are on disk, and every frame
    // after it waits behind it; a tear-down drops what is held.
    void send(const Envelope& envelope);
    // A frame already written as text that carries no ciphertext (it waits only behind what is
    // held); event and traceId name it in the warnings.
    void sendText(const std::string& text, const QString& event, const QString& traceId);
    size_t heldSends() const { return sends_.held(); }

    WsConnStatus status() const { return status_; }
    // Which connection the frames handed out now come on: one more at each handshake that
    // succeeded. Statuses reach listeners on a later turn, so a frame can arrive before them.
    uint64_t connectionNumber() const { return connections_; }
    // Drops a connected link and connects again after the backoff, so that the service
    // delivers again what it was never told was handled; nothing while not connected.
    void reconnectForRedelivery(const QString& why);
    // Waiting for the backoff of a reconnect: connects at once instead (what the backoff gave
    // time to recover has recovered). Nothing otherwise.
    void reconnectNowIfWaiting(const QString& why);
    std::optional<QString> ackMode() const { return ackMode_; }
    std::optional<QString> ackEpoch() const { return ackEpoch_; }

    // Every status assignment, also an unchanged one.
    Broadcast<WsConnStatus>& statusChanges() { return statusChanges_; }
    // Every frame that survives the receive loop, in arrival order.
    Broadcast<Envelope>& envelopes() { return envelopes_; }

    // The refusal delay of a 4002 close reason: its "retry_after_ms", else 60 s; at most 300 s.
    static int64_t parseRefusalRetryAfter(const std::optional<QString>& reason);

private:
    struct IncomingStep {
        Envelope frame;
        bool decrypt = false;
        SessionManager* sessions = nullptr;
    };
    // What the channel reported, handled in its turn.
    struct Arrival {
        enum class Kind { message, error, end };
        Kind kind = Kind::message;
        WsChannelAdapter::Message message;
        QString error;
    };

    bool attemptCurrent(uint64_t attempt) const { return attempt == attempt_; }
    // Warns and says so when there is no channel to send on.
    bool dropsWithoutChannel(const QString& event, const QString& traceId) const;
    // Sends the text now, or holds it behind its fences and what is held already.
    void queueText(const std::string& text, std::vector<Completer<void>> fences, const QString& event,
                   const QString& traceId);
    void setStatus(WsConnStatus status);
    void listenTo(const std::shared_ptr<WsChannelAdapter>& channel);
    void onHandshakeResult(const HandshakeResult& result);
    // Whether a message is read as it comes instead of in its turn (a large one, nothing ahead).
    bool readsAtOnce(const WsChannelAdapter::Message& message) const;
    void readNow(WsChannelAdapter::Message&& message);
    void handleArrival(Arrival&& arrival);
    void onStreamError(const QString& error);
    void onStreamEnd();
    // Takes the message: its text is let go as soon as it is read.
    void onRaw(WsChannelAdapter::Message&& message);
    void handleFrame(Envelope&& frame);
    void enqueueIncoming(IncomingStep&& step);
    Task<void> drainIncoming();
    void dropAndReconnect();
    void onHeartbeatDead();
    void closeChannel();
    void scheduleReconnect();
    int64_t withJitter(int64_t delayMs);
    QString lifetimeTag() const;
    QString closeTag() const;

    DeviceIdReader deviceId_;
    ChannelOpener openChannel_;
    const EncryptionSwitch& policy_;
    TokenReader token_;
    Options options_;                           // its decrypt stage moved into stage_
    std::shared_ptr<const DecryptStage> stage_; // none: frames pass without a stage
    std::mt19937_64 rng_;

    WsConnStatus status_ = WsConnStatus::disconnected;
    std::shared_ptr<WsChannelAdapter> channel_;
    bool subscribed_ = false;
    std::shared_ptr<Handshake> handshake_;
    std::shared_ptr<Heartbeat> heartbeat_;
    std::optional<QString> ackMode_;
    std::optional<QString> ackEpoch_;
    int64_t lastDseq_ = 0;
    int64_t backoffMs_ = kInitialBackoffMs;
    bool closeRequested_ = false;
    bool replacedFloorPending_ = false;
    std::optional<int64_t> refusalFloorMs_;
    std::optional<int64_t> connectedAt_;
    std::optional<int64_t> lastPongAt_;
    TimerHandle stabilityTimer_;
    TimerHandle reconnectTimer_;
    // Bumped by every connect and tear-down: a step of an older attempt that resumes stops there.
    uint64_t attempt_ = 0;
    uint64_t connections_ = 0;

    std::deque<IncomingStep> incoming_;
    bool draining_ = false;

    // The channel's messages, its error and its end, each decoded and handled in its turn among
    // the values the client publishes: a frame is read, checked and handed to the listeners in
    // one go, so a burst's frames are built and freed one at a time (building them all first and
    // freeing them together cost more than reading them). Cleared with the channel.
    TurnQueue<Arrival> arrivals_{[this](Arrival&& arrival) { handleArrival(std::move(arrival)); }};
    bool streamEnded_ = false;  // only the first of the stream's error and end is acted on
    uint64_t turnsTaken_ = 0;
    uint64_t inTurn_ = 0;       // the number of the arrival being handled, 0 outside one

    HeldSends sends_{[this](const QString& text) {
        if (channel_) channel_->send(text);
    }};

    Broadcast<WsConnStatus> statusChanges_;
    Broadcast<Envelope> envelopes_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
