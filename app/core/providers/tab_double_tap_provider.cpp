/*
 * Counts quick repeat taps for each shell tab. tapped pairs two taps by path and time, and request
 * publishes the raised counter.
 */
#include "app/core/providers/tab_double_tap_provider.h"

#include "platform/time/clock.h"

void TabDoubleTapNotifier::request(const QString& path)
{
    QHash<QString, int> next = state();
    next[path] = next.value(path) + 1;
    setState(std::move(next));
}

void TabDoubleTapNotifier::tapped(const QString& path)
{
    const int64_t now = Clock::current().nowMs();
    // The bound is inclusive: after a tap at 1000 ms, one at 1320 pairs and one at 1321 starts
    // over.
    if (path == lastPath_ && now - lastAtMs_ <= kWithinMs) {
        // A third quick tap starts a new pair.
        lastPath_.clear();
        request(path);
        return;
    }
    lastPath_ = path;
    lastAtMs_ = now;
}

const NotifierProvider<TabDoubleTapNotifier> tabDoubleTapProvider{
    "tabDoubleTap", [](Ref&) { return std::make_shared<TabDoubleTapNotifier>(); }};
