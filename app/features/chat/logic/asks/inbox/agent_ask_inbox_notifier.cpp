/*
 * Keeps the inbox by editing a copy of the map and publishing it with setState only when an entry
 * was really added or removed, so calls that change nothing wake no listeners.
 */
#include "app/features/chat/logic/asks/inbox/agent_ask_inbox_notifier.h"

const NotifierProvider<AgentAskInboxNotifier> agentAskInboxProvider{"agentAskInbox"};

void AgentAskInboxNotifier::noteAsk(const QString& askId, const QString& chatId, int64_t deadlineMs)
{
    if (askId.isEmpty() || chatId.isEmpty() || state().contains(askId)) return;
    AgentAskInbox next = state();
    next.insert(askId, PendingAsk{askId, PendingAskKind::agentAsk, chatId, deadlineMs});
    setState(std::move(next));
}

void AgentAskInboxNotifier::resolveAsk(const QString& askId)
{
    reconcileResolved({askId});
}

void AgentAskInboxNotifier::clearForChat(const QString& chatId)
{
    AgentAskInbox next;
    for (auto it = state().cbegin(); it != state().cend(); ++it) {
        if (it->chatId != chatId) next.insert(it.key(), *it);
    }
    // The loop only leaves entries out, so a smaller size is enough to tell that something
    // changed.
    if (next.size() < state().size()) setState(std::move(next));
}

void AgentAskInboxNotifier::reconcileResolved(const QList<QString>& askIds)
{
    AgentAskInbox next = state();
    bool removed = false;
    // remove() stands left of the || on purpose: the other way round, the first hit would
    // short-circuit and leave the remaining ids in the map.
    for (const QString& id : askIds) removed = next.remove(id) > 0 || removed;
    if (removed) setState(std::move(next));
}
