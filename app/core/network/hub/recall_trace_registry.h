#pragma once
// Recalls sent and not yet answered, by trace id: routes their "message.ack" and "message.error"
// to the recall's conversation and confirms them when the recall frame comes back.

#include "platform/state/state.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class RecallTraceRegistry {
public:
    void registerTrace(const QString& chatId, std::function<void()> confirm, const QString& traceId);
    // Removes the entry and runs its confirm callback when there was one.
    void confirm(const QString& traceId);
    std::optional<QString> chatFor(const QString& traceId) const;
    void forget(const QString& traceId);

private:
    struct Trace {
        QString chatId;
        std::function<void()> confirm;
    };
    QHash<QString, Trace> traces_;
};

inline const Provider<std::shared_ptr<RecallTraceRegistry>> recallTraceRegistryProvider{
    "recallTraceRegistry", [](Ref&) { return std::make_shared<RecallTraceRegistry>(); }};
