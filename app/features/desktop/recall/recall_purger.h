#pragma once
// Removes one recalled message everywhere on this device, in a fixed order, and leaves a
// tombstone so that it never comes back. The frame that announced the recall is acknowledged
// only once the tombstone is stored.
//
//   co_await purger.applyRecall(frame, chatId, messageId);         // from the hub
//   co_await purger.applyRecall(std::nullopt, chatId, messageId);  // after our own recall

#include "app/core/network/hub/neighbour_ports.h"
#include "platform/state/state.h"

class RecallPurger : public RecallPurgerPort {
public:
    explicit RecallPurger(Ref ref) : ref_(std::move(ref)) {}

    void setAckSink(AckSink sink) override { ackSink_ = std::move(sink); }
    // Fails when the database transaction fails; nothing after it runs then.
    Task<void> applyRecall(std::optional<Envelope> envelope, QString chatId, QString messageId) override;

private:
    void purgeMemory(const QString& chatId, const QString& messageId);
    void clearReplyDraft(const QString& chatId, const QString& messageId);
    Task<void> cancelToast(QString chatId);

    Ref ref_;
    AckSink ackSink_;
};

// The application's purger; the root scope binds the hub's recallPurgerProvider to it.
extern const Provider<std::shared_ptr<RecallPurger>> appRecallPurgerProvider;
ProviderOverride recallPurgerBinding();
