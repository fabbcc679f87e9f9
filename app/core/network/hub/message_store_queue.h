#pragma once
// Stores the hub's finished messages in groups: what waits when a write begins goes to the
// database together, in one transaction (one disk flush), and each message learns its own
// outcome. A store is written at the next turn of the event loop with everything that arrived
// by then; a deferred store (an offline batch item) waits for flush(), for the next store that
// is not deferred, or for `earlyGroup` of them to wait while no write runs, so a batch costs a
// flush per thousand items at most instead of one per item. The ratchet step
// that opened a message is saved in the transaction that stores it; the step of a frame that
// is handled without storing a message (dropped by rule) goes with the next group written, or
// in a transaction of its own when that group stores nothing.
//
//   MessageStoreQueue queue([&] { return scope.read(wsMessagePersistenceProvider); });
//   const bool durable = co_await queue.store(message);

#include "app/core/models/message.h"
#include "app/core/network/hub/ratchet_step_ref.h"
#include "app/core/network/hub/ws_message_persistence.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MessageStoreQueue {
public:
    // Messages per transaction at most; the rest go in the next one.
    static constexpr size_t groupCap = 5000;
    // Deferred stores that start a write of their own when none runs: a large batch is written
    // in a few groups while the rest of it is still being handled, instead of all at its end.
    static constexpr size_t earlyGroup = 1000;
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
    // coroutine waiting on each would cost far more than storing it. Once a large group has
    // its outcomes, its callbacks are dropped on a pool thread: they capture plain values only.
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
    };
    struct State {
        Source source;
        StepSaverSource steps;
        std::vector<Entry> waiting;
        // The messages of the waiting entries, in their order: handed to the store as they are.
        std::vector<Message> messages;
        bool due = false;
        bool writing = false;
        bool scheduled = false;
        bool closed = false;
    };
    void push(Entry entry, bool deferred);
    static void schedule(const std::shared_ptr<State>& state);
    static Task<void> write(std::shared_ptr<State> state);

    std::shared_ptr<State> state_ = std::make_shared<State>();
};
