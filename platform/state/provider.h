#pragma once
// A computed value: built lazily by a function of Ref, rebuilt when what it watches changes.
//
//   inline const Provider<std::shared_ptr<ApiClient>> apiClientProvider{"apiClient",
//       [](Ref& ref) { return std::make_shared<ApiClient>(ref.watch(apiServiceConfigProvider)); }};

#include "platform/state/port_registry.h"
#include "platform/state/provider_container.h"

#include <cstddef>

template <typename T> class Provider : public ProviderBase {
public:
    using Value = T;
    using Build = std::function<T(Ref&)>;

    // A provider of a function is a port: it enters the list of ports by itself.
    Provider(std::string name, Build build, Lifetime lifetime = Lifetime::keepAlive)
        : ProviderBase(std::move(name), lifetime), build_(std::move(build))
    {
        if constexpr (state_detail::IsStdFunction<T>::value) {
            state_detail::PortEntry entry;
            entry.provider = this;
            entry.automatic = true;
            entry.emptyMembers = [this](ProviderContainer& scope) {
                std::vector<std::string> out;
                if (!scope.read(*this)) out.emplace_back();
                return out;
            };
            portHandle_ = state_detail::registerPort(std::move(entry));
        }
    }
    ~Provider() override
    {
        if (portHandle_) state_detail::unregisterPort(portHandle_);
    }

    ProviderOverride overrideWith(Build build) const
    {
        return ProviderOverride(*this, std::shared_ptr<Provider<T>>(new Provider<T>(Replacement{}, name(), std::move(build), lifetime())));
    }
    ProviderOverride overrideWithValue(T value) const
    {
        return overrideWith([value = std::move(value)](Ref&) { return value; });
    }

    const ProviderBase& identity() const { return *this; }

private:
    struct Replacement {};
    // What an override builds instead: no port of its own.
    Provider(Replacement, std::string name, Build build, Lifetime lifetime)
        : ProviderBase(std::move(name), lifetime), build_(std::move(build))
    {
    }

    friend class ProviderContainer;
    friend class Ref;
    static constexpr uint8_t kEdge = state_detail::kValueEdge;
    T extract(state_detail::Element& element) const { return *static_cast<const T*>(element.value()); }

    state_detail::Built build(Ref& ref) const override { return {std::make_shared<const T>(build_(ref)), nullptr}; }
    bool sameValue(const void* a, const void* b) const override { return state_detail::sameValue<T>(a, b); }

    Build build_;
    std::size_t portHandle_ = 0;
};
