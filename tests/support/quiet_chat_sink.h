#pragma once
// A conversation's event sink that does nothing, for tests and benchmarks that need the hub or
// a task to find one; a subclass overrides only what it watches.

#include "app/core/network/hub/chat_message_event_sink.h"

namespace testsupport {

class QuietChatSink : public ChatMessageEventSink {
public:
    Task<void> onReceive(const Envelope&) override { co_return; }
    Task<void> onAck(Envelope) override { co_return; }
    Task<void> onMessageError(Envelope) override { co_return; }
    Task<void> onDelivered(Envelope) override { co_return; }
    Task<void> onReply(Envelope) override { co_return; }
    Task<void> onStreamStart(Envelope) override { co_return; }
    Task<void> onStreamDelta(Envelope) override { co_return; }
    Task<void> onStreamDone(Envelope) override { co_return; }
    Task<void> onStreamFailed(Envelope) override { co_return; }
    Task<void> onReaction(Envelope) override { co_return; }
    std::optional<QString> pendingClientIdForTrace(const QString&) const override { return std::nullopt; }
    std::optional<Message> sealedMessageById(const QString&) const override { return std::nullopt; }
    Task<void> refreshFromDb() override { co_return; }
};

} // namespace testsupport
