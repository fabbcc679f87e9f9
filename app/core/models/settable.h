#pragma once
// An argument of a copy that tells "not given" (keep the old value) from an explicit null
// (clear it) and from a new value.
//
//   m.copyWith({.metadata = nullptr});        // removes the metadata
//   m.copyWith({.metadata = Json{{"k", 1}}}); // replaces it whole
//   m.copyWith({.id = "m1"});                 // metadata kept

#include <cstddef>
#include <optional>
#include <utility>

template <typename T> class Settable {
public:
    Settable() = default;
    Settable(std::nullptr_t) : given_(true) {}
    Settable(T value) : given_(true), value_(std::move(value)) {}

    bool given() const { return given_; }
    // The new value when given; nullopt for an explicit null.
    const std::optional<T>& value() const { return value_; }

    std::optional<T> applyTo(const std::optional<T>& old) const { return given_ ? value_ : old; }

private:
    bool given_ = false;
    std::optional<T> value_;
};
