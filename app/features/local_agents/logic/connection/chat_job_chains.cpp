/*
 * Runs a chat's jobs one after another by passing each through that chat's shared serial chain,
 * and counts a job as waiting until it starts. Each link holds the chain and the counters by
 * shared pointer, so it needs neither the map entry nor this object to finish.
 */
#include "app/features/local_agents/logic/connection/chat_job_chains.h"

#include "platform/async/serial_chain.h"
#include "platform/log/logger.h"

namespace {

constexpr Logger kChatChainLog("local_agents.chains");

} // namespace

ChatJobChains::ChatJobChains() : queuedCounts_(std::make_shared<QHash<QString, int>>()), queued_(*queuedCounts_) {}

ChatJobChains::~ChatJobChains() = default;

Task<void> ChatJobChains::enqueue(const QString& chatId, std::function<Task<void>()> job)
{
    std::shared_ptr<SerialChain>& chain = chains_[chatId];
    if (!chain)
        chain = std::make_shared<SerialChain>();
    queued_[chatId] += 1;
    return runLink(chain, queuedCounts_, chatId, std::move(job));
}

Task<void> ChatJobChains::runLink(std::shared_ptr<SerialChain> chain, std::shared_ptr<QHash<QString, int>> queued,
                                  QString chatId, std::function<Task<void>()> job)
{
    auto step = [&]() -> Task<void> {
        // The count drops when the job starts, so with one running and two waiting it reads 2; at
        // zero the entry goes.
        int& count = (*queued)[chatId];
        if (--count <= 0)
            queued->remove(chatId);
        co_await job();
    };
    try {
        co_await chain->run(step);
    } catch (const std::exception& e) {
        kChatChainLog.w("a job of a chat failed", e);
    } catch (...) {
        kChatChainLog.w("a job of a chat failed");
    }
}
