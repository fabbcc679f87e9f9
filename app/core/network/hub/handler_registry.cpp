/*
 * Keeps one handler per event name in a hash and awaits it for each dispatched envelope, so a
 * caller that awaits the dispatch resumes after the handler's work is over. Registering a taken
 * name throws, while an error raised by a running handler is printed and dropped.
 */
#include "app/core/network/hub/handler_registry.h"

#include "platform/log/logger.h"

#include <stdexcept>

void HandlerRegistry::on(const QString& event, Handler handler)
{
    if (handlers_.contains(event)) {
        const QString quoted = "\"" + event + "\"";
        throw std::logic_error(("HandlerRegistry: handler already registered for " + quoted +
                                ". Call reset() before re-registering, or use off(" + quoted + ") first.")
                                   .toStdString());
    }
    handlers_.insert(event, std::move(handler));
}

void HandlerRegistry::off(const QString& event) { handlers_.remove(event); }

void HandlerRegistry::reset()
{
    handlers_.clear();
    unhandledCounts_.clear();
}

Task<void> HandlerRegistry::run(Envelope&& envelope)
{
    // Copied out first: the envelope is moved into the handler, and the catch block still needs
    // the name.
    const QString event = envelope.event;
    auto it = handlers_.constFind(event);
    if (it == handlers_.constEnd()) {
        const int count = ++unhandledCounts_[event];
        debugPrint("WS v2: unhandled event " + event + " (count=" + QString::number(count) + ")");
        if (onUnhandled) onUnhandled(event, envelope);
        co_return;
    }
    // A copy: the table may change while this handler waits.
    Handler handler = it.value();
    try {
        // The await sits inside the try, so errors thrown after the handler's first wait are
        // caught too.
        co_await handler(std::move(envelope));
    } catch (...) {
        debugPrint("WS v2: handler error for " + event.toStdString() + ": " + errorText(std::current_exception()) +
                   "\n");
    }
}
