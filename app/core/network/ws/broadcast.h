#pragma once
// A broadcast stream of values: every listener gets every value added after it started
// listening, in order, on a later turn of the event loop (never inside add()).
//
//   Broadcast<WsConnStatus> statuses;
//   Broadcast<WsConnStatus>::Subscription sub = statuses.listen([](WsConnStatus s) { ... });
//   statuses.add(WsConnStatus::connected);   // the listener runs after this step returns

#include <QCoreApplication>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

template <typename T> class Broadcast {
    struct State {
        std::map<uint64_t, std::function<void(const T&)>> listeners;
        uint64_t nextId = 0;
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
        state_->listeners.emplace(id, std::move(listener));
        return Subscription(state_, id);
    }

    void add(T value)
    {
        // Delivery is queued on the context object, so nothing is delivered once the stream is gone.
        std::weak_ptr<State> weak = state_;
        QMetaObject::invokeMethod(
            &context_,
            [weak, value = std::move(value)] {
                auto s = weak.lock();
                if (!s) return;
                // A listener may cancel itself or others: walk by id, not by iterator.
                for (uint64_t id = 0; s->listeners.size();) {
                    auto it = s->listeners.lower_bound(id);
                    if (it == s->listeners.end()) break;
                    id = it->first + 1;
                    auto fn = it->second;
                    fn(value);
                }
            },
            Qt::QueuedConnection);
    }

    bool hasListener() const { return !state_->listeners.empty(); }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
    QObject context_;
};
