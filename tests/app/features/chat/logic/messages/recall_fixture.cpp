/*
 * Runs recalls in the background and plays the service's answers to them. A test starts with the
 * purger installed, calls recall, reads the trace of the frame that went out, and passes it to one
 * of the answer methods. The outcome appears in the shared RunningRecall once sendRecall returns.
 * The trace must be read after the frame was sent, as it is empty before that.
 */
#include "tests/app/features/chat/logic/messages/recall_fixture.h"

#include "app/core/db/caches/recall_tombstone_repository.h"
#include "app/core/network/hub/live_chat_sink_registry.h"
#include "app/core/network/hub/recall_trace_registry.h"
#include "app/features/chat/data/chat_message_repository.h"

#include <stdexcept>

namespace messagestest {

// Records the target before it can fail, so a test can see the attempt even when nothing was
// deleted. The tombstone is stored before the row is deleted and the open conversation is told
// last. Repositories or a drop hook that do not exist are skipped.
Task<void> StandInPurger::applyRecall(std::optional<Envelope>, QString chatId, QString targetMessageId)
{
    purged.push_back(targetMessageId);
    if (fail) throw std::runtime_error("disk full");
    ProviderContainer& scope = **scope_;
    const QSet<QString> ids{targetMessageId};
    if (auto tombstones = scope.read(recallTombstoneRepositoryProvider)) co_await tombstones->insert(chatId, targetMessageId);
    if (auto repo = scope.read(chatMessageRepositoryProvider)) co_await repo->deleteByIds(chatId, ids);
    if (auto drop = scope.read(liveChatSinkRegistryProvider)->dropperFor(chatId)) drop(ids);
}

void RecallFixture::startWithPurger(std::vector<ProviderOverride> extra)
{
    // The purger has to exist before the container it reads from, so it gets the address of
    // scopePtr, which is filled in after start.
    purger = std::make_shared<StandInPurger>(&scopePtr);
    extra.push_back(recallPurgerProvider.overrideWithValue(std::shared_ptr<RecallPurgerPort>(purger)));
    start(std::move(extra));
    scopePtr = scope.get();
}

std::shared_ptr<RunningRecall> RecallFixture::recall(const QString& messageId, const QString& chatId)
{
    auto running = std::make_shared<RunningRecall>();
    // Weak: a test may end with its recall still running, which disposal then ends.
    auto body = [](std::shared_ptr<MessageNotifier> n, QString id, std::weak_ptr<RunningRecall> r) -> Task<void> {
        const RecallOutcome outcome = co_await n->sendRecall(id);
        if (auto alive = r.lock()) alive->outcome = outcome;
    };
    // The lambda captures nothing: a coroutine keeps copies of its parameters, while captures
    // would be lost with the lambda object.
    running->task = body(notifier(chatId), messageId, running);
    return running;
}

QString RecallFixture::lastRecallTrace() const
{
    const auto frames = ws->framesOf("message.recall");
    return frames.empty() ? QString() : frames.back().traceId.value_or(QString());
}

void RecallFixture::answerAck(const QString& traceId, const QString& messageId)
{
    Envelope e = frame("message.ack", {{"message_id", json::toStd(messageId)}}, kMe);
    e.traceId = traceId;
    testsupport::runTask(notifier()->onAck(e));
}

void RecallFixture::answerError(const QString& traceId, const QString& code)
{
    Envelope e = frame("message.error", {{"code", json::toStd(code)}, {"reason", "refused"}}, kMe);
    e.traceId = traceId;
    testsupport::runTask(notifier()->onMessageError(e));
}

void RecallFixture::answerEcho(const QString& traceId)
{
    scope->read(recallTraceRegistryProvider)->confirm(traceId);
}

bool RecallFixture::waitEnded(const RunningRecall& r)
{
    return testsupport::spinUntil([&] { return r.outcome.has_value(); });
}

Message RecallFixture::ownText(const QString& id, int64_t at, const QString& text)
{
    return textMessage(id, at, text, kMe);
}

} // namespace messagestest
