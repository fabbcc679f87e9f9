/*
 * Carries pushes from the platform's entry points to listeners and decodes the envelope inside
 * them. receivedPush and tappedPush turn the raw map into a PushMessage and emit it to one of two
 * listener lists. parsePushEnvelope is the strict reader that the dispatcher and both tap helpers
 * build on. pushBootstrapProvider ties these together: it attaches its listeners first and only
 * then initialises and registers the service, so a push emitted during start-up already finds
 * them.
 */
#include "app/core/providers/push_service.h"

#include "app/core/providers/push_dispatcher.h"
#include "platform/async/fire_and_forget.h"

#include <QDateTime>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>

PushMessage PushMessage::fromData(const Json& data)
{
    // A missing key, or data that is not an object, gives nullopt, while a value that is not a
    // string throws.
    const auto text = [&data](const char* key) -> std::optional<QString> {
        const Json* v = data.is_object() ? json::find(data, key) : nullptr;
        if (!v) return std::nullopt;
        if (!v->is_string()) throw std::invalid_argument(std::string("push ") + key + " is not text");
        return json::toQString(v->get<std::string>());
    };
    PushMessage m;
    m.data = data;
    m.title = text("title");
    // The choice goes by presence, not content: an empty "body" next to a "message" of "hi" still
    // gives the empty body.
    m.body = data.is_object() && json::find(data, "body") ? text("body") : text("message");
    return m;
}

QString PushMessage::toString() const
{
    const auto orNull = [](const std::optional<QString>& t) { return t ? *t : QStringLiteral("null"); };
    return QStringLiteral("PushMessage(title: ") + orNull(title) + QStringLiteral(", body: ") + orNull(body) +
           QStringLiteral(", data: ") + QString::fromStdString(data.dump()) + u')';
}

void PushService::receivedPush(const Json& data)
{
    if (disposed_) return;
    try {
        emitMessage(PushMessage::fromData(data));
    } catch (const std::invalid_argument&) {
        // A push whose title or body is not text is not a message.
    }
}

void PushService::tappedPush(const Json& data)
{
    if (disposed_) return;
    try {
        emitTap(PushMessage::fromData(data));
    } catch (const std::invalid_argument&) {
    }
}

void PushService::removeListener(int id)
{
    // One id can be looked for in both lists because add draws ids from a single counter, so it
    // names at most one entry across them. An unknown id removes nothing.
    auto drop = [id](const Entry& e) { return e.id == id; };
    std::erase_if(messageListeners_, drop);
    std::erase_if(tapListeners_, drop);
}

void PushService::dispose()
{
    // The flag is needed besides the emptied lists, since add still accepts listeners after this
    // point.
    disposed_ = true;
    messageListeners_.clear();
    tapListeners_.clear();
}

void PushService::emitMessage(const PushMessage& message)
{
    // Iterates over a copy, so a listener may add or remove listeners without invalidating the
    // loop. One removed meanwhile is still called in this round, and one added waits for the next.
    const auto listeners = messageListeners_;
    for (const Entry& e : listeners) e.fn(message);
}

void PushService::emitTap(const PushMessage& message)
{
    const auto listeners = tapListeners_;
    for (const Entry& e : listeners) e.fn(message);
}

int PushService::add(std::vector<Entry>& list, Listener l)
{
    list.push_back({nextId_, std::move(l)});
    return nextId_++;
}

// Checks the fields in order and returns at the first failure, so the reason names that one alone.
// On success the reason is empty; callers decide by whether the envelope is set.
ParsedPush parsePushEnvelope(const Json& data)
{
    auto malformed = [](const char* reason) { return ParsedPush{std::nullopt, QString::fromUtf8(reason)}; };
    auto text = [&](const char* key) -> std::optional<QString> {
        const Json* v = data.is_object() ? json::find(data, key) : nullptr;
        // Missing, non-text and empty are one case here, unlike in PushMessage::fromData. An empty
        // notify_event_id therefore counts as absent, and the dispatcher falls back to event_id
        // for its key.
        if (!v || !v->is_string() || v->get<std::string>().empty()) return std::nullopt;
        return json::toQString(v->get<std::string>());
    };
    PushEnvelope e;
    const Json* v = data.is_object() ? json::find(data, "v") : nullptr;
    if (!v || !v->is_number_integer()) return malformed("missing or non-integer v");
    e.version = v->get<int64_t>();
    // Each entry ties a key to the member it fills and to the reason returned when it fails.
    for (auto [key, out, reason] :
         {std::tuple{"event_id", &e.eventId, "missing or empty event_id"},
          std::tuple{"event_type", &e.eventType, "missing or empty event_type"},
          std::tuple{"recipient_user_id", &e.recipientUserId, "missing or empty recipient_user_id"},
          std::tuple{"occurred_at", &e.occurredAt, "missing or empty occurred_at"}}) {
        std::optional<QString> t = text(key);
        if (!t) return malformed(reason);
        *out = *t;
    }
    // The time is only tested for being readable; the envelope keeps the text as it came.
    if (!QDateTime::fromString(e.occurredAt, Qt::ISODateWithMs).isValid()) return malformed("unparseable occurred_at");
    // Data is known to be an object by now, since anything else already failed at the check of v.
    const Json* payload = json::find(data, "payload");
    // The payload may be an object or a string of JSON holding one, and both end up as the same
    // object. The string "[1]" parses but is refused below, because it does not hold an object.
    if (payload && payload->is_object()) {
        e.payload = *payload;
    } else if (payload && payload->is_string() && !payload->get<std::string>().empty()) {
        Json decoded;
        try {
            decoded = Json::parse(payload->get<std::string>());
        } catch (const Json::parse_error& error) {
            return {std::nullopt, QStringLiteral("payload string is not valid JSON: ") + QString::fromUtf8(error.what())};
        }
        if (!decoded.is_object()) return malformed("payload string decoded to non-object");
        e.payload = std::move(decoded);
    } else {
        return malformed("missing or non-object payload");
    }
    e.notifyEventId = text("notify_event_id");
    return {std::move(e), QString()};
}

// A malformed push and an unlisted event type both lead to /chat, so there is a target in every
// case.
QString resolveTapTarget(const Json& data)
{
    const ParsedPush parsed = parsePushEnvelope(data);
    if (!parsed.envelope) return QStringLiteral("/chat");
    const QString& type = parsed.envelope->eventType;
    if (type == u"friend.added" || type == u"friend.removed" || type == u"friend.profile_updated")
        return QStringLiteral("/contacts");
    if (type == u"moment.comment.created" || type == u"moment.comment.replied") return QStringLiteral("/moments");
    return QStringLiteral("/chat");
}

// These two event types are the ones resolveTapTarget sends to /moments, so the two functions must
// be changed together. A malformed push asks for no refresh.
bool tapNeedsMomentsRefresh(const Json& data)
{
    const ParsedPush parsed = parsePushEnvelope(data);
    return parsed.envelope &&
           (parsed.envelope->eventType == u"moment.comment.created" || parsed.envelope->eventType == u"moment.comment.replied");
}

const Provider<std::shared_ptr<PushService>> pushServiceProvider{"pushService", [](Ref& ref) {
    auto service = std::make_shared<PushService>();
    // The callback owns a reference, so the service is still alive when dispose runs on it.
    ref.onDispose([service] { service->dispose(); });
    return service;
}};

const Provider<PushTapRoute> pushTapRouteProvider{"pushTapRoute", [](Ref&) { return PushTapRoute(); }};

const FutureProvider<std::optional<QString>> pushBootstrapProvider{
    "pushBootstrap", [](Ref& ref) -> Task<std::optional<QString>> {
        std::shared_ptr<PushService> service = ref.watch(pushServiceProvider);
        std::shared_ptr<PushDispatcher> dispatcher = ref.read(pushDispatcherProvider);
        const int messages = service->onMessage(
            [dispatcher](const PushMessage& m) { fireAndForget("push.handle", dispatcher->handle(m.data)); });
        PushTapRoute route = ref.read(pushTapRouteProvider);
        const int taps = service->onTap([route](const PushMessage& m) {
            if (!route) return;
            const Json& data = m.data;
            // Route, target and flag are parameters, not captures, because a coroutine copies its
            // parameters into its frame, while captures stay in the lambda object, which is a
            // temporary destroyed at the end of this statement.
            Task<void> go = [](PushTapRoute r, QString target, bool refresh) -> Task<void> {
                try {
                    co_await r(target, refresh);
                } catch (...) {
                    // Navigation failures are the router's; the tap is simply lost.
                }
            }(route, resolveTapTarget(data), tapNeedsMomentsRefresh(data));
            (void)go;
        });
        // The weak pointer lets the clean-up run without keeping the service alive, and skips the
        // removal when it is already gone.
        std::weak_ptr<PushService> weak = service;
        ref.onDispose([weak, messages, taps] {
            if (auto s = weak.lock()) {
                s->removeListener(messages);
                s->removeListener(taps);
            }
        });
        co_await service->initialize();
        co_return co_await service->registerForPush();
    }};
