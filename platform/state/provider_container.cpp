/*
 * Runs a lazily evaluated graph of providers. A read finds or creates an Element in the scope that
 * owns the provider, and ensureFresh rebuilds it if it is stale. Changes travel the other way:
 * publish marks affected dependents dirty, these mark their own dependents as "check", and
 * elements with listeners enter a shared queue that flushRebuilds drains once no build is running.
 * Unused auto-dispose elements are removed later through the event loop. The queue and its flags
 * are plain globals without locks, so this must run on the UI thread.
 */
#include "platform/state/provider_container.h"

#include "platform/log/logger.h"
#include "platform/state/state_notifier.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr Logger stateLog{"state"};

// Listened providers waiting to be rebuilt. One UI thread, so one queue for every scope.
std::deque<state_detail::Element*>& rebuildQueue()
{
    static std::deque<state_detail::Element*> queue;
    return queue;
}
// A rebuild publishes and so asks for another flush; this flag makes the inner call return and
// leaves the work to the outer loop.
bool flushing = false;
int buildDepth = 0; // rebuilds wait until no build is on the stack

} // namespace

// ---- handles ----

ProviderSubscription& ProviderSubscription::operator=(ProviderSubscription&& other) noexcept
{
    if (this != &other) {
        close();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

void ProviderSubscription::close()
{
    if (!slot_) return;
    // Moved out first, so a cancel callback that closes the same subscription again finds it
    // empty. The local pointer also keeps the slot alive after removeListener drops it. The owner
    // is null once the element is disposed, so a subscription may outlive its provider.
    auto slot = std::move(slot_);
    if (slot->active && slot->owner) slot->owner->removeListener(slot.get());
    slot->active = false;
}

void KeepAliveLink::close() const
{
    if (slot_ && slot_->owner) slot_->owner->closeLink(slot_.get());
}

// ---- notifier ----

const Ref& StateNotifierBase::ref() const
{
    if (!ref_) throw std::logic_error("notifier used before its provider adopted it");
    return *ref_;
}

void StateNotifierBase::publish(std::shared_ptr<const void> state)
{
    // Without an element, before attach or after detach, nothing is published. A state set before
    // attach still counts, because rebuild reads stateShared() after attaching.
    if (element_) element_->publishNotifierState(std::move(state));
}

void StateNotifierBase::attach(state_detail::Element* element, const Ref& ref)
{
    element_ = element;
    ref_ = ref;
}

void StateNotifierBase::detach()
{
    // Cleared before dispose() runs, so a state set from there publishes nothing.
    element_ = nullptr;
    disposed_ = true;
    dispose();
}

// ---- element ----

namespace state_detail {

// identity_ is the provider that callers name and the key in the scope; definition_ is the one
// that gets built, and differs from it under an override.
Element::Element(ProviderContainer& container, const ProviderBase& identity, const ProviderBase& definition)
    : container_(container), identity_(identity), definition_(definition), ref_(std::make_shared<RefCore>(RefCore{this}))
{
}

Element::~Element()
{
    // The queue holds raw pointers, so a queued element must leave it before it is freed.
    if (queued_) std::erase(rebuildQueue(), this);
}

// Suppose C watches the value of B, and B that of A. A change of A makes B dirty and C "check".
// Reading C refreshes B first; if B's new value equals the old one, C becomes clean without
// running its build. Meeting an element that is still building means a cycle, which throws.
void Element::ensureFresh()
{
    if (disposed_) throw std::logic_error("provider " + name() + " was disposed");
    if (building_) throw std::logic_error("provider " + name() + " depends on itself");
    if (status_ == Status::check) {
        // Bring what it watches up to date; any that changes marks this one dirty.
        std::vector<Element*> dependencies;
        // Copied because refreshing a dependency runs builds and callbacks that may alter the map.
        for (const auto& entry : dependencies_) dependencies.push_back(entry.first);
        for (Element* d : dependencies) {
            // Once this element is dirty it is rebuilt anyway, and the new build may not need the
            // remaining dependencies.
            if (status_ != Status::check) break;
            try {
                d->ensureFresh();
            } catch (...) {
                // A failed rebuild of d has marked this one dirty; a standing failure has not changed.
            }
        }
        if (status_ == Status::check) status_ = Status::clean;
    }
    if (status_ == Status::unbuilt || status_ == Status::dirty) rebuild();
    // A failed build is remembered: later reads throw the same error without building again until
    // something marks the element dirty.
    if (error_) std::rethrow_exception(error_);
}

void Element::rebuild()
{
    const bool first = status_ == Status::unbuilt;
    tearDown();
    // Set before the build because markDirty and markCheck may lower it while the build runs;
    // setting it afterwards would lose that change.
    status_ = Status::clean;
    building_ = true;
    ++buildDepth;
    nextDependencies_.clear();
    Ref ref(ref_);
    Built built;
    std::exception_ptr error;
    try {
        built = definition_.build(ref);
    } catch (...) {
        error = std::current_exception();
    }
    --buildDepth;
    building_ = false;
    // Done after a failed build too, so a change in something it read before throwing leads to
    // another attempt.
    commitDependencies();
    live_ = true;
    if (first) container_.created(this);
    if (error) {
        error_ = error;
        if (!first) markDependents(kValueEdge | kInstanceEdge);
        flushRebuilds();
        return;
    }
    error_ = nullptr;
    if (built.notifier) {
        notifier_ = std::move(built.notifier);
        notifier_->attach(this, ref);
        built.value = notifier_->stateShared();
    }
    // A later build counts as a new instance even if its value is equal: dependents watching the
    // instance are marked, those watching just the value are marked if sameValue reports a
    // difference.
    publish(std::move(built.value), first ? 0 : kInstanceEdge, true);
}

void Element::commitDependencies()
{
    // addDependency has already registered this element with what the new build read, so here it
    // leaves the rest. Leaving after the build, not before, keeps a dependency used by both builds
    // from briefly becoming unused and running its cancel callbacks.
    for (const auto& [d, edges] : dependencies_) {
        if (!nextDependencies_.count(d)) d->removeDependent(this);
    }
    // Assigned rather than merged, so an edge kind that was watched by the previous build alone
    // disappears.
    for (const auto& [d, edges] : nextDependencies_) d->dependents_[this] = edges;
    dependencies_ = std::move(nextDependencies_);
    nextDependencies_.clear();
}

void Element::addDependency(Element& dependency, uint8_t edge)
{
    // During a build, watches collect in the next set; one made later, for example after a task
    // resumes, joins the current set directly.
    if (building_) {
        nextDependencies_[&dependency] |= edge;
    } else {
        dependencies_[&dependency] |= edge;
    }
    dependency.addDependent(this, edge);
}

void Element::publish(std::shared_ptr<const void> next, uint8_t edges, bool compare)
{
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
               "state", "providers change on the UI thread only");
    std::shared_ptr<const void> previous = std::move(value_);
    value_ = std::move(next);
    // Notifier states arrive with compare off, so each one counts as a change even if it equals
    // the last.
    const bool changed = !previous || !compare || !definition_.sameValue(previous.get(), value_.get());
    if (changed) edges |= kValueEdge;
    // Dependents are marked before listeners run, so a listener that reads one of them gets a
    // fresh value.
    if (edges) markDependents(edges);
    if (changed) notify(std::move(previous), value_);
    flushRebuilds();
}

void Element::publishNotifierState(std::shared_ptr<const void> state)
{
    if (disposed_) return;
    publish(std::move(state), 0, false);
}

void Element::notify(std::shared_ptr<const void> previous, std::shared_ptr<const void> next)
{
    if (listeners_.empty() && !notifying_) return;
    pending_.emplace_back(std::move(previous), std::move(next));
    // A change made by a listener waits for the current round, so every listener sees the
    // changes in the order they happened.
    if (notifying_) return;
    notifying_ = true;
    while (!pending_.empty()) {
        auto [prev, now] = std::move(pending_.front());
        pending_.pop_front();
        // Listeners may subscribe or close during the round. The copy keeps the slots alive, the
        // active flag skips those closed meanwhile, and a new listener first hears the next queued
        // change.
        const auto snapshot = listeners_;
        for (const auto& slot : snapshot) {
            if (slot->active) deliver(*slot, prev.get(), now.get());
        }
    }
    notifying_ = false;
}

void logListenerFailure(const std::string& providerName, std::exception_ptr error)
{
    stateLog.w("listener of " + providerName + " failed", error);
}

void Element::deliver(ListenerSlot& slot, const void* previous, const void* next)
{
    try {
        slot.fn(previous, next);
    } catch (...) {
        logListenerFailure(name(), std::current_exception());
    }
}

void Element::fireNow(ListenerSlot& slot)
{
    if (!hasValue() || !slot.active) return;
    // Holds the value for the duration of the call, since the listener may publish a new one.
    std::shared_ptr<const void> current = value_;
    deliver(slot, nullptr, current.get());
}

void Element::markDependents(uint8_t edges)
{
    // Copied because marking can run dispose callbacks that change the set of dependents.
    const auto snapshot = dependents_;
    for (const auto& [d, watched] : snapshot) {
        if (watched & edges) d->markDirty(this);
    }
}

void Element::markDependentsCheck()
{
    const auto snapshot = dependents_;
    for (const auto& entry : snapshot) entry.first->markCheck(this);
}

void Element::markDirty(Element* source)
{
    // An unbuilt element has nothing to go stale, and a dirty one is due for a rebuild already.
    if (disposed_ || status_ == Status::unbuilt || status_ == Status::dirty) return;
    if (building_) {
        // Only a change of something this build has already read makes it stale; it is
        // rebuilt once the current build is done.
        if (!source || nextDependencies_.count(source)) {
            status_ = Status::dirty;
            enqueueIfListened();
        }
        return;
    }
    status_ = Status::dirty;
    // Resources are released as soon as the element goes stale, because without listeners the next
    // rebuild may be long in coming.
    tearDown();
    markDependentsCheck();
    enqueueIfListened();
    maybeScheduleDisposal();
}

void Element::markCheck(Element* source)
{
    if (disposed_ || status_ != Status::clean) return;
    if (building_) {
        if (nextDependencies_.count(source)) {
            status_ = Status::check;
            enqueueIfListened();
        }
        return;
    }
    // Nothing is torn down here: whether the change further up matters is settled in ensureFresh,
    // and the current value may turn out to be still good.
    status_ = Status::check;
    markDependentsCheck();
    enqueueIfListened();
}

void Element::enqueueIfListened()
{
    // Without listeners the element just stays stale until its next read.
    if (activeListeners_ == 0 || queued_) return;
    queued_ = true;
    rebuildQueue().push_back(this);
}

void Element::flushRebuilds()
{
    if (flushing || buildDepth > 0) return;
    flushing = true;
    auto& queue = rebuildQueue();
    // A build that keeps changing what it watches would rebuild forever.
    constexpr int kMaxRebuilds = 100'000;
    int rebuilds = 0;
    while (!queue.empty()) {
        Element* e = queue.front();
        queue.pop_front();
        // Cleared before the rebuild, so a change during it can queue the element again.
        e->queued_ = false;
        if (++rebuilds > kMaxRebuilds) {
            stateLog.e("rebuild loop through " + e->name() + "; stale providers wait for their next read");
            // The flags must be reset along with the queue, or enqueueIfListened would take these
            // elements for queued and skip them from then on.
            for (Element* left : queue) left->queued_ = false;
            queue.clear();
            break;
        }
        // Since it was queued, a read may have refreshed it or its last listener may have gone.
        if (e->disposed_ || e->status_ == Status::clean || e->activeListeners_ == 0) continue;
        try {
            e->ensureFresh();
        } catch (...) {
            stateLog.w("rebuild of " + e->name() + " failed", std::current_exception());
        }
    }
    flushing = false;
}

void Element::invalidate()
{
    // No source is given, so even a build in progress is marked stale, whatever it has read so
    // far.
    markDirty(nullptr);
    flushRebuilds();
}

// The list comes by value, so a callback may register others while it runs. Cancel and resume
// lists are copied in and can run again; dispose callbacks are moved in and run once.
void Element::runCallbacks(std::vector<std::function<void()>> callbacks, const char* what)
{
    for (auto& fn : callbacks) {
        try {
            fn();
        } catch (...) {
            stateLog.w(std::string(what) + " of " + name() + " failed", std::current_exception());
        }
    }
}

void Element::tearDown()
{
    // Runs once per build; clearing the flag first turns a nested call from a callback into a
    // no-op.
    if (!live_) return;
    live_ = false;
    auto disposers = std::move(onDispose_);
    onDispose_.clear();
    // Last registered runs first, so what was set up on top of an earlier resource goes before it.
    std::reverse(disposers.begin(), disposers.end());
    runCallbacks(std::move(disposers), "dispose");
    auto scoped = std::move(scoped_);
    scoped_.clear();
    scoped.clear();
    // Links last for one build: handles still held outside lose their owner and closing them does
    // nothing, so the next build must ask again.
    for (auto& link : links_) link->owner = nullptr;
    links_.clear();
    onCancel_.clear();
    onResume_.clear();
    if (notifier_) {
        auto notifier = std::move(notifier_);
        notifier_.reset();
        try {
            notifier->detach();
        } catch (...) {
            stateLog.w("dispose of " + name() + " failed", std::current_exception());
        }
    }
}

void Element::dispose()
{
    if (disposed_) return;
    // Comes before disposed_ is set and the reference is cut, so dispose callbacks can still use
    // their Ref.
    tearDown();
    disposed_ = true;
    for (const auto& entry : dependencies_) entry.first->removeDependent(this);
    dependencies_.clear();
    nextDependencies_.clear();
    // Dependents drop their pointers to this element, which is about to be freed.
    for (const auto& entry : dependents_) {
        entry.first->dependencies_.erase(this);
        entry.first->nextDependencies_.erase(this);
    }
    dependents_.clear();
    for (auto& slot : listeners_) {
        slot->owner = nullptr;
        slot->active = false;
    }
    listeners_.clear();
    activeListeners_ = 0;
    // Copies of the Ref share this core, so using one from now on throws instead of reaching a
    // freed element.
    ref_->element = nullptr;
    if (queued_) {
        std::erase(rebuildQueue(), this);
        queued_ = false;
    }
}

void Element::addDependent(Element* dependent, uint8_t edge)
{
    const bool wasUnused = unused();
    dependents_[dependent] |= edge;
    if (wasUnused) becameUsed();
}

void Element::removeDependent(Element* dependent)
{
    if (!dependents_.erase(dependent)) return;
    if (unused()) becameUnused();
}

std::shared_ptr<ListenerSlot> Element::addListener(ListenFn fn)
{
    const bool wasUnused = unused();
    auto slot = std::make_shared<ListenerSlot>(ListenerSlot{std::move(fn), this, true});
    listeners_.push_back(slot);
    ++activeListeners_;
    if (wasUnused) becameUsed();
    return slot;
}

void Element::removeListener(ListenerSlot* slot)
{
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& s) { return s.get() == slot; });
    if (it == listeners_.end()) return;
    (*it)->active = false;
    (*it)->owner = nullptr;
    listeners_.erase(it);
    --activeListeners_;
    if (unused()) becameUnused();
}

void Element::becameUsed()
{
    // Resume callbacks answer an earlier cancel, so the very first use runs none.
    if (!cancelled_) return;
    cancelled_ = false;
    runCallbacks(onResume_, "resume");
}

void Element::becameUnused()
{
    if (disposed_ || container_.disposing_) return;
    if (!cancelled_) {
        cancelled_ = true;
        runCallbacks(onCancel_, "cancel");
    }
    maybeScheduleDisposal();
}

KeepAliveLink Element::keepAlive()
{
    auto slot = std::make_shared<LinkSlot>(LinkSlot{this});
    links_.push_back(slot);
    return KeepAliveLink(slot);
}

void Element::closeLink(LinkSlot* slot)
{
    slot->owner = nullptr;
    std::erase_if(links_, [&](const auto& s) { return s.get() == slot; });
    maybeScheduleDisposal();
}

bool Element::disposable() const
{
    // Checked when disposal is scheduled and again when it runs. The building and notifying tests
    // keep an element from being destroyed while its own code is on the stack.
    return !disposed_ && definition_.lifetime() == Lifetime::autoDispose && unused() && links_.empty() && !building_
        && !notifying_;
}

void Element::maybeScheduleDisposal()
{
    if (disposable()) container_.scheduleDisposal(&identity_);
}

} // namespace state_detail

// ---- ref ----

state_detail::Element& Ref::self() const
{
    if (!core_ || !core_->element) throw std::logic_error("provider reference used after its provider was disposed");
    return *core_->element;
}

ProviderContainer& Ref::container() const
{
    return self().container();
}

void Ref::invalidate(const ProviderBase& provider) const
{
    container().invalidate(provider);
}

void Ref::invalidateSelf() const
{
    self().invalidate();
}

void Ref::onDispose(std::function<void()> fn) const
{
    self().addOnDispose(std::move(fn));
}

void Ref::onCancel(std::function<void()> fn) const
{
    self().addOnCancel(std::move(fn));
}

void Ref::onResume(std::function<void()> fn) const
{
    self().addOnResume(std::move(fn));
}

KeepAliveLink Ref::keepAlive() const
{
    return self().keepAlive();
}

// ---- container ----

ProviderContainer::ProviderContainer(std::vector<ProviderOverride> overrides)
{
    // If the same provider or family is overridden twice in the list, the later entry wins.
    for (auto& o : overrides) {
        if (o.target_) {
            overrides_.insert_or_assign(o.target_, std::move(o));
        } else {
            familyOverrides_.insert_or_assign(o.family_, std::move(o));
        }
    }
}

ProviderContainer::ProviderContainer(ProviderContainer& parent, std::vector<ProviderOverride> overrides)
    : ProviderContainer(std::move(overrides))
{
    parent_ = &parent;
}

ProviderContainer::~ProviderContainer()
{
    // Set first: from here on reads that resolve to this scope throw, and elements losing their
    // last user run no cancel callbacks.
    disposing_ = true;
    // A provider counts as created when its first build completes, so what a provider watches
    // was created before it and is disposed after it.
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) (*it)->dispose();
    // Reaches elements that never finished a build and so are missing from order_; for the others
    // dispose() returns at once.
    for (auto& entry : elements_) entry.second->dispose();
    elements_.clear();
}

bool ProviderContainer::overridesHere(const ProviderBase& provider) const
{
    return overrides_.count(&provider) || (provider.family() && familyOverrides_.count(provider.family()));
}

ProviderContainer& ProviderContainer::ownerOf(const ProviderBase& provider)
{
    // The nearest scope that already has the element or overrides the provider owns it; failing
    // both, the root does, so scopes below share one element.
    ProviderContainer* scope = this;
    while (scope->parent_ && !scope->elements_.count(&provider) && !scope->overridesHere(provider)) scope = scope->parent_;
    return *scope;
}

const ProviderBase& ProviderContainer::definitionOf(const ProviderBase& provider) const
{
    // An override of this exact member takes precedence over one of its family.
    if (auto it = overrides_.find(&provider); it != overrides_.end()) return *it->second.replacement_;
    if (provider.family()) {
        if (auto it = familyOverrides_.find(provider.family()); it != familyOverrides_.end()) {
            return it->second.memberOf_(provider);
        }
    }
    return provider;
}

state_detail::Element& ProviderContainer::elementFor(const ProviderBase& provider)
{
    ProviderContainer& owner = ownerOf(provider);
    if (owner.disposing_) throw std::logic_error("provider " + provider.name() + " read while its scope is disposed");
    auto it = owner.elements_.find(&provider);
    if (it == owner.elements_.end()) {
        auto element = std::make_unique<state_detail::Element>(owner, provider, owner.definitionOf(provider));
        it = owner.elements_.emplace(&provider, std::move(element)).first;
    }
    return *it->second;
}

void ProviderContainer::invalidate(const ProviderBase& provider)
{
    ProviderContainer& owner = ownerOf(provider);
    if (auto it = owner.elements_.find(&provider); it != owner.elements_.end()) it->second->invalidate();
}

void ProviderContainer::invalidateFamily(const void* family)
{
    for (ProviderContainer* scope = this; scope; scope = scope->parent_) {
        // Collected first, because invalidating can trigger rebuilds that add elements to the map
        // being walked.
        std::vector<state_detail::Element*> members;
        for (const auto& [provider, element] : scope->elements_) {
            if (provider->family() == family) members.push_back(element.get());
        }
        for (auto* member : members) member->invalidate();
    }
}

bool ProviderContainer::exists(const ProviderBase& provider) const
{
    for (const ProviderContainer* scope = this; scope; scope = scope->parent_) {
        if (scope->elements_.count(&provider)) return true;
    }
    return false;
}

bool ProviderContainer::overrides(const ProviderBase& provider) const
{
    for (const ProviderContainer* scope = this; scope; scope = scope->parent_)
        if (scope->overridesHere(provider)) return true;
    return false;
}

// Removal waits for the event loop, so a provider that is dropped and picked up again in the same
// turn survives. One posted call serves a whole batch.
void ProviderContainer::scheduleDisposal(const ProviderBase* provider)
{
    if (disposing_) return;
    pendingDisposal_.push_back(provider);
    if (disposalPosted_ || !QCoreApplication::instance()) return;
    disposalPosted_ = true;
    // The scope may be destroyed before the queued call arrives; the expired pointer then stops it
    // from touching the scope.
    std::weak_ptr<bool> alive = alive_;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive]() {
            if (!alive.expired()) runDisposals();
        },
        Qt::QueuedConnection);
}

void ProviderContainer::runDisposals()
{
    // Disposing an element can leave its dependencies unused. They are added to the list during
    // the pass, and the loop takes them in the next one without another post.
    while (!pendingDisposal_.empty()) {
        auto pending = std::move(pendingDisposal_);
        pendingDisposal_.clear();
        for (const ProviderBase* provider : pending) {
            auto it = elements_.find(provider);
            // The provider may be listed twice, or be in use again by now.
            if (it == elements_.end() || !it->second->disposable()) continue;
            std::unique_ptr<state_detail::Element> element = std::move(it->second);
            // Out of the map before dispose(), so a read from a dispose callback does not find the
            // dying element.
            elements_.erase(it);
            std::erase(order_, element.get());
            element->dispose();
        }
    }
    disposalPosted_ = false;
}
