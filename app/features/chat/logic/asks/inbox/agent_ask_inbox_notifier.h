#pragma once
// The open agent questions of the whole app, keyed by ask id. Expired entries stay here;
// readers filter them by deadline.

#include "app/core/network/hub/agent_ask_sink.h"
#include "app/features/chat/logic/asks/inbox/pending_ask.h"
#include "platform/state/state.h"

#include <QMap>
#include <QString>

#include <cstdint>

using AgentAskInbox = QMap<QString, PendingAsk>;

class AgentAskInboxNotifier : public StateNotifier<AgentAskInbox>, public AgentAskSink {
public:
    AgentAskInboxNotifier() : StateNotifier(AgentAskInbox{}) {}

    // The first deadline of an ask id stays.
    void noteAsk(const QString& askId, const QString& chatId, int64_t deadlineMs) override;
    void resolveAsk(const QString& askId) override;
    void clearForChat(const QString& chatId);
    void reconcileResolved(const QList<QString>& askIds);
};

extern const NotifierProvider<AgentAskInboxNotifier> agentAskInboxProvider;
