#pragma once
// Ports: providers whose declared value leaves a behaviour to whoever builds the scope (an
// empty function, a no-op, a struct of callbacks, an empty lookup) until the scope overrides
// them. A provider of a std::function is a port by itself; other ports are declared once beside
// their provider. unboundPorts(scope) lists what a scope leaves at its default: a port it does
// not override, and each listed member of an overridden port that is still empty.
//
//   const PortDeclaration agentManagePortsDeclared = declarePort(agentManagePortsProvider,
//       PORT_MEMBER(AgentManagePorts, pickAvatarImage), PORT_MEMBER(AgentManagePorts, removeAgentZandels));
//   const PortDeclaration foregroundWorks = portWorksUnbound(desktopAppForegroundProvider);
//   for (const UnboundPort& p : unboundPorts(scope)) std::cout << p.name() << "\n";

#include "platform/state/port_registry.h"
#include "platform/state/provider.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

struct UnboundPort {
    std::string port;   // the provider's name
    std::string member; // empty: the whole port is at its default

    std::string name() const { return member.empty() ? port : port + "." + member; }
    bool operator==(const UnboundPort&) const = default;
};

namespace state_detail {

template <typename T> struct IsSharedPtr : std::false_type {};
template <typename T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// A function or a pointer left unset; any other value (a lookup, a flag) is bound by overriding.
template <typename T> bool valueEmpty(const T& value)
{
    if constexpr (IsStdFunction<T>::value || IsSharedPtr<T>::value) {
        return !static_cast<bool>(value);
    } else {
        return false;
    }
}

// How many fields an aggregate has, counted by the longest brace list it accepts.
struct AnyField {
    template <typename U> operator U() const;
};
template <typename T, std::size_t... I>
constexpr bool bracesWith(std::index_sequence<I...>)
{
    return requires { T{(static_cast<void>(I), AnyField{})...}; };
}
template <typename T, std::size_t N = 0> constexpr std::size_t aggregateFieldCount()
{
    if constexpr (N > 32) {
        return N;
    } else if constexpr (bracesWith<T>(std::make_index_sequence<N + 1>{})) {
        return aggregateFieldCount<T, N + 1>();
    } else {
        return N;
    }
}

} // namespace state_detail

// A member of a port's value and the test whether it is bound (a function set, a pointer set).
template <typename T> struct PortMember {
    const char* name;
    std::function<bool(const T&)> empty;
};

template <typename T, typename M> PortMember<T> portMember(const char* name, M T::*member)
{
    return {name, [member](const T& value) { return state_detail::valueEmpty(value.*member); }};
}
// A data member that is no port of its own; it counts toward the fields a declaration covers.
template <typename T, typename M> PortMember<T> portData(const char* name, M T::*)
{
    return {name, nullptr};
}
#define PORT_MEMBER(Type, member) portMember(#member, &Type::member)
#define PORT_DATA(Type, member) portData(#member, &Type::member)

// Keeps one port entry for as long as it lives (declared `const` beside the provider).
class PortDeclaration {
public:
    explicit PortDeclaration(state_detail::PortEntry entry) : handle_(state_detail::registerPort(std::move(entry))) {}
    ~PortDeclaration() { state_detail::unregisterPort(handle_); }
    PortDeclaration(const PortDeclaration&) = delete;
    PortDeclaration& operator=(const PortDeclaration&) = delete;
    PortDeclaration(PortDeclaration&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}

private:
    std::size_t handle_;
};

// A port whose value as a whole is bound by overriding it (a function, a pointer, a lookup).
// An override may answer no pointer for a while (no database while signed out); an override
// that answers an unset function binds nothing.
template <typename T> PortDeclaration declarePort(const Provider<T>& provider)
{
    state_detail::PortEntry entry;
    entry.provider = &provider.identity();
    if constexpr (state_detail::IsStdFunction<T>::value) {
        entry.emptyMembers = [&provider](ProviderContainer& scope) {
            std::vector<std::string> out;
            if (!scope.read(provider)) out.emplace_back();
            return out;
        };
    }
    return PortDeclaration(std::move(entry));
}

// A struct of callbacks: every field is listed, so a field added later cannot go unchecked.
template <typename T, typename... M> PortDeclaration declarePort(const Provider<T>& provider, PortMember<T> first, M... rest)
{
    static_assert(std::is_aggregate_v<T>, "a port with members is a plain struct");
    static_assert(state_detail::aggregateFieldCount<T>() == 1 + sizeof...(M), "list every field of the port");
    std::vector<PortMember<T>> members{std::move(first), std::move(rest)...};
    state_detail::PortEntry entry;
    entry.provider = &provider.identity();
    entry.emptyMembers = [&provider, members = std::move(members)](ProviderContainer& scope) {
        const T value = scope.read(provider);
        std::vector<std::string> out;
        for (const PortMember<T>& m : members)
            if (m.empty && m.empty(value)) out.emplace_back(m.name);
        return out;
    };
    return PortDeclaration(std::move(entry));
}

// A provider of a function whose declared value is the real behaviour, not a stand-in.
template <typename T> PortDeclaration portWorksUnbound(const Provider<T>& provider)
{
    state_detail::PortEntry entry;
    entry.provider = &provider.identity();
    entry.worksUnbound = true;
    return PortDeclaration(std::move(entry));
}

// Every port the scope leaves at its default, in declaration order.
std::vector<UnboundPort> unboundPorts(ProviderContainer& scope);
// Names of every declared port (for the check that lists them).
std::vector<std::string> declaredPortNames();
