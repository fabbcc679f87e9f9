#pragma once
// The provider scope: owns one live instance (an "element") of every provider read through
// it, created lazily, rebuilt when what it watches changes, disposed with the scope.
// See platform/state/state.h for the whole vocabulary and an example.

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

class ProviderContainer;
class Ref;
class StateNotifierBase;
template <typename P, typename Sel> class Selection;

// keepAlive: lives as long as its scope. autoDispose: released once nothing listens to or
// watches it (checked on the next turn of the event loop) and no KeepAliveLink holds it.
enum class Lifetime { keepAlive, autoDispose };

namespace state_detail {

class Element;
template <typename Member, typename Arg> class FamilyBase;
template <typename T> class FutureNotifier;

enum Edge : uint8_t { kValueEdge = 1, kInstanceEdge = 2 };

struct Built {
    std::shared_ptr<const void> value;
    std::shared_ptr<StateNotifierBase> notifier;
};

using ListenFn = std::function<void(const void* previous, const void* next)>;

struct ListenerSlot {
    ListenFn fn;
    Element* owner = nullptr;
    bool active = true;
};

struct LinkSlot {
    Element* owner = nullptr;
};

struct RefCore {
    Element* element = nullptr;
};

template <typename T> bool sameValue(const void* a, const void* b)
{
    if constexpr (std::equality_comparable<T>) {
        return *static_cast<const T*>(a) == *static_cast<const T*>(b);
    } else {
        return false;
    }
}

} // namespace state_detail

// What every provider is: an identity (its address), a name for diagnostics, a lifetime and
// a way to build its value. Providers are declared once (`inline const`), never copied, and
// outlive every scope that reads them.
class ProviderBase {
public:
    ProviderBase(const ProviderBase&) = delete;
    ProviderBase& operator=(const ProviderBase&) = delete;
    virtual ~ProviderBase() = default;

    const std::string& name() const { return name_; }
    Lifetime lifetime() const { return lifetime_; }
    // The family this provider is a member of, or null.
    const void* family() const { return family_; }

protected:
    ProviderBase(std::string name, Lifetime lifetime) : name_(std::move(name)), lifetime_(lifetime) {}
    void setFamily(const void* family) { family_ = family; }

private:
    friend class state_detail::Element;
    virtual state_detail::Built build(Ref& ref) const = 0;
    virtual bool sameValue(const void* a, const void* b) const = 0;

    std::string name_;
    Lifetime lifetime_;
    const void* family_ = nullptr;
};

// Replaces a provider (or every member of a family) inside one scope. Made by the providers'
// overrideWith / overrideWithValue.
class ProviderOverride {
public:
    using MemberOf = std::function<const ProviderBase&(const ProviderBase& member)>;
    ProviderOverride(const ProviderBase& target, std::shared_ptr<const ProviderBase> replacement)
        : target_(&target), replacement_(std::move(replacement)) {}
    ProviderOverride(const void* family, MemberOf memberOf) : family_(family), memberOf_(std::move(memberOf)) {}

private:
    friend class ProviderContainer;
    const ProviderBase* target_ = nullptr;
    std::shared_ptr<const ProviderBase> replacement_;
    const void* family_ = nullptr;
    MemberOf memberOf_;
};

// A listener's registration; destroying or closing it stops the notifications.
class [[nodiscard]] ProviderSubscription {
public:
    ProviderSubscription() = default;
    explicit ProviderSubscription(std::shared_ptr<state_detail::ListenerSlot> slot) : slot_(std::move(slot)) {}
    ProviderSubscription(ProviderSubscription&&) noexcept = default;
    ProviderSubscription& operator=(ProviderSubscription&& other) noexcept;
    ~ProviderSubscription() { close(); }

    void close();
    bool active() const { return slot_ && slot_->active && slot_->owner; }

private:
    std::shared_ptr<state_detail::ListenerSlot> slot_;
};

// Keeps an autoDispose provider alive until closed (or until the provider rebuilds).
class KeepAliveLink {
public:
    KeepAliveLink() = default;
    explicit KeepAliveLink(std::shared_ptr<state_detail::LinkSlot> slot) : slot_(std::move(slot)) {}
    void close() const;

private:
    std::shared_ptr<state_detail::LinkSlot> slot_;
};

namespace state_detail {

// The live instance of one provider in one scope.
class Element {
public:
    Element(ProviderContainer& container, const ProviderBase& identity, const ProviderBase& definition);
    ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    const ProviderBase& identity() const { return identity_; }
    const std::string& name() const { return identity_.name(); }
    ProviderContainer& container() const { return container_; }

    // Builds, or checks what it watches and rebuilds if needed; rethrows the build's error.
    void ensureFresh();
    const void* value() const { return value_.get(); }
    const std::shared_ptr<StateNotifierBase>& notifier() const { return notifier_; }
    bool hasValue() const { return value_ && !error_; }

    void addDependency(Element& dependency, uint8_t edge);
    std::shared_ptr<ListenerSlot> addListener(ListenFn fn);
    void removeListener(ListenerSlot* slot);
    void fireNow(ListenerSlot& slot);

    void invalidate();
    void dispose();
    void publishNotifierState(std::shared_ptr<const void> state);

    void addOnDispose(std::function<void()> fn) { onDispose_.push_back(std::move(fn)); }
    void addOnCancel(std::function<void()> fn) { onCancel_.push_back(std::move(fn)); }
    void addOnResume(std::function<void()> fn) { onResume_.push_back(std::move(fn)); }
    void addScoped(ProviderSubscription sub) { scoped_.push_back(std::move(sub)); }
    KeepAliveLink keepAlive();
    void closeLink(LinkSlot* slot);

    bool building() const { return building_; }
    bool disposable() const;
    void maybeScheduleDisposal();

    // Rebuilds the listened providers marked stale (no-op when a flush is already running).
    static void flushRebuilds();

private:
    enum class Status { unbuilt, clean, check, dirty };

    void rebuild();
    void commitDependencies();
    void publish(std::shared_ptr<const void> next, uint8_t edges, bool compare);
    void notify(std::shared_ptr<const void> previous, std::shared_ptr<const void> next);
    void deliver(ListenerSlot& slot, const void* previous, const void* next);
    void markDirty(Element* source);
    void markCheck(Element* source);
    void markDependents(uint8_t edges);
    void markDependentsCheck();
    void enqueueIfListened();
    void tearDown();
    void addDependent(Element* dependent, uint8_t edge);
    void removeDependent(Element* dependent);
    bool unused() const { return activeListeners_ == 0 && dependents_.empty(); }
    void becameUsed();
    void becameUnused();
    void runCallbacks(std::vector<std::function<void()>> callbacks, const char* what);

    ProviderContainer& container_;
    const ProviderBase& identity_;
    const ProviderBase& definition_;
    std::shared_ptr<RefCore> ref_;

    Status status_ = Status::unbuilt;
    bool building_ = false;
    bool live_ = false;        // the current build's resources are held
    bool disposed_ = false;
    bool queued_ = false;
    bool notifying_ = false;
    bool cancelled_ = false;

    std::shared_ptr<const void> value_;
    std::exception_ptr error_;
    std::shared_ptr<StateNotifierBase> notifier_;

    std::map<Element*, uint8_t> dependencies_;
    std::map<Element*, uint8_t> nextDependencies_;
    std::map<Element*, uint8_t> dependents_;

    std::vector<std::shared_ptr<ListenerSlot>> listeners_;
    int activeListeners_ = 0;
    std::deque<std::pair<std::shared_ptr<const void>, std::shared_ptr<const void>>> pending_;

    std::vector<std::function<void()>> onDispose_;
    std::vector<std::function<void()>> onCancel_;
    std::vector<std::function<void()>> onResume_;
    std::vector<ProviderSubscription> scoped_;
    std::vector<std::shared_ptr<LinkSlot>> links_;
};

void logListenerFailure(const std::string& providerName, std::exception_ptr error);

template <typename T, typename F> ListenFn wrapListener(F&& onChange)
{
    using Fn = std::decay_t<F>;
    if constexpr (std::is_invocable_v<Fn&, const T*, const T&>) {
        return [fn = Fn(std::forward<F>(onChange))](const void* prev, const void* next) mutable {
            fn(static_cast<const T*>(prev), *static_cast<const T*>(next));
        };
    } else {
        static_assert(std::is_invocable_v<Fn&, const T&>,
                      "a listener takes (const T& next) or (const T* previous, const T& next)");
        return [fn = Fn(std::forward<F>(onChange))](const void*, const void* next) mutable {
            fn(*static_cast<const T*>(next));
        };
    }
}

} // namespace state_detail

// A provider's handle on its scope, given to build functions and notifiers. Copyable; once
// its provider is disposed every call but mounted() throws std::logic_error.
class Ref {
public:
    // The provider's current value (or notifier), without depending on it.
    template <typename P> auto read(const P& provider) const;
    // The same, and rebuilds the caller when it changes.
    template <typename P> auto watch(const P& provider) const;
    // Listens for as long as the caller's current build lives.
    template <typename P, typename F> void listen(const P& provider, F&& onChange, bool fireImmediately = false) const;

    void invalidate(const ProviderBase& provider) const;
    template <typename M, typename A> void invalidate(const state_detail::FamilyBase<M, A>& family) const;
    void invalidateSelf() const;

    // Runs when this build is discarded (rebuild or disposal), the latest registered first.
    void onDispose(std::function<void()> fn) const;
    // Runs when the last listener or dependent goes / when one comes back after that.
    void onCancel(std::function<void()> fn) const;
    void onResume(std::function<void()> fn) const;
    KeepAliveLink keepAlive() const;

    bool mounted() const { return core_ && core_->element; }
    ProviderContainer& container() const;

private:
    friend class state_detail::Element;
    template <typename T> friend class state_detail::FutureNotifier;
    explicit Ref(std::shared_ptr<state_detail::RefCore> core) : core_(std::move(core)) {}
    // During a build: the value of the build being replaced, or null.
    const void* previousValue() const { return self().value(); }
    state_detail::Element& self() const;

    std::shared_ptr<state_detail::RefCore> core_;
};

class ProviderContainer {
public:
    explicit ProviderContainer(std::vector<ProviderOverride> overrides = {});
    // A child scope: providers it overrides live here, every other one in the parent, which
    // must outlive the child.
    ProviderContainer(ProviderContainer& parent, std::vector<ProviderOverride> overrides = {});
    ~ProviderContainer();
    ProviderContainer(const ProviderContainer&) = delete;
    ProviderContainer& operator=(const ProviderContainer&) = delete;

    template <typename P> auto read(const P& provider);
    template <typename P, typename Sel> auto read(const Selection<P, Sel>& selection);
    // onChange is (const T& next) or (const T* previous, const T& next); previous is null for
    // the immediate first call. Exceptions thrown by onChange are logged and contained.
    template <typename P, typename F> ProviderSubscription listen(const P& provider, F&& onChange, bool fireImmediately = false);
    // Runs onChange only when the selected part changes (platform/state/select.h).
    template <typename P, typename Sel, typename F>
    ProviderSubscription listen(const Selection<P, Sel>& selection, F&& onChange, bool fireImmediately = false);

    // Discards the current value; rebuilt now when listened, else on the next read.
    void invalidate(const ProviderBase& provider);
    // Invalidates every member of a family.
    template <typename M, typename A> void invalidate(const state_detail::FamilyBase<M, A>& family)
    {
        invalidateFamily(static_cast<const void*>(&family));
    }
    template <typename P> auto refresh(const P& provider)
    {
        invalidate(provider.identity());
        return read(provider);
    }
    bool exists(const ProviderBase& provider) const;
    // Whether this scope or one of its parents replaces the provider.
    bool overrides(const ProviderBase& provider) const;

private:
    friend class state_detail::Element;
    friend class Ref;

    void invalidateFamily(const void* family);
    state_detail::Element& elementFor(const ProviderBase& provider);
    ProviderContainer& ownerOf(const ProviderBase& provider);
    bool overridesHere(const ProviderBase& provider) const;
    const ProviderBase& definitionOf(const ProviderBase& provider) const;
    void created(state_detail::Element* element) { order_.push_back(element); }
    void scheduleDisposal(const ProviderBase* provider);
    void runDisposals();

    ProviderContainer* parent_ = nullptr;
    std::unordered_map<const ProviderBase*, ProviderOverride> overrides_;
    std::unordered_map<const void*, ProviderOverride> familyOverrides_;
    std::unordered_map<const ProviderBase*, std::unique_ptr<state_detail::Element>> elements_;
    std::vector<state_detail::Element*> order_;
    std::vector<const ProviderBase*> pendingDisposal_;
    bool disposalPosted_ = false;
    bool disposing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---- templates ----

template <typename P> auto ProviderContainer::read(const P& provider)
{
    state_detail::Element& element = elementFor(provider.identity());
    struct Release {
        state_detail::Element& e;
        ~Release() { e.maybeScheduleDisposal(); }
    } release{element};
    element.ensureFresh();
    return provider.extract(element);
}

template <typename P, typename F>
ProviderSubscription ProviderContainer::listen(const P& provider, F&& onChange, bool fireImmediately)
{
    static_assert(P::kEdge == state_detail::kValueEdge, "listen to a provider's value, not to its notifier");
    using T = typename P::Value;
    state_detail::Element& element = elementFor(provider.identity());
    bool built = true;
    try {
        element.ensureFresh();
    } catch (...) {
        built = false;
    }
    auto slot = element.addListener(state_detail::wrapListener<T>(std::forward<F>(onChange)));
    if (fireImmediately && built) element.fireNow(*slot);
    return ProviderSubscription(std::move(slot));
}

template <typename P> auto Ref::read(const P& provider) const
{
    return self().container().read(provider);
}

template <typename P> auto Ref::watch(const P& provider) const
{
    state_detail::Element& me = self();
    state_detail::Element& dependency = me.container().elementFor(provider.identity());
    try {
        dependency.ensureFresh();
    } catch (...) {
        // Still a dependency: when it is rebuilt, so is the caller.
        me.addDependency(dependency, P::kEdge);
        throw;
    }
    me.addDependency(dependency, P::kEdge);
    return provider.extract(dependency);
}

template <typename M, typename A> void Ref::invalidate(const state_detail::FamilyBase<M, A>& family) const
{
    container().invalidate(family);
}

template <typename P, typename F> void Ref::listen(const P& provider, F&& onChange, bool fireImmediately) const
{
    state_detail::Element& me = self();
    me.addScoped(me.container().listen(provider, std::forward<F>(onChange), fireImmediately));
}
