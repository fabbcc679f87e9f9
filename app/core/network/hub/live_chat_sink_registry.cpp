/*
 * Keeps one entry per conversation id in a hash; a lookup hands out a copy of the callback, empty
 * when the id is unknown.
 */
#include "app/core/network/hub/live_chat_sink_registry.h"

void LiveChatSinkRegistry::registerSink(const QString& chatId, const ChatMessageEventSink* notifier, Dropper drop)
{
    if (chatId.isEmpty()) return;
    entries_.insert(chatId, Entry{notifier, std::move(drop)});
}

void LiveChatSinkRegistry::unregisterSink(const QString& chatId, const ChatMessageEventSink* notifier)
{
    auto it = entries_.find(chatId);
    // If B has replaced A under this id, A's late unregister leaves B's entry alone.
    if (it != entries_.end() && it->notifier == notifier) entries_.erase(it);
}

LiveChatSinkRegistry::Dropper LiveChatSinkRegistry::dropperFor(const QString& chatId) const
{
    auto it = entries_.constFind(chatId);
    return it == entries_.constEnd() ? Dropper() : it->drop;
}
