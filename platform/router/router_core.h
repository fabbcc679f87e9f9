#pragma once
// The location half of the application's router: resolves a navigation through the top-level
// redirect and the matched route's own redirect until it settles, keeps the stack of pushed
// locations with their result callbacks, and re-runs the redirects when asked to refresh.
// A redirect chain that comes back to a location, or runs past the limit, ends on the error
// state, logged.
//
//   RouterCore router(routes, authRedirect, "/splash");
//   QObject::connect(&router, &RouterCore::changed, view, &RouterView::sync);
//   router.go("/chat/c1?name=Ann");
//   router.push("/settings", {}, [](QVariant result) { ... });

#include "platform/router/route_table.h"

#include <QObject>

#include <functional>
#include <vector>

class RouterCore : public QObject {
    Q_OBJECT
public:
    static constexpr int kRedirectLimit = 5;

    // One settled location: matched, or the error page with its reason.
    struct Entry {
        RouteState state;
        const RouteDef* route = nullptr; // none on the error page
        QString error;                   // why the error page shows; empty when matched
        std::function<void(QVariant)> onResult;
        bool isError() const { return route == nullptr; }
    };

    RouterCore(std::vector<RouteDef> routes, RouteRedirect topRedirect, QString initialLocation,
               QObject* parent = nullptr);

    // Replaces the whole stack with the location.
    void go(const QString& location, const QVariant& extra = {});
    // Adds the location above the current one; onResult gets what pop hands back (an invalid
    // QVariant when the page is left without a result or replaced by a go).
    void push(const QString& location, const QVariant& extra = {}, std::function<void(QVariant)> onResult = {});
    bool canPop() const { return stack_.size() > 1; }
    // Removes the top location; false when it is the only one.
    bool pop(const QVariant& result = {});
    // Runs the redirects again on the current location, as after a change they read.
    void refresh();

    const Entry& current() const { return stack_.back(); }
    const std::vector<Entry>& stack() const { return stack_; }
    const std::vector<RouteDef>& routes() const { return routes_; }

signals:
    // The current location or the stack changed.
    void changed();

private:
    Entry resolve(QString location, QVariant extra) const;
    void replaceStack(Entry entry);

    std::vector<RouteDef> routes_;
    RouteRedirect topRedirect_;
    std::vector<Entry> stack_;
};
