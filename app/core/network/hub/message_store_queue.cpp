#include "app/core/network/hub/message_store_queue.h"

#include "app/core/db/free_off_thread.h"
#include "app/core/network/hub/ws_notifier_log.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

MessageStoreQueue::MessageStoreQueue(Source source, StepSaverSource steps)
{
    state_->source = std::move(source);
    state_->steps = std::move(steps);
}

MessageStoreQueue::~MessageStoreQueue() { close(); }

Completer<bool> MessageStoreQueue::enqueue(Message message, bool deferred, std::optional<RatchetStepRef> step)
{
    Completer<bool> done;
    enqueueThen(std::move(message), deferred, std::move(step), [done](bool durable) mutable { done.complete(durable); });
    return done;
}

void MessageStoreQueue::enqueueThen(Message message, bool deferred, std::optional<RatchetStepRef> step, Done done)
{
    if (state_->closed) {
        done(false);
        return;
    }
    // A batch fills the group: room for it at once instead of growing (and moving) step by step.
    if (deferred && state_->messages.capacity() < groupCap) {
        state_->messages.reserve(groupCap);
        state_->waiting.reserve(groupCap);
    }
    state_->messages.push_back(std::move(message));
    push(Entry{std::move(done), std::move(step)}, deferred);
}

Completer<bool> MessageStoreQueue::enqueueStep(RatchetStepRef step, bool deferred)
{
    Completer<bool> done;
    if (state_->closed) {
        done.complete(false);
        return done;
    }
    push(Entry{[done](bool saved) mutable { done.complete(saved); }, std::move(step), true}, deferred);
    return done;
}

void MessageStoreQueue::push(Entry entry, bool deferred)
{
    state_->waiting.push_back(std::move(entry));
    // A batch far larger than the service sends must not pile up unbounded.
    if (!deferred || state_->waiting.size() >= groupCap) {
        flush();
    } else if (state_->waiting.size() >= earlyGroup && !state_->writing && !state_->scheduled) {
        // Written while the batch's later items are handled; those wait for the next group.
        flushNow();
    }
}

Task<bool> MessageStoreQueue::store(Message message, std::optional<RatchetStepRef> step)
{
    const Completer<bool> done = enqueue(std::move(message), false, std::move(step));
    const bool stored = co_await done.future();
    co_return stored;
}

void MessageStoreQueue::flush()
{
    if (state_->closed) return;
    state_->due = true;
    schedule(state_);
}

void MessageStoreQueue::flushNow()
{
    if (state_->closed) return;
    state_->due = true;
    if (state_->writing) return; // the write running picks up what is due when it ends
    fireAndForget("ws.store", write(state_));
}

void MessageStoreQueue::close()
{
    if (state_->closed) return;
    state_->closed = true;
    std::vector<Entry> waiting = std::exchange(state_->waiting, {});
    state_->messages.clear();
    for (Entry& entry : waiting) entry.done(false);
}

size_t MessageStoreQueue::waiting() const { return state_->waiting.size(); }

void MessageStoreQueue::schedule(const std::shared_ptr<State>& state)
{
    // A write running picks up what is due when it ends.
    if (state->scheduled || state->writing) return;
    state->scheduled = true;
    auto start = [weak = std::weak_ptr<State>(state)] {
        const auto s = weak.lock();
        if (!s) return;
        s->scheduled = false;
        if (s->writing) return; // begun meanwhile by flushNow(): it picks up what is due
        fireAndForget("ws.store", write(s));
    };
    // The next turn: frames read in this one join the same transaction.
    if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(start), Qt::QueuedConnection);
    } else {
        start();
    }
}

Task<void> MessageStoreQueue::write(std::shared_ptr<State> state)
{
    state->writing = true;
    while (state->due && !state->waiting.empty() && !state->closed) {
        std::vector<Entry> group;
        std::vector<Message> messages;
        if (state->waiting.size() <= groupCap) {
            group = std::exchange(state->waiting, {});
            messages = std::exchange(state->messages, {});
        } else {
            const auto cut = state->waiting.begin() + ptrdiff_t(groupCap);
            group.assign(std::make_move_iterator(state->waiting.begin()), std::make_move_iterator(cut));
            state->waiting.erase(state->waiting.begin(), cut);
            const auto withMessage = std::count_if(group.begin(), group.end(), [](const Entry& e) { return !e.stepOnly; });
            const auto messagesCut = state->messages.begin() + ptrdiff_t(withMessage);
            messages.assign(std::make_move_iterator(state->messages.begin()), std::make_move_iterator(messagesCut));
            state->messages.erase(state->messages.begin(), messagesCut);
        }
        state->due = !state->waiting.empty();
        std::vector<QString> ids;
        std::vector<std::optional<RatchetStepRef>> steps;
        // Entries of the group that hold a message, in the order of `messages`; none while every
        // entry holds one (the entries are then in that order themselves).
        std::vector<size_t> messageEntries;
        // Steps without a message: they commit with the first transaction that commits.
        std::vector<RatchetStepRef> loose;
        ids.reserve(messages.size());
        bool anyStep = false;
        for (const Entry& entry : group) {
            if (entry.stepOnly) {
                loose.push_back(*entry.step);
            } else {
                anyStep = anyStep || entry.step.has_value();
            }
        }
        // A batch of thousands without encryption has no step at all: no list of them is made.
        if (anyStep) steps.reserve(messages.size());
        if (!loose.empty()) messageEntries.reserve(messages.size());
        for (size_t i = 0, m = 0; i < group.size(); ++i) {
            Entry& entry = group[i];
            if (entry.stepOnly) continue;
            ids.push_back(messages[m++].id);
            if (!loose.empty()) messageEntries.push_back(i);
            if (anyStep) steps.push_back(std::move(entry.step));
        }
        const auto looseSaved = std::make_shared<bool>(loose.empty());
        WsMessagePersistence::SaveAlongside alongside;
        RatchetStepSaver saver;
        if ((anyStep || !loose.empty()) && state->steps) saver = state->steps();
        if (!saver) *looseSaved = true; // nothing here saves steps
        if (saver) {
            alongside = [saver, steps = std::move(steps), loose,
                         looseSaved](std::vector<size_t> indexes) -> Task<SqlWritePlan> {
                std::vector<RatchetStepRef> refs;
                for (size_t i : indexes)
                    if (i < steps.size() && steps[i]) refs.push_back(*steps[i]);
                const bool withLoose = !*looseSaved;
                if (withLoose) refs.insert(refs.end(), loose.begin(), loose.end());
                if (refs.empty()) co_return SqlWritePlan();
                SqlWritePlan plan = co_await saver(std::move(refs));
                if (!withLoose) co_return plan;
                // The loose steps are saved once this transaction commits.
                auto inner = std::make_shared<SqlWritePlan>(std::move(plan));
                std::vector<SqlStatement> statements = inner->statements;
                co_return SqlWritePlan(std::move(statements), [inner, looseSaved](bool committed) {
                    inner->settle(committed);
                    if (committed) *looseSaved = true;
                });
            };
        }
        std::vector<bool> stored;
        std::optional<std::string> error;
        try {
            const auto persistence = state->source ? state->source() : nullptr;
            if (!persistence) throw std::runtime_error("no message store bound");
            if (alongside) {
                if (!messages.empty())
                    stored = co_await persistence->upsertFinalizedManyWith(std::move(messages), alongside);
                // Nothing committed that could carry them: on their own.
                if (!*looseSaved) (void)co_await persistence->upsertFinalizedManyWith({}, alongside);
            } else {
                stored = co_await persistence->upsertFinalizedMany(std::move(messages));
            }
        } catch (...) {
            error = errorText(std::current_exception());
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            const bool ok = i < stored.size() && stored[i];
            if (!ok) wsnotifier::logger.e("db upsert failed id=" + ids[i].toStdString(), error);
        }
        if (!*looseSaved) wsnotifier::logger.w("ratchet steps without a message not saved", error);
        // Completing resumes the waiting handlers here; they may store again.
        std::vector<bool> outcome(group.size(), *looseSaved);
        for (size_t i = 0; i < ids.size(); ++i)
            outcome[messageEntries.empty() ? i : messageEntries[i]] = i < stored.size() && stored[i];
        for (size_t i = 0; i < group.size(); ++i) {
            try {
                group[i].done(outcome[i]);
            } catch (...) {
                wsnotifier::logger.w("store outcome", std::current_exception()); // the others still learn theirs
            }
        }
        // A batch's thousands of callbacks hold its frames (kept for a quarantine): freed here,
        // they would stand between the acknowledgement just queued and its sending.
        freeOffThread(std::move(group));
        freeOffThread(std::move(ids));
    }
    state->writing = false;
}
