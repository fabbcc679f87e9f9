/*
 * Keeps one pending entry per trace id in a hash; confirm and forget both take it out, and chatFor
 * only looks.
 */
#include "app/core/network/hub/recall_trace_registry.h"

void RecallTraceRegistry::registerTrace(const QString& chatId, std::function<void()> confirm, const QString& traceId)
{
    traces_.insert(traceId, Trace{chatId, std::move(confirm)});
}

void RecallTraceRegistry::confirm(const QString& traceId)
{
    auto it = traces_.find(traceId);
    if (it == traces_.end()) return;
    // Moved out and erased before the call, so the callback may change the registry itself and a
    // repeated confirm finds nothing.
    auto callback = std::move(it->confirm);
    traces_.erase(it);
    if (callback) callback();
}

std::optional<QString> RecallTraceRegistry::chatFor(const QString& traceId) const
{
    auto it = traces_.constFind(traceId);
    if (it == traces_.constEnd()) return std::nullopt;
    return it->chatId;
}

void RecallTraceRegistry::forget(const QString& traceId) { traces_.remove(traceId); }
