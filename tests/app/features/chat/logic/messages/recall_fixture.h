#pragma once
// The message notifier's fixture with what recall and deletion tests add: a recall purger that
// does what the application's does to storage and to the open conversation, recall requests
// running in the background, and the service's answers to them.

#include "app/core/network/hub/neighbour_ports.h"
#include "app/features/chat/logic/messages/recall_notice.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"

#include <memory>
#include <optional>
#include <vector>

namespace messagestest {

// Stores the tombstone, deletes the row and drops the message through the conversation's
// drop hook.
class StandInPurger : public RecallPurgerPort {
public:
    explicit StandInPurger(ProviderContainer** scope) : scope_(scope) {}
    void setAckSink(AckSink) override {}
    Task<void> applyRecall(std::optional<Envelope> envelope, QString chatId, QString targetMessageId) override;

    std::vector<QString> purged;
    bool fail = false;

private:
    ProviderContainer** scope_;
};

// One sendRecall running on its own; its outcome once it has ended.
struct RunningRecall {
    std::optional<RecallOutcome> outcome;
    Task<void> task;
};

class RecallFixture : public MessageNotifierFixture {
protected:
    void startWithPurger(std::vector<ProviderOverride> extra = {});
    std::shared_ptr<RunningRecall> recall(const QString& messageId, const QString& chatId = kChat);
    // The trace id of the last recall frame handed to the realtime port.
    QString lastRecallTrace() const;
    // The service's answers, as the hub hands them to the conversation.
    void answerAck(const QString& traceId, const QString& messageId = QStringLiteral("rcl:x"));
    void answerError(const QString& traceId, const QString& code);
    // The service's echo of the recall, as the hub passes it to the recall trace registry.
    void answerEcho(const QString& traceId);
    bool ended(const RunningRecall& r) const { return r.outcome.has_value(); }
    // Keeps spinning until the recall ended; false when it did not.
    bool waitEnded(const RunningRecall& r);

    static Message ownText(const QString& id, int64_t at, const QString& text = QStringLiteral("mine"));

    std::shared_ptr<StandInPurger> purger;
    ProviderContainer* scopePtr = nullptr;
};

} // namespace messagestest
