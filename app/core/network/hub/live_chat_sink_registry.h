#pragma once
// The open conversations' message notifiers with their drop callbacks, so the recall purge can
// remove a recalled message from a conversation on screen. One per application.

#include "app/core/network/hub/chat_message_event_sink.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class LiveChatSinkRegistry {
public:
    // Removes the given message ids from that conversation's memory.
    using Dropper = std::function<void(const QSet<QString>& messageIds)>;

    // An empty chat id is ignored; a previous entry is replaced.
    void registerSink(const QString& chatId, const ChatMessageEventSink* notifier, Dropper drop);
    // Only when the entry's notifier is the given one.
    void unregisterSink(const QString& chatId, const ChatMessageEventSink* notifier);
    Dropper dropperFor(const QString& chatId) const;

private:
    struct Entry {
        const ChatMessageEventSink* notifier = nullptr;
        Dropper drop;
    };
    QHash<QString, Entry> entries_;
};

inline const Provider<std::shared_ptr<LiveChatSinkRegistry>> liveChatSinkRegistryProvider{
    "liveChatSinkRegistry", [](Ref&) { return std::make_shared<LiveChatSinkRegistry>(); }};
