/*
 * Splits a location into path and query, then looks for the page route that fits. The search goes
 * through the table depth first and writes pattern, shell and params into the same state that
 * routeStateFor prepared. The match holds a pointer into the caller's table, so that table must
 * outlive it and stay unmodified.
 */
#include "platform/router/route_table.h"

#include <QUrl>

namespace {

QStringList pathSegments(const QString& path)
{
    // Skipping empty parts makes "/chat", "/chat/" and "//chat" equal, and leaves "/" with no
    // segments.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Fills params when every segment matches; a ":name" segment takes any non-empty segment.
bool matchPattern(const QString& pattern, const QString& path, QMap<QString, QString>& params)
{
    const QStringList want = pathSegments(pattern);
    const QStringList have = pathSegments(path);
    if (want.size() != have.size()) return false;
    // Collected aside, so a pattern that fails halfway leaves the caller's params untouched.
    QMap<QString, QString> found;
    for (qsizetype i = 0; i < want.size(); ++i) {
        if (want[i].startsWith(QLatin1Char(':'))) {
            // Decoding comes after the split, so "/chat/a%2Fb" stays two segments and yields
            // "a/b". Literal segments are compared undecoded.
            found.insert(want[i].mid(1), QUrl::fromPercentEncoding(have[i].toUtf8()));
        } else if (want[i] != have[i]) {
            return false;
        }
    }
    params = std::move(found);
    return true;
}

const RouteDef* findIn(const std::vector<RouteDef>& routes, RouteState& state, const QString& shell)
{
    for (const RouteDef& route : routes) {
        if (route.isShell()) {
            // A nested shell passes its own name down, so the innermost one ends up in
            // state.shell.
            if (const RouteDef* inner = findIn(route.children, state, route.name)) return inner;
            continue;
        }
        if (matchPattern(route.path, state.path, state.params)) {
            state.pattern = route.path;
            state.shell = shell;
            return &route;
        }
    }
    return nullptr;
}

} // namespace

std::optional<QString> RouteState::queryValue(const QString& key) const
{
    // A key present without a value gives an empty string, not nullopt.
    if (!query.hasQueryItem(key)) return std::nullopt;
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

RouteState routeStateFor(const QString& location, const QVariant& extra)
{
    RouteState state;
    state.location = location;
    const qsizetype q = location.indexOf(QLatin1Char('?'));
    state.path = q < 0 ? location : location.left(q);
    if (state.path.isEmpty()) state.path = QStringLiteral("/");
    // "+" is a space in the query forms links carry.
    if (q >= 0) state.query.setQuery(location.mid(q + 1).replace(QLatin1Char('+'), QStringLiteral("%20")));
    state.extra = extra;
    return state;
}

std::optional<RouteMatch> matchRoute(const std::vector<RouteDef>& routes, const QString& location, const QVariant& extra)
{
    RouteMatch match{routeStateFor(location, extra), nullptr};
    match.route = findIn(routes, match.state, QString());
    if (!match.route) return std::nullopt;
    return match;
}
