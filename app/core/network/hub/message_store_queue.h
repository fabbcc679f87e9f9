#pragma once
// Stores the hub's finished messages in groups: what waits when a write begins goes to the
// database together, in one transaction (one disk flush), and each message learns its own
// outcome. A store is written at the next turn of the event loop with everything that arrived
// by then; a deferred store (an offline batch item) waits for flush() or for the next store
// that is not deferred, so a batch costs one flush instead of one per item. The ratchet step
// that opened a message is saved in the transaction that stores it; the step of a frame that
// is handled without storing a message (dropped by rule) goes with the next group written, or
// in a transaction of its own when that group stores nothing.
//
// Once a slice of deferred messages without a ratchet step waits, their write begins while the
// rest are still being queued: one transaction fed a slice at a time (its rows written meanwhile),
// committed when the group is flushed, when a store that is not deferred arrives, or at the next
// turn of the event loop (so no other statement waits behind it for long). What the fed group
// must not take (a ratchet step, and everything after it) waits for the next write.
//
//   MessageStoreQueue queue([&] { return scope.read(wsMessagePersistenceProvider); });
//   const bool durable = co_await queue.store(message);

#include "app/core/models/message.h"
#include "app/core/network/hub/ratchet_step_ref.h"
#include "app/core/network/hub/ws_message_persistence.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"

#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MessageStoreQueue {
public:
    // Messages per transaction at most; the rest go in the next one.
    static constexpr size_t groupCap = 5000;
    // Messages per slice of a fed write.
    static constexpr size_t sliceRows = 500;
    // The persistence port as it is now; none: every store fails.
    using Source = std::function<std::shared_ptr<WsMessagePersistence>()>;

    // Saves ratchet steps along with their messages; none: steps are not saved here.
    using StepSaverSource = std::function<RatchetStepSaver()>;

    explicit MessageStoreQueue(Source source, StepSaverSource steps = {});
    ~MessageStoreQueue();
    MessageStoreQueue(const MessageStoreQueue&) = delete;
    MessageStoreQueue& operator=(const MessageStoreQueue&) = delete;

    // Completes true once the message is durable, false when it could not be stored (logged).
    Completer<bool> enqueue(Message message, bool deferred = false, std::optional<RatchetStepRef> step = std::nullopt);
    // The same with a plain callback in place of the completer: a batch queues thousands, and a
    // coroutine waiting on each would cost far more than storing it.
    using Done = std::function<void(bool durable)>;
    void enqueueThen(Message message, bool deferred, std::optional<RatchetStepRef> step, Done done);
    Task<bool> store(Message message, std::optional<RatchetStepRef> step = std::nullopt);
    // Saves a step that has no message to go with; true once it is on disk (or nothing here
    // saves steps), false when it stays unsaved (it then goes with the next message stored).
    Completer<bool> enqueueStep(RatchetStepRef step, bool deferred = false);
    // Writes what waits, deferred stores included, at the next turn.
    void flush();
    // The same, begun in this turn: for a caller that has queued everything that belongs
    // together (an offline batch's items), so the write does not wait behind the turn's other
    // work.
    void flushNow();
    // Every waiting store ends false; nothing is written any more.
    void close();
    size_t waiting() const;

private:
    // One waiting store; a message's own entry pairs with the next of `State::messages`.
    struct Entry {
        Done done;
        std::optional<RatchetStepRef> step;
        bool stepOnly = false;
        // A message without a step: a fed write may take it.
        bool plain() const { return !stepOnly && !step; }
    };
    // A fed write: what it took and the slices its store has yet to take.
    struct Stream {
        std::vector<Entry> entries;
        std::vector<QString> ids;
        std::deque<std::vector<Message>> slices;
        std::optional<Completer<void>> wake; // the store waits for a slice
        bool ended = false;
    };
    struct State {
        Source source;
        StepSaverSource steps;
        std::vector<Entry> waiting;
        // The messages of the waiting entries, in their order: handed to the store as they are.
        std::vector<Message> messages;
        // Leading waiting entries that are plain().
        size_t plainLead = 0;
        std::shared_ptr<Stream> stream; // the fed write running, if any
        bool due = false;
        bool writing = false;
        bool scheduled = false;
        bool closed = false;
    };
    void push(Entry entry, bool deferred);
    static void schedule(const std::shared_ptr<State>& state);
    static Task<void> write(std::shared_ptr<State> state);
    static Task<void> writeFed(std::shared_ptr<State> state);
    static Task<std::optional<std::vector<Message>>> nextSlice(std::shared_ptr<Stream> stream);
    // Hands the plain lead to the fed write; last: nothing more after it.
    static void feed(const std::shared_ptr<State>& state, bool last);
    static void recountPlainLead(State& state);

    std::shared_ptr<State> state_ = std::make_shared<State>();
};
