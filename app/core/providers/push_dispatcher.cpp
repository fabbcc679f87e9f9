/*
 * Takes one raw push through a chain of checks, each of which ends the coroutine early: parsing,
 * protocol version, recipient, event type and finally de-duplication. Only a push that passes them
 * all reaches its handler, which is awaited here. The key memory is held by shared pointer, so
 * clear empties it for its other holders too.
 */
#include "app/core/providers/push_dispatcher.h"

#include "app/core/network/hub/notify_dedup.h"
#include "app/core/providers/auth_provider.h"
#include "platform/log/logger.h"

namespace {

constexpr Logger pushLog{"push.dispatcher"};

void debugLine(const QString& line)
{
    debugPrint(QStringLiteral("[push.dispatcher] ") + line);
}

} // namespace

PushDispatcher::PushDispatcher(ProviderContainer& scope, std::shared_ptr<NotifyDedup> dedup, Handlers handlers)
    : scope_(scope), dedup_(std::move(dedup)), handlers_(std::move(handlers))
{
}

Task<void> PushDispatcher::handle(Json data)
{
    const ParsedPush parsed = parsePushEnvelope(data);
    if (!parsed.envelope) {
        pushLog.w(QStringLiteral("malformed envelope (") + parsed.malformedReason + QStringLiteral("), dropping"));
        co_return;
    }
    const PushEnvelope envelope = *parsed.envelope;
    // Only the upper bound is tested: v=1 passes and v=2 is the first to be dropped.
    if (envelope.version >= 2) {
        pushLog.w(QStringLiteral("unknown protocol version v=") + QString::number(envelope.version) +
                  QStringLiteral(", dropping"));
        co_return;
    }
    const QString me = scope_.read(authUserIdProvider);
    // With an empty active user id every push is dropped, whoever it names.
    if (me.isEmpty() || envelope.recipientUserId != me) {
        debugLine(QStringLiteral("not for active user (got=") + envelope.recipientUserId + QStringLiteral("), dropping"));
        co_return;
    }
    const auto handler = handlers_.constFind(envelope.eventType);
    // Looked up before the key is admitted, so an event type without a handler leaves no key in
    // the memory.
    if (handler == handlers_.constEnd()) {
        debugLine(QStringLiteral("unknown event_type=") + envelope.eventType + QStringLiteral(", ignoring (forward-compat)"));
        co_return;
    }
    // Admitted before the handler runs, so two copies arriving together are handled once.
    const QString key = envelope.notifyEventId.value_or(envelope.eventId);
    // Nothing here withdraws the key when the handler throws, so a later copy of that push meets a
    // key already admitted.
    if (!dedup_->admit(key)) {
        debugLine(QStringLiteral("duplicate dedup_key=") + key + QStringLiteral(", dropping"));
        co_return;
    }
    // The copy lives in the coroutine frame, so the callable stays valid across the suspension.
    const Handler run = *handler;
    try {
        co_await run(scope_, envelope);
    } catch (...) {
        pushLog.e("handler for " + envelope.eventType.toStdString() + " threw", std::current_exception());
    }
}

void PushDispatcher::clear()
{
    dedup_->clear();
}

const Provider<PushDispatcher::Handlers> pushHandlersProvider{"pushHandlers",
                                                              [](Ref&) { return PushDispatcher::Handlers(); }};

const Provider<std::shared_ptr<PushDispatcher>> pushDispatcherProvider{"pushDispatcher", [](Ref& ref) {
    return std::make_shared<PushDispatcher>(ref.container(), ref.read(notifyDedupProvider), ref.read(pushHandlersProvider));
}};
