#pragma once
// One part of a provider's value, for listeners that care only about that part: the listener
// runs only when the part changes (by ==; a part type without == runs it on every change).
//
//   ref.listen(select(authProvider, [](const AuthState& s) { return s.signedIn; }),
//              [](const bool* wasSignedIn, const bool& signedIn) { ... }, /*fireImmediately=*/true);
//   bool signedIn = scope.read(select(authProvider, &AuthState::signedIn));
//
// To rebuild a provider on a part only, watch a small provider that computes the part.

#include "platform/state/provider_container.h"

#include <functional>
#include <type_traits>

template <typename P, typename Sel> class Selection {
public:
    using Part = std::decay_t<std::invoke_result_t<const Sel&, const typename P::Value&>>;

    Selection(const P& provider, Sel selector) : provider_(provider), selector_(std::move(selector)) {}
    const P& provider() const { return provider_; }
    Part part(const typename P::Value& value) const { return std::invoke(selector_, value); }

private:
    const P& provider_;
    Sel selector_;
};

template <typename P, typename Sel> Selection<P, Sel> select(const P& provider, Sel selector)
{
    return Selection<P, Sel>(provider, std::move(selector));
}

template <typename P, typename Sel> auto ProviderContainer::read(const Selection<P, Sel>& selection)
{
    return selection.part(read(selection.provider()));
}

template <typename P, typename Sel, typename F>
ProviderSubscription ProviderContainer::listen(const Selection<P, Sel>& selection, F&& onChange, bool fireImmediately)
{
    using T = typename P::Value;
    using Part = typename Selection<P, Sel>::Part;
    auto last = std::make_shared<std::optional<Part>>();
    auto forward = std::make_shared<state_detail::ListenFn>(state_detail::wrapListener<Part>(std::forward<F>(onChange)));
    auto onValue = [last, forward, selection](const T& next) {
        Part part = selection.part(next);
        if (*last && state_detail::sameValue<Part>(&**last, &part)) return;
        std::optional<Part> previous = std::exchange(*last, part);
        (*forward)(previous ? &*previous : nullptr, &part);
    };
    ProviderSubscription sub = listen(selection.provider(), std::move(onValue));
    try {
        *last = selection.part(read(selection.provider()));
    } catch (...) {
        return sub; // not built: the first value reaches the listener as a change
    }
    if (fireImmediately) {
        try {
            (*forward)(nullptr, &**last);
        } catch (...) {
            state_detail::logListenerFailure(selection.provider().identity().name(), std::current_exception());
        }
    }
    return sub;
}
