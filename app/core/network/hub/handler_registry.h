#pragma once
// Routes each incoming envelope by its event name to one asynchronous handler. A handler's
// error is printed and goes no further; an event without a handler is counted, printed and
// passed to onUnhandled.
//
//   registry.on("sync.mark", [this](Envelope e) -> Task<void> { record(e); co_return; });
//   co_await registry.dispatch(envelope);

#include "app/core/models/envelope.h"
#include "platform/async/task.h"

#include <QHash>
#include <QString>

#include <functional>
#include <utility>

class HandlerRegistry {
public:
    using Handler = std::function<Task<void>(Envelope envelope)>;
    using UnhandledCallback = std::function<void(const QString& event, const Envelope& envelope)>;

    // std::logic_error when the name already has a handler.
    void on(const QString& event, Handler handler);
    void off(const QString& event);
    // Never fails.
    Task<void> dispatch(Envelope envelope) { return run(std::move(envelope)); }
    void reset();

    bool has(const QString& event) const { return handlers_.contains(event); }
    int unhandledCount(const QString& event) const { return unhandledCounts_.value(event); }

    UnhandledCallback onUnhandled;

private:
    // By reference: the envelope is handed to its handler before the first wait, so the task
    // keeps no copy of it (every frame passes here).
    Task<void> run(Envelope&& envelope);

    QHash<QString, Handler> handlers_;
    QHash<QString, int> unhandledCounts_;
};
