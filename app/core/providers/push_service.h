#pragma once
// The process's push service. The desktop build has no push channel: initialising does
// nothing, there is no token, and neither stream ever emits; the wiring stays so a service
// with a token fits in unchanged.

#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/state/state.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One received push: the map as the platform delivered it, and its title and body.
struct PushMessage {
    Json data = Json::object();
    std::optional<QString> title;
    std::optional<QString> body;

    // title = "title"; body = "body", or "message" when there is no "body". Throws
    // std::invalid_argument when the title or the chosen body is present but not text.
    static PushMessage fromData(const Json& data);
    // "PushMessage(title: <title>, body: <body>, data: <data>)", an absent text as null.
    QString toString() const;
    bool operator==(const PushMessage&) const = default;
};

class PushService {
public:
    using Listener = std::function<void(const PushMessage& message)>;
    virtual ~PushService() = default;
    virtual Task<void> initialize() { co_return; }
    virtual Task<std::optional<QString>> registerForPush() { co_return std::nullopt; }
    // Returns an id for removeListener.
    int onMessage(Listener l) { return add(messageListeners_, std::move(l)); }
    int onTap(Listener l) { return add(tapListeners_, std::move(l)); }
    void removeListener(int id);
    virtual void dispose();

    // The push platform's entry points, one per received and per tapped push: the map becomes a
    // PushMessage on the matching stream; a map that does not convert, or a push after dispose,
    // emits nothing.
    void receivedPush(const Json& data);
    void tappedPush(const Json& data);

protected:
    void emitMessage(const PushMessage& message);
    void emitTap(const PushMessage& message);

private:
    struct Entry {
        int id;
        Listener fn;
    };
    int add(std::vector<Entry>& list, Listener l);
    std::vector<Entry> messageListeners_;
    std::vector<Entry> tapListeners_;
    int nextId_ = 1;
    bool disposed_ = false;
};

// One push's envelope as the service sends it, or the reason it is malformed.
struct PushEnvelope {
    int64_t version = 0;
    QString eventId;
    QString eventType;
    QString recipientUserId;
    QString occurredAt;
    Json payload = Json::object();
    std::optional<QString> notifyEventId;
};
struct ParsedPush {
    std::optional<PushEnvelope> envelope;
    QString malformedReason;
};
ParsedPush parsePushEnvelope(const Json& data);

// The screen a tapped push opens.
QString resolveTapTarget(const Json& data);
bool tapNeedsMomentsRefresh(const Json& data);

// Disposing the provider disposes the service.
extern const Provider<std::shared_ptr<PushService>> pushServiceProvider;
// Where a tapped push leads: the target route, after a reload of the moments feed when asked.
// The shell binds it to its router; unbound, taps go nowhere.
using PushTapRoute = std::function<Task<void>(QString target, bool refreshMoments)>;
extern const Provider<PushTapRoute> pushTapRouteProvider;
// The push token (none on this build); runs once per application run.
extern const FutureProvider<std::optional<QString>> pushBootstrapProvider;
