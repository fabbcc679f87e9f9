/*
 * Shares one realtime subscription per user among that user's registrations and delivers incoming
 * presence to the notifiers. A PresenceNotifier registers its user with the PresenceRegistry when
 * built and unregisters when disposed; the first registration sends a subscribe frame and the last
 * removal an unsubscribe frame. PresenceDispatcher puts a received presence into the registry's
 * cache and then into the notifier, if one exists, so a notifier built later starts from the
 * cached value. The registry subscribes its users again on reconnecting and on a timer.
 */
#include "app/core/providers/presence_provider.h"

#include "app/core/providers/ws_provider.h"
#include "platform/ids/ids.h"
#include "platform/log/logger.h"

namespace {
constexpr Logger presenceLog{"providers.presence"};
}

PresenceRegistry::PresenceRegistry(Ref ref) : ref_(std::move(ref))
{
    // Takes the current status, so a registry built on a live connection can resync from the timer
    // without waiting for a status change.
    connected_ = ref_.read(wsConnStateProvider).status == WsConnStatus::connected;
    connection_ = ref_.container().listen(
        wsConnStateProvider,
        [this](const WsConnState* previous, const WsConnState& next) {
            const bool wasConnected = previous && previous->status == WsConnStatus::connected;
            connected_ = next.status == WsConnStatus::connected;
            // Only the step into connected triggers a resync, not a further state that is still
            // connected. A missing previous state counts as not connected.
            if (connected_ && !wasConnected) resyncAll();
        },
        false);
    resync_ = Clock::current().periodic(kResyncIntervalMs, [this] {
        if (connected_) resyncAll();
    });
}

PresenceRegistry::~PresenceRegistry() { dispose(); }

void PresenceRegistry::dispose()
{
    // Both callbacks capture this, so they must be stopped before the registry goes away. The
    // provider's onDispose and the destructor both come through here, so a second call has to be
    // harmless.
    resync_.cancel();
    connection_.close();
}

void PresenceRegistry::registerUser(const QString& userId)
{
    int old = 0;
    for (qsizetype i = 0; i < counts_.size(); ++i) {
        if (counts_[i].first == userId) {
            old = counts_[i].second;
            counts_.removeAt(i);
            break;
        }
    }
    // Appending moves a user who is already registered to the end, which keeps counts_ ordered by
    // latest registration; resyncAll depends on that. With A and B held, registering A again gives
    // B, A.
    counts_.append({userId, old + 1});
    if (old == 0) subscribe(userId);
}

void PresenceRegistry::unregisterUser(const QString& userId)
{
    for (qsizetype i = 0; i < counts_.size(); ++i) {
        if (counts_[i].first != userId) continue;
        if (counts_[i].second > 1) {
            --counts_[i].second;
        } else {
            counts_.removeAt(i);
            unsubscribe(userId);
        }
        return;
    }
}

std::optional<Presence> PresenceRegistry::cached(const QString& userId) const
{
    for (const auto& [id, presence] : cache_) {
        if (id == userId) return presence;
    }
    return std::nullopt;
}

void PresenceRegistry::writeCache(const QString& userId, const Presence& presence)
{
    cache_.removeIf([&](const QPair<QString, Presence>& e) { return e.first == userId; });
    // The old entry was removed first, so the list runs from oldest to newest write and trimming
    // from the front drops the oldest. Looking up an entry does not renew it.
    cache_.append({userId, presence});
    while (cache_.size() > kCacheSize) cache_.removeFirst();
}

QStringList PresenceRegistry::subscribedIds() const
{
    QStringList ids;
    for (const auto& entry : counts_) ids << entry.first;
    return ids;
}

void PresenceRegistry::resyncAll()
{
    if (!connected_ || counts_.isEmpty()) return;
    QStringList ids = subscribedIds();
    if (ids.size() > kResyncCap) {
        const qsizetype skipped = ids.size() - kResyncCap;
        debugPrint(QStringLiteral("[presence] resync skipped ") + QString::number(skipped) +
                   QStringLiteral(" over-cap subscription(s)"));
        // Keeps the tail, the users registered most recently: of 20 ids, 4 are skipped and the
        // last 16 are subscribed.
        ids = ids.mid(skipped);
    }
    for (const QString& id : ids) subscribe(id);
}

void PresenceRegistry::send(const QString& event, const QString& userId)
{
    try {
        // Notifiers share ownership of the registry, so an unregister can still arrive after its
        // provider is disposed; nothing is sent then.
        if (!ref_.mounted()) return;
        std::shared_ptr<WsSendApi> ws = ref_.read(wsSendApiProvider);
        if (!ws) return;
        Envelope e;
        e.event = event;
        e.traceId = newUuidV4();
        e.emittedAt = Clock::current().nowMs();
        e.payload = Json{{"user_id", json::toStd(userId)}};
        ws->sendUplink(e);
    } catch (...) {
        // Swallowed because send runs inside notifier construction and disposal. A user whose
        // subscribe failed stays in counts_, so a later resync can try again.
        presenceLog.w("presence frame not sent", std::current_exception());
    }
}

PresenceNotifier::PresenceNotifier(std::shared_ptr<PresenceRegistry> registry, QString userId)
    : StateNotifier(registry->cached(userId).value_or(Presence{})), registry_(std::move(registry)),
      userId_(std::move(userId))
{
    // Uses the member, as the parameter has been moved from. The cached lookup above can still use
    // both parameters because the base is initialised before the members.
    registry_->registerUser(userId_);
}

void PresenceNotifier::dispose() { registry_->unregisterUser(userId_); }

void PresenceDispatcher::dispatch(const Envelope& envelope)
{
    const QString userId = json::toQString(json::read<std::string>(envelope.payload, "user_id", std::string()));
    if (userId.isEmpty()) return;
    const Presence presence = Presence::fromJson(envelope.payload);
    ref_.read(presenceRegistryProvider)->writeCache(userId, presence);
    // Reading the provider would create a notifier and with it a subscription, so a presence
    // nobody watches stops at the cache.
    if (!ref_.container().exists(presenceProvider(userId))) return;
    ref_.read(presenceProvider(userId).notifier)->applyFromServer(presence);
}

const Provider<std::shared_ptr<PresenceRegistry>> presenceRegistryProvider{"presenceRegistry", [](Ref& ref) {
    auto registry = std::make_shared<PresenceRegistry>(ref);
    ref.onDispose([registry] { registry->dispose(); });
    return registry;
}};

const Provider<std::shared_ptr<PresenceDispatcher>> presenceDispatcherProvider{
    "presenceDispatcher", [](Ref& ref) { return std::make_shared<PresenceDispatcher>(ref); }};

const NotifierProviderFamily<PresenceNotifier, QString> presenceProvider{
    "presence",
    [](Ref& ref, const QString& userId) {
        auto notifier = std::make_shared<PresenceNotifier>(ref.read(presenceRegistryProvider), userId);
        // Kept alive itself; released 30 s after the last listener leaves.
        auto link = std::make_shared<KeepAliveLink>(ref.keepAlive());
        // Shared by the callbacks below, so that a returning listener or disposal cancels the very
        // timer that onCancel started.
        auto linger = std::make_shared<TimerHandle>();
        ref.onCancel([link, linger] {
            *linger = Clock::current().schedule(kPresenceLingerMs, [link] { link->close(); });
        });
        ref.onResume([linger] { linger->cancel(); });
        ref.onDispose([linger] { linger->cancel(); });
        return notifier;
    },
    Lifetime::autoDispose};
