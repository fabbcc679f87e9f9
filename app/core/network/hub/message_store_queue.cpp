#include "app/core/network/hub/message_store_queue.h"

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
    State& s = *state_;
    const bool plain = entry.plain();
    s.waiting.push_back(std::move(entry));
    if (plain && s.plainLead + 1 == s.waiting.size()) ++s.plainLead;
    // A batch far larger than the service sends must not pile up unbounded.
    if (!deferred || s.waiting.size() >= groupCap) {
        flush();
        return;
    }
    if (s.plainLead < sliceRows || s.due) return;
    if (s.stream) {
        if (!s.stream->ended) feed(state_, false);
    } else if (!s.writing) {
        fireAndForget("ws.store", write(state_));
    }
}

void MessageStoreQueue::recountPlainLead(State& state)
{
    state.plainLead = 0;
    while (state.plainLead < state.waiting.size() && state.waiting[state.plainLead].plain()) ++state.plainLead;
}

void MessageStoreQueue::feed(const std::shared_ptr<State>& state, bool last)
{
    Stream& stream = *state->stream;
    const size_t n = std::min(state->plainLead, groupCap - std::min(groupCap, stream.entries.size()));
    if (n > 0) {
        const auto entriesEnd = state->waiting.begin() + ptrdiff_t(n);
        stream.entries.insert(stream.entries.end(), std::make_move_iterator(state->waiting.begin()),
                              std::make_move_iterator(entriesEnd));
        state->waiting.erase(state->waiting.begin(), entriesEnd);
        const auto messagesEnd = state->messages.begin() + ptrdiff_t(n);
        std::vector<Message> slice(std::make_move_iterator(state->messages.begin()), std::make_move_iterator(messagesEnd));
        state->messages.erase(state->messages.begin(), messagesEnd);
        state->plainLead -= n;
        for (const Message& m : slice) stream.ids.push_back(m.id);
        stream.slices.push_back(std::move(slice));
    }
    if (last || stream.entries.size() >= groupCap) stream.ended = true;
    // The store goes on here, with this slice, up to where it waits for the next.
    if (auto wake = std::exchange(stream.wake, std::nullopt)) wake->complete();
}

Task<std::optional<std::vector<Message>>> MessageStoreQueue::nextSlice(std::shared_ptr<Stream> stream)
{
    while (stream->slices.empty() && !stream->ended) {
        const Completer<void> wake;
        stream->wake = wake;
        co_await wake.future();
    }
    if (stream->slices.empty()) co_return std::nullopt;
    std::vector<Message> slice = std::move(stream->slices.front());
    stream->slices.pop_front();
    co_return std::optional<std::vector<Message>>(std::move(slice));
}

Task<void> MessageStoreQueue::writeFed(std::shared_ptr<State> state)
{
    const auto stream = std::make_shared<Stream>();
    stream->entries.reserve(groupCap);
    stream->ids.reserve(groupCap);
    state->stream = stream;
    feed(state, false);
    // Other statements wait while the transaction is open: it ends with this turn at the latest.
    if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app,
            [weak = std::weak_ptr<State>(state), fed = std::weak_ptr<Stream>(stream)] {
                const auto s = weak.lock();
                const auto open = fed.lock();
                if (s && open && s->stream == open && !open->ended) feed(s, true);
            },
            Qt::QueuedConnection);
    }
    std::vector<bool> stored;
    std::optional<std::string> error;
    try {
        const auto persistence = state->source ? state->source() : nullptr;
        if (!persistence) throw std::runtime_error("no message store bound");
        // Named: GCC 12 may destroy a temporary of a co_await expression twice.
        WsMessagePersistence::NextSlice next = [stream] { return nextSlice(stream); };
        stored = co_await persistence->upsertFinalizedFed(std::move(next));
    } catch (...) {
        error = errorText(std::current_exception());
    }
    stream->ended = true;
    state->stream.reset();
    for (size_t i = 0; i < stream->entries.size(); ++i) {
        const bool ok = i < stored.size() && stored[i];
        if (!ok) wsnotifier::logger.e("db upsert failed id=" + stream->ids[i].toStdString(), error);
    }
    // Completing resumes the waiting handlers here; they may store again.
    for (size_t i = 0; i < stream->entries.size(); ++i) {
        try {
            stream->entries[i].done(i < stored.size() && stored[i]);
        } catch (...) {
            wsnotifier::logger.w("store outcome", std::current_exception()); // the others still learn theirs
        }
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
    if (state_->stream && !state_->stream->ended) return feed(state_, true);
    if (state_->writing) return; // the write running picks up what is due when it ends
    fireAndForget("ws.store", write(state_));
}

void MessageStoreQueue::close()
{
    if (state_->closed) return;
    state_->closed = true;
    std::vector<Entry> waiting = std::exchange(state_->waiting, {});
    state_->messages.clear();
    state_->plainLead = 0;
    // A fed write commits what it took; its entries learn their outcome from it.
    if (state_->stream && !state_->stream->ended) feed(state_, true);
    for (Entry& entry : waiting) entry.done(false);
}

size_t MessageStoreQueue::waiting() const { return state_->waiting.size(); }

void MessageStoreQueue::schedule(const std::shared_ptr<State>& state)
{
    // A write running picks up what is due when it ends; a fed one is ended for it.
    if (state->scheduled || (state->writing && !state->stream)) return;
    state->scheduled = true;
    auto start = [weak = std::weak_ptr<State>(state)] {
        const auto s = weak.lock();
        if (!s) return;
        s->scheduled = false;
        if (s->stream && !s->stream->ended && !s->closed) return feed(s, true);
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
    while (!state->closed) {
        if (!state->due && state->plainLead >= sliceRows) {
            co_await writeFed(state);
            continue;
        }
        if (!state->due || state->waiting.empty()) break;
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
        recountPlainLead(*state);
        std::vector<QString> ids;
        std::vector<std::optional<RatchetStepRef>> steps;
        // Entries of the group that hold a message, in the order of `messages`.
        std::vector<size_t> messageEntries;
        // Steps without a message: they commit with the first transaction that commits.
        std::vector<RatchetStepRef> loose;
        ids.reserve(messages.size());
        steps.reserve(messages.size());
        messageEntries.reserve(messages.size());
        bool anyStep = false;
        for (size_t i = 0; i < group.size(); ++i) {
            Entry& entry = group[i];
            if (entry.stepOnly) {
                loose.push_back(*entry.step);
                continue;
            }
            ids.push_back(messages[messageEntries.size()].id);
            messageEntries.push_back(i);
            anyStep = anyStep || entry.step.has_value();
            steps.push_back(std::move(entry.step));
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
        for (size_t i = 0; i < messageEntries.size(); ++i) outcome[messageEntries[i]] = i < stored.size() && stored[i];
        for (size_t i = 0; i < group.size(); ++i) {
            try {
                group[i].done(outcome[i]);
            } catch (...) {
                wsnotifier::logger.w("store outcome", std::current_exception()); // the others still learn theirs
            }
        }
    }
    state->writing = false;
}
