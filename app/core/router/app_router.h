#pragma once
// The one router of the application: the route table of app_routes.h over a RouterCore, with
// the sign-in redirect reading the session, and the listenable that re-runs it when the
// signed-in flag changes and switches the runner's window between its login and main modes.
//
//   std::shared_ptr<AppRouter> router = scope.read(appRouterProvider);
//   router->go("/chat/c1?name=Ann");

#include "app/core/router/app_routes.h"
#include "platform/router/router_core.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QObject>

#include <functional>
#include <memory>

// Notifies when the signed-in flag changes (and only then), and switches the window mode.
class AuthChangeNotifier : public QObject {
    Q_OBJECT
public:
    explicit AuthChangeNotifier(Ref& ref);

signals:
    void changed();

private:
    void signedInChanged(bool signedIn);
};

extern const Provider<std::shared_ptr<AuthChangeNotifier>> authChangeNotifierProvider;

class AppRouter : public QObject {
    Q_OBJECT
public:
    static inline const QString kInitialLocation = QStringLiteral("/splash");

    AppRouter(ProviderContainer& scope, std::shared_ptr<AuthChangeNotifier> refresh,
              QString initialLocation = kInitialLocation);

    RouterCore& core() { return *core_; }
    const RouterCore::Entry& current() const { return core_->current(); }
    QString path() const { return current().state.path; }

    void go(const QString& location, const QVariant& extra = {}) { core_->go(location, extra); }
    void push(const QString& location, const QVariant& extra = {}, std::function<void(QVariant)> onResult = {})
    {
        core_->push(location, extra, std::move(onResult));
    }
    bool pop(const QVariant& result = {}) { return core_->pop(result); }

    // The width the conversation route's redirect reads; the view that shows the router sets it.
    void setWindowWidth(std::function<double()> width) { width_ = std::move(width); }

signals:
    void changed();

private:
    ProviderContainer& scope_;
    std::shared_ptr<AuthChangeNotifier> refresh_;
    std::function<double()> width_;
    std::unique_ptr<RouterCore> core_;
};

extern const Provider<std::shared_ptr<AppRouter>> appRouterProvider;

// Goes to the primary tab at index 0..3; others are ignored.
void switchPrimaryTab(AppRouter& router, int index);
void switchPrimaryTabByPath(AppRouter& router, const QString& path);
