/*
 * Maps route paths to refresh callbacks and runs the one that best fits a location. A page
 * registers a callback under its path and later unregisters with the same pointer, so a page that
 * leaves late cannot remove the entry of its successor.
 */
#include "app/core/router/desktop_refresh.h"

#include <algorithm>

RefreshRegistry::Callback RefreshRegistry::callback(std::function<Task<void>()> run)
{
    return std::make_shared<const std::function<Task<void>()>>(std::move(run));
}

void RefreshRegistry::registerPath(const QString& path, Callback callback)
{
    // Replacing in place keeps at most one entry for each path.
    for (auto& entry : entries_) {
        if (entry.first == path) {
            entry.second = std::move(callback);
            return;
        }
    }
    entries_.append({path, std::move(callback)});
}

void RefreshRegistry::unregisterPath(const QString& path, const Callback& callback)
{
    entries_.removeIf([&](const QPair<QString, Callback>& e) { return e.first == path && e.second == callback; });
}

// The location is taken by value so that it lives in the coroutine's frame while the refresh is
// suspended.
Task<bool> RefreshRegistry::dispatch(QString location)
{
    // Sorting a copy keeps the insertion order of entries_ and leaves the loop unaffected by
    // registrations made during the await. With "/agents" and "/agents/create" registered,
    // "/agents/create" is tried first.
    QList<QPair<QString, Callback>> byLength = entries_;
    std::stable_sort(byLength.begin(), byLength.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [path, callback] : byLength) {
        if (!location.startsWith(path)) continue;
        // Held: the page may unregister while its refresh runs.
        const Callback held = callback;
        // An empty callback still claims its path: nothing runs, yet the result is true and no
        // shorter prefix is tried.
        if (held && *held) co_await (*held)();
        co_return true;
    }
    co_return false;
}

const Provider<std::shared_ptr<RefreshRegistry>> refreshRegistryProvider{
    "refreshRegistry", [](Ref&) { return std::make_shared<RefreshRegistry>(); }};

QString shortcutHint(const QString& key, bool shift)
{
    QStringList parts{QStringLiteral("Ctrl")};
    if (shift) parts << QStringLiteral("Shift");
    parts << key;
    return parts.join(QLatin1Char('+'));
}
