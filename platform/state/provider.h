#pragma once
// A computed value: built lazily by a function of Ref, rebuilt when what it watches changes.
//
//   inline const Provider<std::shared_ptr<ApiClient>> apiClientProvider{"apiClient",
//       [](Ref& ref) { return std::make_shared<ApiClient>(ref.watch(apiServiceConfigProvider)); }};

#include "platform/state/provider_container.h"

template <typename T> class Provider : public ProviderBase {
public:
    using Value = T;
    using Build = std::function<T(Ref&)>;

    Provider(std::string name, Build build, Lifetime lifetime = Lifetime::keepAlive)
        : ProviderBase(std::move(name), lifetime), build_(std::move(build))
    {
    }

    ProviderOverride overrideWith(Build build) const
    {
        return ProviderOverride(*this, std::make_shared<Provider<T>>(name(), std::move(build), lifetime()));
    }
    ProviderOverride overrideWithValue(T value) const
    {
        return overrideWith([value = std::move(value)](Ref&) { return value; });
    }

    const ProviderBase& identity() const { return *this; }

private:
    friend class ProviderContainer;
    friend class Ref;
    static constexpr uint8_t kEdge = state_detail::kValueEdge;
    T extract(state_detail::Element& element) const { return *static_cast<const T*>(element.value()); }

    state_detail::Built build(Ref& ref) const override { return {std::make_shared<const T>(build_(ref)), nullptr}; }
    bool sameValue(const void* a, const void* b) const override { return state_detail::sameValue<T>(a, b); }

    Build build_;
};
