#pragma once

// The value of a class that changes in place, behind a borrow flag: readers
// share it, a change holds it alone, and a conflicting access raises
// RuntimeError ("Already mutably borrowed" / "Already borrowed") instead of
// observing a half-done change. A conversion of an argument can run Python
// code that reaches the same object, so convert first, then borrow.

#include <type_traits>
#include <utility>

#include "python/convert.hpp"

namespace orvane::python::kit {

template <class T>
class Borrowed {
public:
    explicit Borrowed(T value) : value_(std::move(value)) {}
    // Only a value not yet inside a Python object moves, so no borrow is held.
    Borrowed(Borrowed&& other) noexcept(std::is_nothrow_move_constructible_v<T>) : value_(std::move(other.value_)) {}
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;

    // The value under a shared borrow, held until the end of the scope.
    class Reading {
    public:
        Reading(BorrowFlag& flag, const T& value) : guard_(flag), value_(value) {}
        const T& operator*() const { return value_; }
        const T* operator->() const { return &value_; }

    private:
        BorrowFlag::Shared guard_;
        const T& value_;
    };

    // The value under the exclusive borrow, held until the end of the scope.
    class Changing {
    public:
        Changing(BorrowFlag& flag, T& value) : guard_(flag), value_(value) {}
        T& operator*() const { return value_; }
        T* operator->() const { return &value_; }

    private:
        BorrowFlag::Exclusive guard_;
        T& value_;
    };

    Reading read() { return Reading(flag_, value_); }
    Changing change() { return Changing(flag_, value_); }

private:
    BorrowFlag flag_;
    T value_;
};

namespace detail {

template <auto Fn, class F = decltype(Fn)>
struct Adapt;

template <auto Fn, class R, class T>
struct Adapt<Fn, R (*)(const T&)> {
    static R reading(Borrowed<T>& self) { return Fn(*self.read()); }
};

template <auto Fn, class R, class T>
struct Adapt<Fn, R (*)(T&)> {
    static R changing(Borrowed<T>& self) { return Fn(*self.change()); }
};

}  // namespace detail

// `R fn(const T&)` as a member of the Borrowed<T> class, under a shared borrow.
template <auto Fn>
inline constexpr auto reading = &detail::Adapt<Fn>::reading;

// `R fn(T&)` as a member of the Borrowed<T> class, under the exclusive borrow.
template <auto Fn>
inline constexpr auto changing = &detail::Adapt<Fn>::changing;

}  // namespace orvane::python::kit
