#pragma once
// The value of an asynchronous provider: loading, data or error. A reload keeps the previous
// data (isLoading() with hasValue()), and so does a failure after data was shown, so a view
// can keep the old content on screen.
//
//   AsyncValue<Profile> v = scope.read(userProfileProvider(userId));
//   if (const Profile* p = v.valueOrNull()) show(*p);
//   else if (v.hasError()) showError(v.error());
//   else showSpinner();

#include <concepts>
#include <exception>
#include <optional>
#include <stdexcept>

template <typename T> class AsyncValue {
public:
    static AsyncValue loading(std::optional<T> previous = std::nullopt)
    {
        AsyncValue v;
        v.value_ = std::move(previous);
        v.loading_ = true;
        return v;
    }
    static AsyncValue data(T value)
    {
        AsyncValue v;
        v.value_ = std::move(value);
        return v;
    }
    static AsyncValue failure(std::exception_ptr error, std::optional<T> previous = std::nullopt)
    {
        AsyncValue v;
        v.value_ = std::move(previous);
        v.error_ = std::move(error);
        return v;
    }

    bool isLoading() const { return loading_; }
    bool hasValue() const { return value_.has_value(); }
    bool hasError() const { return error_ != nullptr; }
    // The data, current or kept from before a reload or failure. Not on a temporary: the pointer
    // would outlive it (`read(p).valueOrNull()`); keep the value in a named local first.
    const T* valueOrNull() const& { return value_ ? &*value_ : nullptr; }
    const T* valueOrNull() const&& = delete;
    const std::optional<T>& value() const& { return value_; }
    std::optional<T> value() && { return std::move(value_); }
    std::exception_ptr error() const { return error_; }
    // The data; throws the error, or std::logic_error while loading without data.
    const T& requireValue() const&
    {
        if (error_ && !value_) std::rethrow_exception(error_);
        if (!value_) throw std::logic_error("value not loaded yet");
        return *value_;
    }
    // On a temporary the data is moved out, so a reference bound to it stays valid.
    T requireValue() &&
    {
        if (error_ && !value_) std::rethrow_exception(error_);
        if (!value_) throw std::logic_error("value not loaded yet");
        return std::move(*value_);
    }

    bool operator==(const AsyncValue& other) const
        requires std::equality_comparable<T>
    {
        return loading_ == other.loading_ && error_ == other.error_ && value_ == other.value_;
    }

private:
    AsyncValue() = default;
    std::optional<T> value_;
    std::exception_ptr error_;
    bool loading_ = false;
};
