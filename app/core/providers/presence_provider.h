#pragma once
// Presence of other users: a user is subscribed over the realtime connection from the first
// watcher until 30 s after the last one leaves; the last presence of recently seen users is
// cached (128), and the most recently watched 16 are subscribed again after every reconnect
// and every 45 s.
//
//   Presence p = scope.read(presenceProvider(userId));

#include "app/core/models/envelope.h"
#include "app/core/models/presence.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>

class PresenceRegistry {
public:
    static constexpr int kCacheSize = 128;
    static constexpr int kResyncCap = 16;
    static constexpr int64_t kResyncIntervalMs = 45'000;

    explicit PresenceRegistry(Ref ref);
    ~PresenceRegistry();

    void registerUser(const QString& userId);
    void unregisterUser(const QString& userId);
    void subscribe(const QString& userId) { send(QStringLiteral("presence.subscribe"), userId); }
    void unsubscribe(const QString& userId) { send(QStringLiteral("presence.unsubscribe"), userId); }
    std::optional<Presence> cached(const QString& userId) const;
    void writeCache(const QString& userId, const Presence& presence);
    void resyncAll();
    void dispose();

    bool connected() const { return connected_; }
    // Subscribed ids, oldest first registration first.
    QStringList subscribedIds() const;

private:
    void send(const QString& event, const QString& userId);

    Ref ref_;
    bool connected_ = false;
    QList<QPair<QString, int>> counts_;
    QList<QPair<QString, Presence>> cache_;
    TimerHandle resync_;
    ProviderSubscription connection_;
};

class PresenceNotifier : public StateNotifier<Presence> {
public:
    PresenceNotifier(std::shared_ptr<PresenceRegistry> registry, QString userId);
    void applyFromServer(const Presence& presence) { setState(presence); }

private:
    void dispose() override;
    std::shared_ptr<PresenceRegistry> registry_;
    QString userId_;
};

class PresenceDispatcher {
public:
    explicit PresenceDispatcher(Ref ref) : ref_(std::move(ref)) {}
    // One "presence.snapshot" or "presence.update" frame.
    void dispatch(const Envelope& envelope);

private:
    Ref ref_;
};

extern const Provider<std::shared_ptr<PresenceRegistry>> presenceRegistryProvider;
extern const Provider<std::shared_ptr<PresenceDispatcher>> presenceDispatcherProvider;
// Lingers 30 s after its last listener before it is released.
extern const NotifierProviderFamily<PresenceNotifier, QString> presenceProvider;

inline constexpr int64_t kPresenceLingerMs = 30'000;
