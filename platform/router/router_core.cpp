/*
 * Keeps a stack of settled locations that is never empty, as current() requires. Navigations run
 * through resolve before the stack is touched, and each entry's route points into routes_, which
 * must therefore not change afterwards.
 */
#include "platform/router/router_core.h"

#include "platform/log/logger.h"

namespace {
const Logger routerLog{"router"};
}

RouterCore::RouterCore(std::vector<RouteDef> routes, RouteRedirect topRedirect, QString initialLocation, QObject* parent)
    : QObject(parent), routes_(std::move(routes)), topRedirect_(std::move(topRedirect))
{
    // No changed() is emitted here; a view has to read the first location itself.
    stack_.push_back(resolve(std::move(initialLocation), {}));
}

RouterCore::Entry RouterCore::resolve(QString location, QVariant extra) const
{
    QStringList seen;
    for (;;) {
        // With a limit of 5, six different locations are tried; a sixth redirect ends on the error
        // entry.
        if (seen.contains(location) || seen.size() > kRedirectLimit) {
            seen.append(location);
            Entry loop{routeStateFor(location, extra), nullptr, QStringLiteral("redirect loop: ") + seen.join(QStringLiteral(" -> "))};
            routerLog.w(loop.error);
            return loop;
        }
        seen.append(location);
        std::optional<RouteMatch> match = matchRoute(routes_, location, extra);
        const RouteState state = match ? match->state : routeStateFor(location, extra);
        // Runs before the match is checked, so it can also redirect a location no route matches.
        // Each new target passes through it again.
        if (topRedirect_) {
            // Answering the same location counts as staying; otherwise it would be reported as a
            // loop.
            if (std::optional<QString> to = topRedirect_(state); to && *to != location) {
                location = *to;
                continue;
            }
        }
        if (!match) return Entry{state, nullptr, QStringLiteral("no route for location: ") + location};
        if (match->route->redirect) {
            if (std::optional<QString> to = match->route->redirect(state); to && *to != location) {
                location = *to;
                continue;
            }
        }
        return Entry{state, match->route, {}};
    }
}

void RouterCore::replaceStack(Entry entry)
{
    // The old stack is moved out first, so a callback that navigates changes the new stack and not
    // the one being iterated. The topmost page answers first.
    std::vector<Entry> dropped = std::move(stack_);
    stack_.clear();
    stack_.push_back(std::move(entry));
    // Pages left without a result still answer their callers.
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        if (it->onResult) it->onResult(QVariant());
    }
    emit changed();
}

void RouterCore::go(const QString& location, const QVariant& extra)
{
    replaceStack(resolve(location, extra));
}

void RouterCore::push(const QString& location, const QVariant& extra, std::function<void(QVariant)> onResult)
{
    Entry entry = resolve(location, extra);
    // The callback belongs to the settled entry, even when redirects led elsewhere or to an error.
    entry.onResult = std::move(onResult);
    stack_.push_back(std::move(entry));
    emit changed();
}

bool RouterCore::pop(const QVariant& result)
{
    if (!canPop()) return false;
    // Taken out before the signal, so listeners and then the callback see the shortened stack.
    Entry top = std::move(stack_.back());
    stack_.pop_back();
    emit changed();
    if (top.onResult) top.onResult(result);
    return true;
}

void RouterCore::refresh()
{
    const Entry& top = current();
    Entry again = resolve(top.state.location, top.state.extra);
    // An unchanged outcome keeps the whole stack; a different one also drops the pages beneath,
    // whose callers get an invalid QVariant.
    if (again.state.location == top.state.location && again.route == top.route) return;
    replaceStack(std::move(again));
}
