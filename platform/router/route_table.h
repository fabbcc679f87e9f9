#pragma once
// A declarative URL route table and its matching: path patterns with ":name" segments, shell
// routes that group children under one frame, and per-route redirects. No widgets: the pages
// that show a match live with the navigators above this layer.
//
//   std::vector<RouteDef> routes{
//       RouteDef::page("/welcome"),
//       RouteDef::shell("shell", {RouteDef::page("/chat"), RouteDef::page("/contacts")}),
//       RouteDef::page("/chat/:sessionId").withRedirect(wideChatRedirect),
//   };
//   std::optional<RouteMatch> m = matchRoute(routes, "/chat/c1?name=Ann");

#include <QMap>
#include <QString>
#include <QUrlQuery>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

// What a page or a redirect sees of the location it is built for.
struct RouteState {
    QString location;     // path and query, as navigated to
    QString path;         // the path alone
    QString pattern;      // the matched route's pattern ("/chat/:sessionId"), empty when unmatched
    QString shell;        // name of the shell route around the match, empty when none
    QMap<QString, QString> params;
    QUrlQuery query;
    QVariant extra;       // the object passed along with the navigation

    // The decoded value of a query key, or none when the key is absent.
    std::optional<QString> queryValue(const QString& key) const;
    QString param(const QString& name) const { return params.value(name); }
};

// A redirect answers the location to go to instead, or none to stay.
using RouteRedirect = std::function<std::optional<QString>(const RouteState&)>;

struct RouteDef {
    QString path;    // pattern; empty for a shell route
    QString name;    // shell name; the page key of a page route is its pattern
    RouteRedirect redirect;
    std::vector<RouteDef> children; // a shell route's pages

    static RouteDef page(QString path) { return RouteDef{std::move(path), {}, {}, {}}; }
    static RouteDef shell(QString name, std::vector<RouteDef> children)
    {
        return RouteDef{{}, std::move(name), {}, std::move(children)};
    }
    RouteDef withRedirect(RouteRedirect r) &&
    {
        redirect = std::move(r);
        return std::move(*this);
    }
    bool isShell() const { return path.isEmpty(); }
};

struct RouteMatch {
    RouteState state;
    const RouteDef* route = nullptr; // the page route matched (never a shell)
};

// The state of a location before matching: path, query and extra filled in.
RouteState routeStateFor(const QString& location, const QVariant& extra = {});

// The first route, in table order (a shell's children in their place), whose pattern matches
// the location's path segment by segment; none when no route does.
std::optional<RouteMatch> matchRoute(const std::vector<RouteDef>& routes, const QString& location,
                                     const QVariant& extra = {});
