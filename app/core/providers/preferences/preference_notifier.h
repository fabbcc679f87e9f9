#pragma once
// Base of the settings held in the preference store: the state leads the store, an equal
// value changes and writes nothing, and a failed write keeps the new state and fails the
// setter's task.
//
//   class MinimalAvatarNotifier : public PreferenceNotifier<bool> { ... };
//   co_await notifier->setEnabled(true);

#include "platform/async/task.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/state_notifier.h"

#include <memory>
#include <utility>

template <typename T> class PreferenceNotifier : public StateNotifier<T> {
public:
    using StateNotifier<T>::state;

protected:
    PreferenceNotifier(std::shared_ptr<PreferenceStore> store, T initial)
        : StateNotifier<T>(std::move(initial)), store_(std::move(store))
    {
    }

    PreferenceStore& store() const { return *store_; }

    // Changes the state, then runs write; false (and nothing done) when value is the state.
    template <typename Write> bool apply(T value, Write&& write)
    {
        if (state() == value) return false;
        this->setState(std::move(value));
        std::forward<Write>(write)(*store_);
        return true;
    }

private:
    std::shared_ptr<PreferenceStore> store_;
};

namespace prefs_read {

// A stored value of another type than expected reads as absent.
template <typename T, typename Read> std::optional<T> lenient(Read&& read)
{
    try {
        return std::forward<Read>(read)();
    } catch (const PreferenceStoreError&) {
        return std::nullopt;
    }
}

} // namespace prefs_read
