#pragma once
// Copies the session's access token into the web views' cookie stores (the service's web
// domains and the mini-app domain). Steps run one after another; their failures are swallowed.
// The desktop build has no cookie store to write, so the default step does nothing.

#include "platform/async/serial_chain.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class WebviewAuthCookie {
public:
    enum class Domain { service, zandel };
    // token empty: remove the cookie.
    using Step = std::function<Task<void>(Domain domain, QString token)>;

    explicit WebviewAuthCookie(Step step = {});

    // A missing or empty token queues a clear instead.
    Task<void> sync(std::optional<QString> accessToken);
    Task<void> clear();
    Task<void> syncZandel(std::optional<QString> accessToken);
    Task<void> clearZandel();

private:
    Task<void> enqueue(Domain domain, QString token);

    Step step_;
    SerialChain chain_;
};

extern const Provider<std::shared_ptr<WebviewAuthCookie>> webviewAuthCookieProvider;

// Hosts with a live embedded mini-app instance. The desktop build runs mini apps in the
// runner's windows, so no instance is ever registered: the sets stay empty, eviction has
// nothing to drop and no listener is ever told of a change.
class ZandelRuntimeRegistry {
public:
    virtual ~ZandelRuntimeRegistry() = default;
    virtual QStringList warmHosts() const { return {}; }
    virtual QStringList activeHosts() const { return {}; }
    virtual void evictAll() {}
    virtual void didHaveMemoryPressure() {}
};

extern const Provider<std::shared_ptr<ZandelRuntimeRegistry>> zandelRuntimeRegistryProvider;
