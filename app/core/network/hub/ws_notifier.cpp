/*
 * Runs the realtime connection of the client: it builds the socket client, reacts to its status
 * changes, and carries each incoming frame through sequence tracking and holding to a handler.
 * Frames that need the database wait in a list until the message store appears, then start in
 * arrival order. Each connection has a number, and held frames and overflow marks count only for
 * the connection they came on. Coroutines here can outlive the notifier, so they take a weak
 * reference to alive_ before waiting and look at it before touching members again. The remaining
 * callbacks check disposedHub_, which dispose() sets before anything else.
 */
#include "app/core/network/hub/ws_notifier.h"

#include "app/core/network/hub/chat_list_port.h"
#include "app/core/network/hub/reloader_ports.h"
#include "app/core/network/hub/ws_message_persistence.h"
#include "app/core/network/hub/ws_notifier_log.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace {
using wsnotifier::logger;
} // namespace

// Several wire names differ from their enumerators, such as streamDelta, which is "message.add". A
// value outside the enumerators falls through the switch and yields an empty string.
QString wireEventName(ChatWireEvent event)
{
    switch (event) {
    case ChatWireEvent::send: return QStringLiteral("message.send");
    case ChatWireEvent::ack: return QStringLiteral("message.ack");
    case ChatWireEvent::error: return QStringLiteral("message.error");
    case ChatWireEvent::delivered: return QStringLiteral("message.delivered");
    case ChatWireEvent::reply: return QStringLiteral("message.reply");
    case ChatWireEvent::streamStart: return QStringLiteral("message.created");
    case ChatWireEvent::streamDelta: return QStringLiteral("message.add");
    case ChatWireEvent::streamDone: return QStringLiteral("message.done");
    case ChatWireEvent::streamFailed: return QStringLiteral("message.failed");
    case ChatWireEvent::typingUpdate: return QStringLiteral("typing.update");
    case ChatWireEvent::reaction: return QStringLiteral("message.reaction");
    case ChatWireEvent::historyTruncated: return QStringLiteral("history.truncated");
    case ChatWireEvent::read: return QStringLiteral("message.read");
    }
    return {};
}

// The saver is read from env_ and not from the parameter, which has been moved from by then. The
// queue gets a function that reads the store from the scope at each call, so a store bound after
// construction is found.
WsNotifier::WsNotifier(Ref& ref, WsHubEnvironment environment)
    : StateNotifier(WsConnState{}), scope_(&ref.container()), env_(std::move(environment)),
      storeQueue_([scope = scope_] { return scope->read(wsMessagePersistenceProvider); },
                  [saver = env_.saveRatchetSteps] { return saver; })
{
    WsV2Client::Options options;
    options.sessionManagerGetter = env_.sessionManager;
    options.decryptStage = env_.decryptStage;
    options.random = env_.random;
    auto deviceId = [this]() -> Task<QString> { co_return ensureMyDeviceId(); };
    auto opener = [this]() -> Task<std::shared_ptr<WsChannelAdapter>> { co_return openChannel(); };
    auto token = [this]() -> Task<std::optional<QString>> { return readToken(); };
    // The encryption object is dereferenced here, so the environment must supply one.
    client_ = std::make_unique<WsV2Client>(deviceId, opener, *env_.encryption, token, std::move(options));
    statusSub_ = client_->statusChanges().listen([this](const WsConnStatus& s) { onStatus(s); });
    // Takes the frame: an offline batch's tree is too big to copy for each handler.
    incomingSub_ = client_->envelopes().listenTaking([this](Envelope&& e) { onIncoming(std::move(e)); });
    // Frames held or quarantined while the database was away get their next chance once it is back.
    persistenceSub_ = scope_->listen(
        wsMessagePersistenceProvider,
        [this](const std::shared_ptr<WsMessagePersistence>* previous, const std::shared_ptr<WsMessagePersistence>& next) {
            // Only a store that differs from the previous one goes on, so hearing of the same
            // store twice does not start a second retry.
            if (!next || (previous && *previous == next) || disposedHub_) return;
            releaseHeldFrames();
            // The notifier and the weak reference are parameters, not captures: parameters are
            // copied into the coroutine, while captures would die with the temporary lambda at its
            // first suspension.
            fireAndForget("ws.quarantine.retry", [](WsNotifier* self, std::weak_ptr<bool> alive) -> Task<void> {
                if (alive.expired()) co_return;
                co_await self->retryQuarantinedFrames();
            }(this, alive_));
        },
        true);
}

WsNotifier::~WsNotifier()
{
    *alive_ = false;
    if (!disposedHub_) dispose();
}

// A failed refresh is only logged, and the stored token is still tried. An absent or empty token
// reads as none, and so does a notifier destroyed during the refresh.
Task<std::optional<QString>> WsNotifier::readToken()
{
    std::weak_ptr<bool> alive = alive_;
    try {
        if (env_.ensureValidAccessToken) co_await env_.ensureValidAccessToken();
    } catch (...) {
        logger.w("proactive token refresh failed (using stored token): " + errorText(std::current_exception()));
    }
    if (alive.expired()) co_return std::nullopt;
    std::optional<QString> token;
    if (env_.readAccessToken) token = co_await env_.readAccessToken();
    if (!token || token->isEmpty()) {
        logger.w("access_token=<null>");
        co_return std::nullopt;
    }
    co_return token;
}

std::shared_ptr<WsChannelAdapter> WsNotifier::openChannel() { return env_.openChannel(); }

// A failed encryption preparation is logged and the connection goes on without it. Later calls
// skip the handler registration, since the handlers stay registered across reconnects.
Task<void> WsNotifier::connect()
{
    std::weak_ptr<bool> alive = alive_;
    if (env_.prepareEncryption) {
        try {
            co_await env_.prepareEncryption();
        } catch (...) {
            logger.w("encryption reconcile failed", std::current_exception());
        }
    }
    if (alive.expired() || disposedHub_) co_return;
    followSignedInUser();
    if (!handlersRegistered_) {
        registerGlobalHandlers();
        handlersRegistered_ = true;
    }
    co_await client_->connect();
}

void WsNotifier::disconnect()
{
    // Flushed while the channel is still open and the position is still known; after the close and
    // the reset below there would be nothing to send it on or from.
    flushAck();
    client_->close();
    // The next connection, perhaps of another account, starts its own position.
    resetV1Ack();
}

void WsNotifier::flushAcksOnResume()
{
    if (client_->status() == WsConnStatus::connected) flushAck();
}

void WsNotifier::updateHistorySync(std::shared_ptr<HistorySyncController> controller,
                                   std::shared_ptr<HistorySyncPusher> pusher, std::shared_ptr<HistorySyncReceiver> receiver)
{
    historyController_ = std::move(controller);
    historyPusher_ = std::move(pusher);
    historyReceiver_ = std::move(receiver);
}

bool WsNotifier::isConnected() const { return client_->status() == WsConnStatus::connected; }

void WsNotifier::onStatus(WsConnStatus status)
{
    if (disposedHub_) return;
    setState(state().copyWith(status));
    switch (status) {
    case WsConnStatus::reconnecting:
        // Set only here and cleared only on connecting, so a first connection skips the reloads
        // and replay below, while reconnecting, then disconnected, then connected still runs them.
        droppedSinceConnect_ = true;
        inflight_.connectionEnded(client_->connectionNumber(), Clock::current().nowMs(), replayAnswerWindowMs);
        break;
    case WsConnStatus::disconnected:
        inflight_.connectionEnded(client_->connectionNumber(), Clock::current().nowMs(), replayAnswerWindowMs);
        break;
    case WsConnStatus::connected: {
        // Frames held for an earlier connection were never acknowledged: they come again. This
        // connection's own may have arrived ahead of its status and stay.
        std::erase_if(heldFrames_, [now = client_->connectionNumber()](const HeldFrame& held) {
            return held.connection != now;
        });
        followConnectionForAcks();
        // Each successful connection allows one more forced token refresh.
        authRefreshTried_ = false;
        openReplayWindow();
        if (droppedSinceConnect_) {
            droppedSinceConnect_ = false;
            if (auto list = scope_->read(chatListPortProvider)) {
                list->load();
                list->resyncReadsOnReconnect();
            }
            scope_->read(friendRequestsReloaderProvider)();
            replayInflightSends();
        }
        break;
    }
    case WsConnStatus::authFailed: fireAndForget("ws.auth_failed", handleAuthFailed()); break;
    default: break;
    }
}

// One forced refresh is tried between two successful connections. If it succeeds, the hub connects
// again; a second authFailed before any connected status finds the flag set and signs out. A
// refresh that throws, reports false or is not provided leads to the sign-out at once.
Task<void> WsNotifier::handleAuthFailed()
{
    std::weak_ptr<bool> alive = alive_;
    if (!authRefreshTried_) {
        authRefreshTried_ = true;
        bool refreshed = false;
        try {
            if (env_.forceTokenRefresh) refreshed = co_await env_.forceTokenRefresh();
        } catch (...) {
            logger.w("authFailed: forced refresh failed", std::current_exception());
        }
        if (alive.expired()) co_return;
        if (refreshed) {
            logger.w("authFailed: forced refresh succeeded, reconnecting");
            co_await connect();
            co_return;
        }
    }
    logger.w("authFailed: refresh exhausted — logging out");
    if (env_.signOut) co_await env_.signOut();
}

// The sequence is observed before the frame can be held, so a frame waiting for the database still
// counts towards the baseline. A frame extends a replay window that is open but never opens one.
void WsNotifier::onIncoming(Envelope envelope)
{
    if (disposedHub_) return;
    if (inReplayWindow_) openReplayWindow();
    followConnectionForAcks();
    observeSeq(envelope);
    if (holdUntilStorable(envelope)) return;
    fireAndForget("ws.dispatch", runHandler(std::move(envelope)));
}

void WsNotifier::observeSeq(const Envelope& envelope)
{
    if (dseqTracker_) return;
    if (envelope.seq) v1Tracker_->observe(*envelope.seq);
    if (envelope.event != QLatin1String("offline.batch")) return;
    // A batch's items are received with it: a frame behind it must not set the baseline above them.
    const auto items = envelope.payload.find("items");
    if (items == envelope.payload.end() || !items->is_array()) return;
    // The lowest number counts, whatever the order of the items: for 12, 10 and 15 the tracker
    // observes 10. Items that are no objects or have no integer "seq" are passed over.
    std::optional<int64_t> lowest;
    for (const Json& item : *items) {
        const auto seq = item.is_object() ? item.find("seq") : item.end();
        if (seq == item.end() || !seq->is_number_integer()) continue;
        const int64_t value = seq->get<int64_t>();
        if (!lowest || value < *lowest) lowest = value;
    }
    if (lowest) v1Tracker_->observe(*lowest);
}

// True means the frame was taken, held or dropped, and the caller must not dispatch it.
bool WsNotifier::holdUntilStorable(const Envelope& envelope)
{
    // A recall is not among them: without its purger it is left unacknowledged anyway.
    static const QSet<QString> storing{QStringLiteral("message.send"), QStringLiteral("message.reply"),
                                       QStringLiteral("offline.batch")};
    // The ends of a catch-up come after what they end: the conversation list reloads on them.
    static const QSet<QString> ending{QStringLiteral("offline.done"), QStringLiteral("replay.done")};
    if (ending.contains(envelope.event)) {
        if (heldFrames_.empty()) return false;
    } else if (!storing.contains(envelope.event)) {
        return false;
    }
    // While anything is held, later storing frames queue behind it even if the store is already
    // there, which keeps them in arrival order.
    if (heldFrames_.empty() && scope_->read(wsMessagePersistenceProvider)) return false;
    if (heldFrames_.size() >= heldFramesCap) {
        // Unacknowledged: the service delivers it again on the next connection, which the first
        // frame past the cap asks for once the database is there.
        logger.w("holding too many frames until the database opens — dropping " + envelope.event +
                 " trace=" + envelope.traceId.value_or(QStringLiteral("null")));
        heldOverflowOn_ = client_->connectionNumber();
        return true;
    }
    heldFrames_.push_back(HeldFrame{client_->connectionNumber(), envelope});
    return true;
}

void WsNotifier::releaseHeldFrames()
{
    if (disposedHub_) return;
    // The list is emptied before any handler starts, so frames arriving meanwhile are no longer
    // queued behind it.
    std::vector<HeldFrame> frames = std::exchange(heldFrames_, {});
    const uint64_t now = client_->connectionNumber();
    for (HeldFrame& held : frames)
        if (held.connection == now) fireAndForget("ws.dispatch", runHandler(std::move(held.frame)));
    // The mark is cleared as it is read, so one overflow asks for one reconnect at most. A mark
    // from an earlier connection asks for none, as the current connection already brings those
    // frames again.
    if (std::exchange(heldOverflowOn_, 0) == now)
        client_->reconnectForRedelivery(QStringLiteral("frames dropped while the database was opening"));
}

// The envelope is a reference into the caller's storage, which may be gone after the first
// suspension, so it must be moved on before anything is awaited.
Task<void> WsNotifier::runHandler(Envelope&& envelope)
{
    ++handlersRunning_;
    std::weak_ptr<bool> alive = alive_;
    if (offlineSync_) {
        co_await offlineSync_->observeLive(std::move(envelope));
    } else {
        co_await registry_.dispatch(std::move(envelope));
    }
    if (!alive.expired()) --handlersRunning_;
}

void WsNotifier::openReplayWindow()
{
    // Every frame of a replay moves the window's end; the timer is armed once and, when it fires,
    // looks whether a later frame moved it (a new timer per frame costs a transfer dearly).
    inReplayWindow_ = true;
    replayWindowLastAt_ = Clock::current().nowMs();
    if (!replayWindowTimer_.active()) armReplayWindow(replayWindowMs);
}

void WsNotifier::armReplayWindow(int64_t ms)
{
    replayWindowTimer_ = Clock::current().schedule(ms, [this] {
        // With a window of 1000 ms armed at 0 and a last frame at 700, the timer fires at 1000,
        // finds 700 left and is armed until 1700.
        const int64_t left = replayWindowLastAt_ + replayWindowMs - Clock::current().nowMs();
        // Never longer than a window: the wall clock may have been set back meanwhile.
        if (left > 0) armReplayWindow(std::min(left, replayWindowMs));
        else inReplayWindow_ = false;
    });
}

void WsNotifier::closeReplayWindow()
{
    inReplayWindow_ = false;
    replayWindowTimer_.cancel();
}

// The flag goes up first, so that a status or frame arriving during the teardown returns at once,
// and a second call does nothing. The subscriptions end before the client is closed, and the base
// class is disposed last.
void WsNotifier::dispose()
{
    if (disposedHub_) return;
    disposedHub_ = true;
    statusSub_.cancel();
    incomingSub_.cancel();
    persistenceSub_.close();
    client_->close();
    registry_.reset();
    replayWindowTimer_.cancel();
    quarantineRetryTimer_.cancel();
    heldFrames_.clear();
    parkedEchoes_.clear();
    storeQueue_.close();
    if (dseqTracker_) dseqTracker_->dispose();
    dseqTracker_.reset();
    v1ResendTimer_.cancel();
    v1HwRetryTimer_.cancel();
    diskProbeTimer_.cancel();
    diskTakesWrites();
    StateNotifier::dispose();
}
