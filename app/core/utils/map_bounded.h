#pragma once
// Maps items through an async function with at most ten calls in flight; results come back in
// item order. A failing call stops only its own worker; the rest finish the remaining items,
// then the whole map fails with the first error.
//
//   std::vector<Profile> profiles = co_await mapBounded(ids, [&](const QString& id, int) {
//       return api.fetchProfile(id);
//   });

#include "platform/async/task.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

inline constexpr std::size_t kMapBoundedWorkers = 10;

template <typename Item, typename Fn>
using MapBoundedResult = typename std::invoke_result_t<Fn&, const Item&, int>::value_type;

namespace map_bounded_detail {

template <typename Item, typename Fn> struct State {
    std::vector<Item> items;
    Fn fn;
    std::vector<std::optional<MapBoundedResult<Item, Fn>>> resultSlots;
    std::size_t cursor = 0;
    std::exception_ptr firstError;
};

// All workers run on one thread and interleave only at their awaits, so the shared cursor
// needs no lock.
template <typename Item, typename Fn> Task<void> worker(State<Item, Fn>& state)
{
    for (;;) {
        const std::size_t index = state.cursor++;
        if (index >= state.items.size()) co_return;
        try {
            state.resultSlots[index].emplace(co_await state.fn(state.items[index], static_cast<int>(index)));
        } catch (...) {
            if (!state.firstError) state.firstError = std::current_exception();
            co_return;
        }
    }
}

} // namespace map_bounded_detail

template <typename Item, typename Fn>
Task<std::vector<MapBoundedResult<Item, Fn>>> mapBounded(std::vector<Item> items, Fn fn)
{
    using R = MapBoundedResult<Item, Fn>;
    static_assert(!std::is_void_v<R>, "mapBounded collects results; fn must return Task<R> with a value");

    map_bounded_detail::State<Item, Fn> state{std::move(items), std::move(fn), {}, 0, nullptr};
    const std::size_t n = state.items.size();
    state.resultSlots.resize(n);

    std::vector<Task<void>> workers;
    const std::size_t count = std::min(n, kMapBoundedWorkers);
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) workers.push_back(map_bounded_detail::worker(state));
    for (Task<void>& w : workers) co_await w;

    if (state.firstError) std::rethrow_exception(state.firstError);
    std::vector<R> results;
    results.reserve(n);
    for (auto& slot : state.resultSlots) results.push_back(std::move(*slot));
    co_return results;
}
