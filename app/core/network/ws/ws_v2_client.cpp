#include "app/core/network/ws/ws_v2_client.h"

#include "app/core/models/frame_json.h"
#include "app/core/network/ws/handshake.h"
#include "app/core/network/ws/heartbeat.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

constexpr Logger clientLog{"ws.client"};

// Frees an object on a later turn of the event loop: tear-down often runs inside a callback of
// the very object it drops (a socket's signal, a handshake completing, a heartbeat's timer).
template <typename T> void releaseLater(std::shared_ptr<T> object)
{
    if (!object) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [object]() mutable { object.reset(); }, Qt::QueuedConnection);
}

QString traceText(const Envelope& e)
{
    return e.traceId.value_or(QStringLiteral("null"));
}

bool isEncryptedMessageEvent(const QString& event)
{
    return event == QLatin1String("message.send") || event == QLatin1String("message.reply") ||
           event == QLatin1String("history.transit");
}

// The envelope of a socket message's text: most frames are read straight from it, the rest
// take the general reader. Throws as the reader does.
std::optional<Envelope> readText(const QString& text)
{
    std::optional<Envelope> frame = framejson::readFrame(text); // built where the caller keeps it
    if (!frame) {
        const QByteArray utf8 = text.toUtf8();
        frame.emplace(Envelope::fromText(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size()))));
    }
    return frame;
}

std::optional<Envelope> readBytes(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)utf8.decode(bytes);
    if (utf8.hasError()) throw FrameDecodeError("binary frame is not valid UTF-8");
    return Envelope::fromText(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

// The message's envelope, or none (logged) when it cannot be read.
std::optional<Envelope> readMessage(const WsChannelAdapter::Message& message)
{
    try {
        if (const auto* bytes = std::get_if<QByteArray>(&message)) return readBytes(*bytes);
        return readText(std::get<QString>(message));
    } catch (const std::exception& e) {
        clientLog.e("decode error", e);
        return std::nullopt;
    }
}

// A batch carries message frames of the same sessions: its items are decrypted in the same
// chain, in their place among the live frames, so every ratchet advances in arrival order.
bool passesDecryptStage(const QString& event)
{
    return isEncryptedMessageEvent(event) || event == QLatin1String("offline.batch");
}

} // namespace

WsV2Client::WsV2Client(DeviceIdReader deviceId, ChannelOpener openChannel, const EncryptionSwitch& policy,
                       TokenReader token, Options options)
    : deviceId_(std::move(deviceId)), openChannel_(std::move(openChannel)), policy_(policy), token_(std::move(token)),
      options_(std::move(options)), rng_(std::random_device{}())
{
    if (options_.decryptStage) stage_ = std::make_shared<const DecryptStage>(std::move(options_.decryptStage));
}

WsV2Client::~WsV2Client()
{
    *alive_ = false;
    closeRequested_ = true;
    closeChannel();
}

void WsV2Client::setStatus(WsConnStatus status)
{
    status_ = status;
    statusChanges_.add(status);
}

Task<void> WsV2Client::connect()
{
    closeRequested_ = false;
    if (channel_ || subscribed_ || handshake_) {
        clientLog.w("connect() pre-existing channel/handshake found, tearing down first");
        closeChannel();
    }
    const uint64_t attempt = ++attempt_;
    const auto alive = alive_;
    setStatus(WsConnStatus::connecting);

    std::optional<QString> token;
    QString deviceId;
    std::shared_ptr<WsChannelAdapter> channel;
    try {
        token = co_await token_();
        if (!*alive || !attemptCurrent(attempt)) co_return;
        if (!token || token->isEmpty()) {
            clientLog.w("connect aborted - token null/empty");
            setStatus(WsConnStatus::disconnected);
            co_return;
        }
        deviceId = co_await deviceId_();
        if (!*alive || !attemptCurrent(attempt)) co_return;
        channel = co_await openChannel_();
        if (!*alive || !attemptCurrent(attempt)) co_return;
        if (!channel) throw std::runtime_error("channel opener returned no channel");
    } catch (const std::exception& e) {
        if (!*alive || !attemptCurrent(attempt)) co_return;
        clientLog.e("open error", e);
        setStatus(WsConnStatus::reconnecting);
        scheduleReconnect();
        co_return;
    }

    channel_ = channel;
    setStatus(WsConnStatus::handshaking);
    auto handshake = std::make_shared<Handshake>(
        options_.handshakeCapabilities, deviceId, policy_, [this](const Envelope& e) { send(e); }, *token);
    handshake_ = handshake;
    listenTo(channel);

    const HandshakeResult result = co_await handshake->result();
    if (!*alive || !attemptCurrent(attempt)) co_return;
    onHandshakeResult(result);
}

void WsV2Client::listenTo(const std::shared_ptr<WsChannelAdapter>& channel)
{
    subscribed_ = true;
    streamEnded_ = false;
    using Kind = Arrival::Kind;
    channel->listen({
        .onMessage =
            [this](WsChannelAdapter::Message m) {
                if (readsAtOnce(m)) return readNow(std::move(m));
                arrivals_.push({Kind::message, std::move(m), {}});
            },
        .onError = [this](const QString& error) { arrivals_.push({Kind::error, {}, error}); },
        .onDone = [this] { arrivals_.push({Kind::end, {}, {}}); },
    });
}

bool WsV2Client::readsAtOnce(const WsChannelAdapter::Message& message) const
{
    // A large frame (an offline batch) has no burst to be read among. Read in its turn, after the
    // socket had freed its buffers, its tree left the heap's top to be given back and taken again
    // (page faults, tens of ms a batch here); read while the socket still holds them, it was not.
    constexpr qsizetype kLarge = 64 * 1024;
    if (arrivals_.pending() != 0) return false; // frames ahead of it are read first
    if (const auto* text = std::get_if<QString>(&message)) return text->size() >= kLarge;
    return std::get<QByteArray>(message).size() >= kLarge;
}

void WsV2Client::readNow(WsChannelAdapter::Message&& message)
{
    // Outside any turn: what it publishes waits for its turn, as values added here always do.
    const auto alive = alive_;
    const uint64_t outer = std::exchange(inTurn_, 0);
    onRaw(std::move(message));
    if (*alive) inTurn_ = outer;
}

void WsV2Client::handleArrival(Arrival&& arrival)
{
    const auto alive = alive_; // a listener reached from here may destroy the client
    const uint64_t outer = inTurn_;
    inTurn_ = ++turnsTaken_;
    switch (arrival.kind) {
    case Arrival::Kind::message: onRaw(std::move(arrival.message)); break;
    case Arrival::Kind::error: onStreamError(arrival.error); break;
    case Arrival::Kind::end: onStreamEnd(); break;
    }
    if (*alive) inTurn_ = outer;
}

void WsV2Client::onStreamError(const QString& error)
{
    clientLog.e(QStringLiteral("stream error %1 %2").arg(closeTag(), lifetimeTag()).toStdString(), error.toStdString());
    if (streamEnded_) return;
    streamEnded_ = true;
    dropAndReconnect();
}

void WsV2Client::onStreamEnd()
{
    if (streamEnded_) return;
    streamEnded_ = true;
    if (!closeRequested_) dropAndReconnect();
}

void WsV2Client::onHandshakeResult(const HandshakeResult& result)
{
    switch (result.status) {
    case HandshakeStatus::ok: {
        ackMode_ = result.ackMode;
        ackEpoch_ = result.ackEpoch;
        lastDseq_ = 0;
        ++connections_;
        setStatus(WsConnStatus::connected);
        connectedAt_ = Clock::current().nowMs();
        lastPongAt_.reset();
        stabilityTimer_ = Clock::current().schedule(kStableAfterMs, [this] {
            if (status_ == WsConnStatus::connected) backoffMs_ = kInitialBackoffMs;
        });
        heartbeat_ = std::make_shared<Heartbeat>([this](const Envelope& e) { send(e); }, [this] { onHeartbeatDead(); },
                                                 [](const QString& warning) { clientLog.w(warning); });
        heartbeat_->start();
        break;
    }
    case HandshakeStatus::authFailed:
        clientLog.w("handshake auth failed, will NOT reconnect");
        setStatus(WsConnStatus::authFailed);
        closeChannel();
        break;
    case HandshakeStatus::transientFailed:
    case HandshakeStatus::timeout:
        clientLog.w("handshake non-ok, scheduling reconnect");
        dropAndReconnect();
        break;
    }
}

void WsV2Client::close()
{
    closeRequested_ = true;
    closeChannel();
    setStatus(WsConnStatus::disconnected);
}

void WsV2Client::send(const Envelope& envelope)
{
    const QString trace = traceText(envelope);
    if (dropsWithoutChannel(envelope.event, trace)) return;
    // Never log the text: a "connect" frame holds the token.
    const std::string text = envelope.toText();
    // Ciphertext leaves only once the ratchet step it carries is on disk (send_fence.h); what
    // is sent after it waits behind it.
    std::vector<Completer<void>> fences;
    if (envelope.ciphertextFragments && isEncryptedMessageEvent(envelope.event))
        fences = SendFences::pending(*envelope.ciphertextFragments);
    queueText(text, std::move(fences), envelope.event, trace);
}

void WsV2Client::sendText(const std::string& text, const QString& event, const QString& traceId)
{
    if (dropsWithoutChannel(event, traceId)) return;
    queueText(text, {}, event, traceId);
}

bool WsV2Client::dropsWithoutChannel(const QString& event, const QString& traceId) const
{
    if (channel_) return false;
    clientLog.w(QStringLiteral("send dropped (no channel) event=%1 trace=%2").arg(event, traceId));
    return true;
}

void WsV2Client::queueText(const std::string& text, std::vector<Completer<void>> fences, const QString& event,
                           const QString& traceId)
{
    // The name is for the warning of a held frame that is dropped; a frame written at once needs none.
    QString what;
    if (!fences.empty() || sends_.held() > 0) what = event + QStringLiteral(" trace=") + traceId;
    sends_.send(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), std::move(fences), std::move(what));
}

void WsV2Client::onRaw(WsChannelAdapter::Message&& message)
{
    // Read into its place, not moved there: a move and the moved-from envelope's destruction
    // cost a frame about as much as its head's texts.
    std::optional<Envelope> frame = readMessage(message);
    if (!frame) return;
    // The text goes before the frame is handed on and freed, as it went when the socket let go
    // of it: a large frame's text freed after its tree left the heap's top to be given back
    // and taken again (page faults) for every such frame.
    message = {};
    handleFrame(std::move(*frame));
}

void WsV2Client::handleFrame(Envelope&& frame)
{
    if (frame.event == QLatin1String("pong")) {
        lastPongAt_ = Clock::current().nowMs();
        if (heartbeat_) heartbeat_->observePong();
        return;
    }
    if (status_ == WsConnStatus::handshaking && handshake_) {
        auto handshake = handshake_; // feeding may tear the connection down
        handshake->feed(frame);
        return;
    }
    if (frame.event == QLatin1String("ping")) {
        Envelope pong;
        pong.event = QStringLiteral("pong");
        pong.traceId = frame.traceId;
        pong.emittedAt = frame.emittedAt;
        send(pong);
        return;
    }
    if (ackMode_ == QLatin1String("dseq")) {
        if (frame.dseq) {
            if (*frame.dseq != lastDseq_ + 1) {
                clientLog.e(QStringLiteral("dseq density violation: got %1 after %2 (event=%3 trace=%4)")
                             .arg(*frame.dseq)
                             .arg(lastDseq_)
                             .arg(frame.event, traceText(frame)));
                clientLog.w(QStringLiteral("forcing reconnect (dseq density violation) ") + lifetimeTag());
                dropAndReconnect();
                return;
            }
            lastDseq_ = *frame.dseq;
        }
        if (ackEpoch_) frame.connectionEpoch = *ackEpoch_; // in place: a copy would clone the payload
    }
    const bool decrypt = stage_ && passesDecryptStage(frame.event);
    // A plain frame with nothing ahead of it goes to the listeners in its own turn; everything
    // else waits for the frames ahead of it.
    if (!decrypt && !draining_ && incoming_.empty()) {
        if (inTurn_ != 0) envelopes_.addInTurn(std::move(frame));
        else envelopes_.add(std::move(frame));
        return;
    }
    IncomingStep step{std::move(frame)};
    if (decrypt) {
        step.decrypt = true;
        step.sessions = options_.sessionManagerGetter ? options_.sessionManagerGetter() : nullptr;
    }
    enqueueIncoming(std::move(step));
}

void WsV2Client::enqueueIncoming(IncomingStep&& step)
{
    incoming_.push_back(std::move(step));
    if (!draining_) fireAndForget("ws.incoming", drainIncoming());
}

Task<void> WsV2Client::drainIncoming()
{
    draining_ = true;
    const auto alive = alive_;
    // The frame that starts the chain is still in its own turn when its stage answers at once
    // (a plain one does): it goes to the listeners there, as a frame that needs no stage does.
    const uint64_t startedIn = inTurn_;
    bool first = true;
    while (!incoming_.empty()) {
        // The stage's result takes the frame's own place: a second envelope kept across the wait
        // put this task's frame past the allocator's small sizes, and every frame starts one.
        IncomingStep step = std::move(incoming_.front());
        incoming_.pop_front();
        bool produced = true;
        if (step.decrypt) {
            try {
                // Outlives a client destroyed meanwhile; shared, not copied for every frame.
                const std::shared_ptr<const DecryptStage> stage = stage_;
                step.frame = co_await (*stage)(std::move(step.frame), step.sessions);
            } catch (const std::exception& e) {
                produced = false;
                if (*alive) clientLog.e("decrypt/enqueue error (frame skipped, chain continues)", e);
            }
            if (!*alive) co_return;
        }
        const bool inPlace = first && startedIn != 0 && inTurn_ == startedIn;
        first = false;
        if (!produced) continue;
        if (inPlace) {
            envelopes_.addInTurn(std::move(step.frame));
            if (!*alive) co_return;
        } else {
            envelopes_.add(std::move(step.frame));
        }
    }
    draining_ = false;
}

void WsV2Client::dropAndReconnect()
{
    const std::optional<int> code = channel_ ? channel_->closeCode() : std::nullopt;
    const std::optional<QString> reason = channel_ ? channel_->closeReason() : std::nullopt;
    const QString lifetime = lifetimeTag();
    closeChannel();
    if (closeRequested_) return;
    if (code == kCloseDuplicateRefused) {
        refusalFloorMs_ = parseRefusalRetryAfter(reason);
        clientLog.w(QStringLiteral("closed with %1 (duplicate session refused), next reconnect floored to %2ms %3")
                        .arg(kCloseDuplicateRefused)
                        .arg(*refusalFloorMs_)
                        .arg(lifetime));
    } else if (code == kCloseSessionReplaced) {
        replacedFloorPending_ = true;
        clientLog.w(QStringLiteral("closed with %1 (session replaced), next reconnect will be floor-bumped %2")
                        .arg(kCloseSessionReplaced)
                        .arg(lifetime));
    }
    setStatus(WsConnStatus::reconnecting);
    scheduleReconnect();
}

void WsV2Client::reconnectForRedelivery(const QString& why)
{
    if (closeRequested_ || status_ != WsConnStatus::connected) return;
    clientLog.w(QStringLiteral("reconnecting for redelivery (%1) ").arg(why) + lifetimeTag());
    dropAndReconnect();
}

void WsV2Client::reconnectNowIfWaiting(const QString& why)
{
    if (closeRequested_ || status_ != WsConnStatus::reconnecting || !reconnectTimer_.active()) return;
    clientLog.w(QStringLiteral("reconnecting now (%1)").arg(why));
    reconnectTimer_.cancel();
    fireAndForget("ws.reconnect", connect());
}

void WsV2Client::onHeartbeatDead()
{
    clientLog.w(QStringLiteral("heartbeat dead \u2014 no pong within timeout ") + lifetimeTag());
    dropAndReconnect();
}

void WsV2Client::closeChannel()
{
    ++attempt_;
    if (heartbeat_) heartbeat_->stop();
    releaseLater(std::move(heartbeat_));
    if (auto handshake = std::move(handshake_)) {
        handshake->cancel();
        releaseLater(std::move(handshake));
    }
    if (channel_) {
        channel_->cancelListen();
        channel_->close();
    }
    subscribed_ = false;
    arrivals_.clear(); // what the channel reported and was not handled yet went with it
    sends_.clear();    // they were for this connection
    releaseLater(std::move(channel_));
    stabilityTimer_.cancel();
    reconnectTimer_.cancel();
    ackMode_.reset();
    ackEpoch_.reset();
    lastDseq_ = 0;
}

void WsV2Client::scheduleReconnect()
{
    if (replacedFloorPending_) {
        backoffMs_ = std::max(backoffMs_, kReplacedFloorMs);
        replacedFloorPending_ = false;
    }
    if (refusalFloorMs_) {
        backoffMs_ = std::max(backoffMs_, *refusalFloorMs_);
        refusalFloorMs_.reset();
    }
    const int64_t wait = withJitter(backoffMs_);
    backoffMs_ = std::min(backoffMs_ * 2, kMaxBackoffMs);
    reconnectTimer_.cancel();
    reconnectTimer_ = Clock::current().schedule(wait, [this] {
        if (closeRequested_) return;
        if (status_ == WsConnStatus::reconnecting || status_ == WsConnStatus::disconnected)
            fireAndForget("ws.reconnect", connect());
    });
}

int64_t WsV2Client::withJitter(int64_t delayMs)
{
    double r = options_.random ? options_.random() : std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
    r = std::clamp(r, 0.0, std::nextafter(1.0, 0.0));
    const int64_t wait = delayMs + std::llround(r * static_cast<double>(delayMs) * 0.5);
    return std::max<int64_t>(wait, 100);
}

int64_t WsV2Client::parseRefusalRetryAfter(const std::optional<QString>& reason)
{
    int64_t delay = kDefaultRefusalMs;
    if (reason && !reason->isEmpty()) {
        const auto parsed = json::tryParse(reason->toStdString());
        if (parsed && parsed->is_object()) {
            const Json* v = json::find(*parsed, "retry_after_ms");
            if (v && v->is_number()) {
                const double ms = v->get<double>();
                if (std::isfinite(ms) && ms > 0) delay = static_cast<int64_t>(std::llround(std::min(ms, 1e15)));
            }
        }
    }
    return std::min(delay, kMaxRefusalMs);
}

QString WsV2Client::lifetimeTag() const
{
    const int64_t now = Clock::current().nowMs();
    const QString lived = connectedAt_ ? QStringLiteral("%1s").arg((now - *connectedAt_) / 1000) : QStringLiteral("?");
    const QString sincePong = lastPongAt_ ? QStringLiteral("%1s").arg((now - *lastPongAt_) / 1000) : QStringLiteral("never");
    return QStringLiteral("lived=%1 sinceLastPong=%2").arg(lived, sincePong);
}

QString WsV2Client::closeTag() const
{
    const auto code = channel_ ? channel_->closeCode() : std::nullopt;
    const auto reason = channel_ ? channel_->closeReason() : std::nullopt;
    return QStringLiteral("closeCode=%1 closeReason=%2")
        .arg(code ? QString::number(*code) : QStringLiteral("null"), reason.value_or(QString()));
}
