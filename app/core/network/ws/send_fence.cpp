/*
 * Holds outgoing frames back until the completers they depend on have finished.
 * SendFences::pending() asks the registered sources which fences are still open for given
 * fragments, and HeldSends::send() takes such a list along with its frame. A single drain()
 * coroutine waits and writes in the order of sending, so one blocked frame also delays the later
 * ones.
 */
#include "app/core/network/ws/send_fence.h"

#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <map>

namespace {

constexpr Logger fenceLog{"ws.send_fence"};

// The owner's thread only, as the clients and session managers that use it.
struct Sources {
    // Ids start at 1, as 0 marks a registration that holds nothing.
    uint64_t next = 1;
    std::map<uint64_t, SendFences::Source> byId;
};

Sources& sources()
{
    static Sources s;
    return s;
}

} // namespace

SendFences::Registration::~Registration()
{
    if (id_) sources().byId.erase(id_);
}

SendFences::Registration& SendFences::Registration::operator=(Registration&& other) noexcept
{
    if (this != &other) {
        if (id_) sources().byId.erase(id_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

SendFences::Registration SendFences::add(Source source)
{
    const uint64_t id = sources().next++;
    sources().byId.emplace(id, std::move(source));
    return Registration(id);
}

std::vector<Completer<void>> SendFences::pending(const std::vector<CiphertextFragmentWire>& fragments)
{
    std::vector<Completer<void>> out;
    for (const auto& [id, source] : sources().byId) {
        Completer<void> fence = source(fragments);
        if (!fence.isCompleted()) out.push_back(std::move(fence));
    }
    return out;
}

void HeldSends::send(QString text, std::vector<Completer<void>> fences, QString what)
{
    // A frame without fences goes straight out only when nothing is held; otherwise it would
    // overtake earlier frames.
    if (held_.empty() && fences.empty()) {
        write_(text);
        return;
    }
    held_.push_back(Held{std::move(text), std::move(fences), std::move(what)});
    if (!draining_) fireAndForget("ws.held_sends", drain());
}

void HeldSends::clear()
{
    if (!held_.empty()) fenceLog.w("dropping " + QString::number(held_.size()) + " held frames: the connection is gone");
    held_.clear();
    // Tells a drain() suspended on a fence that its frame is gone.
    ++generation_;
}

Task<void> HeldSends::drain()
{
    draining_ = true;
    // A copy, since this object and its alive_ may be gone after a co_await.
    const std::shared_ptr<bool> alive = alive_;
    while (!held_.empty()) {
        bool failed = false;
        // The fences of the front frame, awaited one by one; a completed one resumes at once.
        const uint64_t generation = generation_;
        // Moved out so that clear() cannot destroy them during the wait. The frame itself stays in
        // held_, which makes send() queue later frames behind it.
        std::vector<Completer<void>> fences = std::move(held_.front().fences);
        for (Completer<void>& fence : fences) {
            try {
                Task<void> flushed = fence.future();
                co_await flushed;
            } catch (...) {
                if (!*alive) co_return;
                fenceLog.w("frame not sent: its step may not be on disk", std::current_exception());
                // The remaining fences are still awaited before the frame is dropped.
                failed = true;
            }
            if (!*alive) co_return;
        }
        // Without this check a frame queued after clear() would be written with its own fences
        // unawaited.
        if (generation != generation_) continue; // cleared meanwhile: the front is a later frame
        Held front = std::move(held_.front());
        held_.pop_front();
        if (failed) {
            fenceLog.w("dropped held frame " + front.what);
            continue;
        }
        write_(front.text);
    }
    draining_ = false;
}
