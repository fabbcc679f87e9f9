#pragma once
// A provider whose value comes from a Task: it starts in the loading state, then holds the
// task's data or error. A rebuild (something watched changed, or invalidate) starts a new task
// and shows loading with the previous data; results of superseded tasks are dropped. Watches
// made before the task's first suspension count as the build's dependencies.
//
//   inline const FutureProviderFamily<ConversationDetails, QString> conversationDetailsProvider{
//       "conversationDetails",
//       [](Ref& ref, const QString& id) -> Task<ConversationDetails> {
//           auto api = ref.watch(apiClientProvider);
//           co_return co_await api->conversation(id);
//       },
//       Lifetime::autoDispose};
//
//   AsyncValue<ConversationDetails> v = scope.read(conversationDetailsProvider(id));

#include "platform/async/task.h"
#include "platform/state/async_value.h"
#include "platform/state/family.h"
#include "platform/state/state_notifier.h"

namespace state_detail {

template <typename T> class FutureNotifier final : public StateNotifier<AsyncValue<T>> {
public:
    explicit FutureNotifier(AsyncValue<T> initial) : StateNotifier<AsyncValue<T>>(std::move(initial)) {}

    static std::shared_ptr<FutureNotifier> start(Ref& ref, const std::function<Task<T>(Ref&)>& build)
    {
        std::optional<T> previous;
        if (const auto* last = static_cast<const AsyncValue<T>*>(ref.previousValue())) previous = last->value();
        auto notifier = std::make_shared<FutureNotifier>(AsyncValue<T>::loading(previous));
        std::optional<Task<T>> task;
        try {
            task.emplace(build(ref));
        } catch (...) {
            // A build that throws before making its task fails like the task would.
            notifier->setState(AsyncValue<T>::failure(std::current_exception(), std::move(previous)));
            return notifier;
        }
        // Tasks run eagerly; a dropped Task frees itself when it finishes.
        drive(notifier, std::move(*task), std::move(previous));
        return notifier;
    }

private:
    static Task<void> drive(std::weak_ptr<FutureNotifier> weak, Task<T> task, std::optional<T> previous)
    {
        try {
            T value = co_await task;
            if (auto n = weak.lock()) n->setState(AsyncValue<T>::data(std::move(value)));
        } catch (...) {
            if (auto n = weak.lock()) n->setState(AsyncValue<T>::failure(std::current_exception(), std::move(previous)));
        }
    }
};

} // namespace state_detail

template <typename T> class FutureProvider : public NotifierProvider<state_detail::FutureNotifier<T>> {
public:
    using Build = std::function<Task<T>(Ref&)>;

    FutureProvider(std::string name, Build build, Lifetime lifetime = Lifetime::keepAlive)
        : NotifierProvider<state_detail::FutureNotifier<T>>(std::move(name), createWith(std::move(build)), lifetime)
    {
    }
    ProviderOverride overrideWith(Build build) const
    {
        return NotifierProvider<state_detail::FutureNotifier<T>>::overrideWith(createWith(std::move(build)));
    }
    ProviderOverride overrideWithValue(T value) const
    {
        return overrideWith([value = std::move(value)](Ref&) -> Task<T> { co_return value; });
    }

private:
    static typename NotifierProvider<state_detail::FutureNotifier<T>>::Create createWith(Build build)
    {
        return [build = std::move(build)](Ref& ref) { return state_detail::FutureNotifier<T>::start(ref, build); };
    }
};

template <typename T, typename Arg> class FutureProviderFamily : public state_detail::FamilyBase<FutureProvider<T>, Arg> {
public:
    using Build = std::function<Task<T>(Ref&, const Arg&)>;

    FutureProviderFamily(std::string name, Build build, Lifetime lifetime = Lifetime::keepAlive)
        : state_detail::FamilyBase<FutureProvider<T>, Arg>(std::move(name), lifetime), build_(std::move(build))
    {
    }
    ProviderOverride overrideWith(Build build) const
    {
        return this->overrideMembers(
            std::make_shared<FutureProviderFamily>(this->name(), std::move(build), this->lifetime()));
    }

private:
    std::unique_ptr<FutureProvider<T>> makeMember(const Arg& arg) const override
    {
        return std::make_unique<state_detail::FamilyMember<FutureProvider<T>, Arg>>(
            this->familyId(), arg, this->memberName(arg),
            typename FutureProvider<T>::Build([build = build_, arg](Ref& ref) { return build(ref, arg); }),
            this->lifetime());
    }

    Build build_;
};
