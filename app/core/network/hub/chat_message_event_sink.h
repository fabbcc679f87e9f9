#pragma once
// One conversation's receiver of chat events (the conversation's message notifier), and the
// port that finds it by chat id. The hub awaits each operation before its next step.

#include "app/core/models/envelope.h"
#include "app/core/models/message.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ChatMessageEventSink {
public:
    virtual ~ChatMessageEventSink() = default;
    // A live "message.send" of this conversation; the hub stores it itself.
    // The frame stays alive until the returned task ends (the hub awaits it).
    virtual Task<void> onReceive(const Envelope& envelope) = 0;
    virtual Task<void> onAck(Envelope envelope) = 0;
    // The service has the send of this trace, but its message is not stored yet: it stays
    // pending (not sent, not given up) until onAck follows the store.
    virtual void onAckAwaitingStore(const QString& traceId) { (void)traceId; }
    virtual Task<void> onMessageError(Envelope envelope) = 0;
    virtual Task<void> onDelivered(Envelope envelope) = 0;
    virtual Task<void> onReply(Envelope envelope) = 0;
    virtual Task<void> onStreamStart(Envelope envelope) = 0;
    virtual Task<void> onStreamDelta(Envelope envelope) = 0;
    virtual Task<void> onStreamDone(Envelope envelope) = 0;
    virtual Task<void> onStreamFailed(Envelope envelope) = 0;
    virtual Task<void> onReaction(Envelope envelope) = 0;
    // The client message id of the optimistic message sent with that trace, or none.
    virtual std::optional<QString> pendingClientIdForTrace(const QString& traceId) const = 0;
    // A streaming message first, else a listed one.
    virtual std::optional<Message> sealedMessageById(const QString& messageId) const = 0;
    virtual Task<void> refreshFromDb() = 0;
};

// Chat id to that conversation's sink, created on first use. Empty while unbound.
using ChatMessageSinkResolver = std::function<std::shared_ptr<ChatMessageEventSink>(const QString& chatId)>;

inline const Provider<ChatMessageSinkResolver> chatMessageSinkResolverProvider{
    "chatMessageSinkResolver", [](Ref&) { return ChatMessageSinkResolver(); }};
