#pragma once
// Where agent questions found in incoming messages are noted and answered ones resolved.

#include "platform/state/ports.h"
#include "platform/state/state.h"

#include <QString>

#include <cstdint>
#include <memory>

class AgentAskSink {
public:
    virtual ~AgentAskSink() = default;
    // Ignored for an empty id or an ask id already known.
    virtual void noteAsk(const QString& askId, const QString& chatId, int64_t deadlineMs) = 0;
    // Nothing unless the ask is pending.
    virtual void resolveAsk(const QString& askId) = 0;
};

inline const Provider<std::shared_ptr<AgentAskSink>> agentAskSinkProvider{
    "agentAskSink", [](Ref&) { return std::shared_ptr<AgentAskSink>(); }};
inline const PortDeclaration agentAskSinkPort = declarePort(agentAskSinkProvider);
