#pragma once
// A broadcast stream of values: every listener gets every value added after it started
// listening, in order, on a later turn of the event loop (never inside add()).
//
//   Broadcast<WsConnStatus> statuses;
//   Broadcast<WsConnStatus>::Subscription sub = statuses.listen([](WsConnStatus s) { ... });
//   statuses.add(WsConnStatus::connected);   // the listener runs after this step returns
//
// The values of all the broadcasts of one thread wait in one queue, in the order they were
// added, and one posted event at a time delivers them: a burst of frames costs one trip through
// the event loop instead of one per frame, and values of different streams keep their order.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace broadcast_detail {

// The calling thread's queue of values waiting for their listeners.
class Lane final : public QObject {
public:
    // A stream's values wait in the stream itself; the lane keeps the order among streams and
    // asks the stream for its next value, one call per value pushed.
    struct Source {
        virtual ~Source() = default;
        virtual void deliverNext() = 0;
    };

    static Lane* current()
    {
        Lane*& lane = here();
        if (!lane) {
            lane = new Lane;
            // A worker thread's lane goes with the thread; the main thread's lives as long as the process.
            Lane** slot = &lane;
            const QCoreApplication* app = QCoreApplication::instance();
            if (QThread* thread = QThread::currentThread(); app && thread != app->thread())
                QObject::connect(thread, &QThread::finished, lane, [slot] {
                    delete *slot;
                    *slot = nullptr;
                }, Qt::DirectConnection);
        }
        return lane;
    }

    // Whether lane is the calling thread's (its address is only compared).
    static bool isCurrent(const Lane* lane) { return here() == lane; }

    void push(std::weak_ptr<Source> source)
    {
        // One entry per value, runs of one source too: folded into one entry, a burst's socket
        // texts lay side by side at the heap's top with nothing between them, and freeing them
        // had the heap trimmed and grown again (page faults) on some runs.
        turns_.push_back(std::move(source));
        arm();
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != deliveryEvent()) return QObject::event(e);
        armed_ = false;
        while (!turns_.empty()) {
            // Nothing is delivered once the stream is gone (its values went with it).
            const std::shared_ptr<Source> source = turns_.front().lock();
            turns_.pop_front();
            // A listener that runs a nested event loop gets the rest delivered inside it, in order.
            if (!turns_.empty()) arm();
            if (source) source->deliverNext();
        }
        return true;
    }

private:
    static Lane*& here()
    {
        thread_local Lane* lane = nullptr;
        return lane;
    }

    static QEvent::Type deliveryEvent()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    void arm()
    {
        if (armed_) return;
        armed_ = true;
        QCoreApplication::postEvent(this, new QEvent(deliveryEvent()));
    }

    std::deque<std::weak_ptr<Source>> turns_;
    bool armed_ = false;
};

// Values waiting for their turn on the lane, kept in one block that is used again instead of a
// heap block per value.
template <typename T> class WaitingValues {
public:
    void push(T&& value)
    {
        // What was taken already goes, once it is most of the block (a listener that keeps the
        // lane busy in a nested loop would otherwise let it grow).
        if (next_ > 64 && next_ * 2 > values_.size()) {
            values_.erase(values_.begin(), values_.begin() + std::ptrdiff_t(next_));
            next_ = 0;
        }
        values_.push_back(std::move(value));
    }
    // The oldest value, moved out first: whoever gets it may push more and so move the block.
    T take()
    {
        T value = std::move(values_[next_++]);
        if (next_ == values_.size()) {
            values_.clear();
            next_ = 0;
        }
        return value;
    }
    size_t size() const { return values_.size() - next_; }
    bool empty() const { return size() == 0; }

private:
    std::vector<T> values_;
    size_t next_ = 0; // values_ before it were taken
};

} // namespace broadcast_detail

template <typename T> class Broadcast {
    struct Listener {
        std::function<void(const T&)> view;
        std::function<void(T&&)> take;
    };
    struct State final : broadcast_detail::Lane::Source {
        // Shared, so a delivery keeps its listener alive without copying its functions.
        std::map<uint64_t, std::shared_ptr<const Listener>> listeners;
        uint64_t nextId = 0;
        broadcast_detail::WaitingValues<T> waiting;

        void deliverNext() override
        {
            T value = waiting.take();
            deliver(*this, value);
        }
    };

public:
    // Stops its listener when cancelled or destroyed.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
        Subscription(Subscription&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.state_.reset(); }
        Subscription& operator=(Subscription&& o) noexcept
        {
            if (this != &o) {
                cancel();
                state_ = std::move(o.state_);
                id_ = o.id_;
                o.state_.reset();
            }
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { cancel(); }
        void cancel()
        {
            if (auto s = state_.lock()) s->listeners.erase(id_);
            state_.reset();
        }

    private:
        std::weak_ptr<State> state_;
        uint64_t id_ = 0;
    };

    Broadcast() = default;
    Broadcast(const Broadcast&) = delete;
    Broadcast& operator=(const Broadcast&) = delete;

    [[nodiscard]] Subscription listen(std::function<void(const T&)> listener)
    {
        const uint64_t id = state_->nextId++;
        state_->listeners.emplace(id, std::make_shared<const Listener>(Listener{std::move(listener), {}}));
        return Subscription(state_, id);
    }

    // As listen(), for a listener that keeps the value: the last listener of a value gets it
    // moved, every other one its own copy.
    [[nodiscard]] Subscription listenTaking(std::function<void(T&&)> listener)
    {
        const uint64_t id = state_->nextId++;
        state_->listeners.emplace(id, std::make_shared<const Listener>(Listener{{}, std::move(listener)}));
        return Subscription(state_, id);
    }

    void add(const T& value) { add(T(value)); }
    void add(T&& value)
    {
        // Values added on another thread are delivered on this stream's own thread, on their own.
        if (!broadcast_detail::Lane::isCurrent(lane_)) {
            QMetaObject::invokeMethod(
                &context_, [weak = std::weak_ptr<State>(state_), value = std::move(value)]() mutable {
                    deliver(weak.lock(), value);
                }, Qt::QueuedConnection);
            return;
        }
        state_->waiting.push(std::move(value));
        lane_->push(state_);
    }

    // For a handler of a TurnQueue item whose value this is: delivers the value now, in that
    // item's place in the thread's order, when nothing of this stream waits; else it queues behind
    // what waits, as add() does. Never to be called where listeners may not run (inside an add()).
    void addInTurn(T&& value)
    {
        if (!state_->waiting.empty() || !broadcast_detail::Lane::isCurrent(lane_)) return add(std::move(value));
        const std::shared_ptr<State> keep = state_; // a listener may destroy this stream
        deliver(*keep, value);
    }

    bool hasListener() const { return !state_->listeners.empty(); }

private:
    static void deliver(const std::shared_ptr<State>& s, T& value)
    {
        if (s) deliver(*s, value);
    }

    // s is kept alive by the caller.
    static void deliver(State& state, T& value)
    {
        State* s = &state;
        // A listener may cancel itself or others: walk by id, not by iterator.
        for (uint64_t id = 0; !s->listeners.empty();) {
            auto it = s->listeners.lower_bound(id);
            if (it == s->listeners.end()) break;
            id = it->first + 1;
            const std::shared_ptr<const Listener> listener = it->second; // the callback may cancel the stored one
            if (!listener->take) {
                listener->view(value);
            } else if (s->listeners.lower_bound(id) == s->listeners.end()) {
                listener->take(std::move(value));
                return;
            } else {
                listener->take(T(value));
            }
        }
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
    QObject context_;
    broadcast_detail::Lane* lane_ = broadcast_detail::Lane::current();
};

// Items of a producer that take their turn among the values of the thread's broadcasts: an item
// pushed now is handled on a later turn of the event loop, where a value added to any broadcast
// at this moment would be delivered, and its handler can hand what it makes of it to listeners
// right there (Broadcast::addInTurn).
//
//   TurnQueue<QString> raw([this](QString&& text) { frames.addInTurn(decode(text)); });
//   raw.push(text);   // decoded and delivered in its turn, one item at a time
//
// The realtime client reads frames this way: each is built, delivered and freed before the next
// is read, instead of a whole burst being built first and freed together.
template <typename Item> class TurnQueue {
    struct State final : broadcast_detail::Lane::Source {
        explicit State(std::function<void(Item&&)> h) : handler(std::move(h)) {}
        std::function<void(Item&&)> handler;
        broadcast_detail::WaitingValues<Item> waiting;

        void deliverNext() override
        {
            if (waiting.empty()) return;
            Item item = waiting.take();
            handler(std::move(item)); // the last use of this state: the handler may drop the queue
        }
    };

public:
    explicit TurnQueue(std::function<void(Item&&)> handler) : state_(std::make_shared<State>(std::move(handler))) {}
    TurnQueue(const TurnQueue&) = delete;
    TurnQueue& operator=(const TurnQueue&) = delete;

    // On the thread that made the queue.
    void push(Item item)
    {
        state_->waiting.push(std::move(item));
        lane_->push(state_);
    }

    // Drops every item not handled yet; their turns pass with nothing done.
    void clear()
    {
        if (state_->waiting.empty()) return;
        state_ = std::make_shared<State>(state_->handler);
    }

    size_t pending() const { return state_->waiting.size(); }

private:
    std::shared_ptr<State> state_;
    broadcast_detail::Lane* lane_ = broadcast_detail::Lane::current();
};
