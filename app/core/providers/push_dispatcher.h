#pragma once
// Checks, de-duplicates and routes each received push to the handler of its event type. The
// desktop build registers no handler; the checks and the shared de-duplication memory are what a
// platform with push uses. Sign-out forgets every key, the realtime hub's included.
//
//   fireAndForget("push.handle", scope.read(pushDispatcherProvider)->handle(data));

#include "app/core/providers/push_service.h"
#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/state/state.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

class NotifyDedup;

class PushDispatcher {
public:
    // Runs with the application's scope, for the providers it reads or invalidates.
    using Handler = std::function<Task<void>(ProviderContainer& scope, PushEnvelope envelope)>;
    using Handlers = QHash<QString, Handler>;

    PushDispatcher(ProviderContainer& scope, std::shared_ptr<NotifyDedup> dedup, Handlers handlers = {});
    virtual ~PushDispatcher() = default;

    // Never fails outward: malformed, foreign and repeated pushes are dropped with a log line.
    Task<void> handle(Json data);
    virtual void clear();

private:
    ProviderContainer& scope_;
    std::shared_ptr<NotifyDedup> dedup_;
    Handlers handlers_;
};

// The handler table of this build is empty.
extern const Provider<PushDispatcher::Handlers> pushHandlersProvider;
extern const Provider<std::shared_ptr<PushDispatcher>> pushDispatcherProvider;
