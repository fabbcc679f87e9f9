#pragma once
// A notifier owns one concern's state: an immutable value replaced by setState(), which
// publishes the change to listeners and to dependent providers (only when the value differs,
// if the state type has ==). NotifierProvider<N> creates N lazily in a scope.
//
//   class CounterNotifier : public StateNotifier<int> {
//   public:
//       CounterNotifier() : StateNotifier(0) {}
//       void increment() { setState(state() + 1); }
//   };
//   inline const NotifierProvider<CounterNotifier> counterProvider{"counter"};
//
//   container.read(counterProvider.notifier)->increment();
//   int n = container.read(counterProvider);

#include "platform/state/provider_container.h"

// The part of a notifier the scope talks to.
class StateNotifierBase {
public:
    virtual ~StateNotifierBase() = default;
    StateNotifierBase(const StateNotifierBase&) = delete;
    StateNotifierBase& operator=(const StateNotifierBase&) = delete;

    // False before the provider has adopted it and after it was disposed.
    bool mounted() const { return element_ != nullptr; }
    // The provider's reference; throws std::logic_error before the provider adopted this notifier.
    const Ref& ref() const;

protected:
    StateNotifierBase() = default;
    // Called once when the provider discards this notifier (rebuild or disposal).
    virtual void dispose() {}
    void publish(std::shared_ptr<const void> state);
    bool disposed() const { return disposed_; }

private:
    friend class state_detail::Element;
    virtual std::shared_ptr<const void> stateShared() const = 0;
    void attach(state_detail::Element* element, const Ref& ref);
    void detach();

    state_detail::Element* element_ = nullptr;
    std::optional<Ref> ref_;
    bool disposed_ = false;
};

template <typename S> class StateNotifier : public StateNotifierBase {
public:
    using State = S;

    explicit StateNotifier(S initial) : state_(std::make_shared<const S>(std::move(initial))) {}

    // Valid until the next setState.
    const S& state() const { return *state_; }

protected:
    // Ignored once the notifier is disposed.
    void setState(S next)
    {
        if (disposed()) return;
        if constexpr (std::equality_comparable<S>) {
            if (*state_ == next) return;
        }
        state_ = std::make_shared<const S>(std::move(next));
        publish(state_);
    }
    template <typename F> void update(F&& change) { setState(std::forward<F>(change)(state())); }

private:
    std::shared_ptr<const void> stateShared() const override { return state_; }
    std::shared_ptr<const S> state_;
};

template <typename N> class NotifierProvider;

// `provider.notifier`: reading it gives the notifier (std::shared_ptr<N>); watching it
// rebuilds the caller only when the notifier itself is replaced.
template <typename N> class NotifierOf {
public:
    explicit NotifierOf(const NotifierProvider<N>& provider) : provider_(provider) {}
    const ProviderBase& identity() const { return provider_; }

private:
    friend class ProviderContainer;
    friend class Ref;
    static constexpr uint8_t kEdge = state_detail::kInstanceEdge;
    std::shared_ptr<N> extract(state_detail::Element& element) const
    {
        return std::static_pointer_cast<N>(element.notifier());
    }
    const NotifierProvider<N>& provider_;
};

template <typename N> class NotifierProvider : public ProviderBase {
public:
    using Notifier = N;
    using Value = typename N::State;
    using Create = std::function<std::shared_ptr<N>(Ref&)>;

    // Creates N from (Ref&) or from nothing.
    explicit NotifierProvider(std::string name, Lifetime lifetime = Lifetime::keepAlive)
        : NotifierProvider(std::move(name), defaultCreate(), lifetime)
    {
    }
    NotifierProvider(std::string name, Create create, Lifetime lifetime = Lifetime::keepAlive)
        : ProviderBase(std::move(name), lifetime), create_(std::move(create))
    {
    }

    // The factory may return a subclass of N (a fake in tests, a notifier seeded at start-up).
    ProviderOverride overrideWith(Create create) const
    {
        return ProviderOverride(*this, std::make_shared<NotifierProvider<N>>(name(), std::move(create), lifetime()));
    }

    const ProviderBase& identity() const { return *this; }

    const NotifierOf<N> notifier{*this};

private:
    friend class ProviderContainer;
    friend class Ref;
    static constexpr uint8_t kEdge = state_detail::kValueEdge;
    Value extract(state_detail::Element& element) const { return *static_cast<const Value*>(element.value()); }

    static Create defaultCreate()
    {
        return [](Ref& ref) {
            if constexpr (std::is_constructible_v<N, Ref&>) {
                return std::make_shared<N>(ref);
            } else {
                static_assert(std::is_default_constructible_v<N>,
                              "give NotifierProvider a factory, or make N constructible from Ref& or from nothing");
                return std::make_shared<N>();
            }
        };
    }

    state_detail::Built build(Ref& ref) const override
    {
        std::shared_ptr<N> n = create_(ref);
        if (!n) throw std::logic_error("notifier factory of " + name() + " returned null");
        return {nullptr, std::move(n)};
    }
    bool sameValue(const void* a, const void* b) const override { return state_detail::sameValue<Value>(a, b); }

    Create create_;
};

// A notifier whose state anyone may set: the "state provider" of simple selections and flags.
template <typename T> class StateController : public StateNotifier<T> {
public:
    using StateNotifier<T>::StateNotifier;
    using StateNotifier<T>::setState;
    using StateNotifier<T>::update;
};

template <typename T> class StateProvider : public NotifierProvider<StateController<T>> {
public:
    StateProvider(std::string name, T initial, Lifetime lifetime = Lifetime::keepAlive)
        : NotifierProvider<StateController<T>>(std::move(name), createWith(std::move(initial)), lifetime)
    {
    }
    ProviderOverride overrideWithValue(T initial) const { return this->overrideWith(createWith(std::move(initial))); }

private:
    static typename NotifierProvider<StateController<T>>::Create createWith(T initial)
    {
        return [initial = std::move(initial)](Ref&) { return std::make_shared<StateController<T>>(initial); };
    }
};
