#pragma once
// The list of ports behind platform/state/ports.h; providers of a function enter it by
// themselves, so that one added later is checked too.

#include "platform/state/provider_container.h"

#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace state_detail {

struct PortEntry {
    const ProviderBase* provider = nullptr;
    // The members still empty in the value the scope gives; an empty name stands for the value
    // itself. Unset: only whether the scope overrides the port counts.
    std::function<std::vector<std::string>(ProviderContainer&)> emptyMembers;
    // The declared value is the real behaviour: nothing waits for a binding.
    bool worksUnbound = false;
    // Entered by the provider itself; a declaration of the same provider takes its place.
    bool automatic = false;
};

std::size_t registerPort(PortEntry entry);
void unregisterPort(std::size_t handle);

template <typename T> struct IsStdFunction : std::false_type {};
template <typename R, typename... A> struct IsStdFunction<std::function<R(A...)>> : std::true_type {};

} // namespace state_detail
