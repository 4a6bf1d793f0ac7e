/*
 * Describes one record member per Field value: its name, a pointer to the member, its Presence and
 * its write rules, with the codec fixed at compile time as a template argument. The helpers
 * required, optional and defaulted build Fields, and flatten builds a nameless FlattenField.
 */
#pragma once

// Field declarations: how a record names a member, whether it may be
// missing, and how it is written (see record.hpp for the forms).

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "base/record/codecs.hpp"

namespace orvane::base {

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

template <class T, class M, class C>
struct Field {
    using Owner = T;
    using Member = M;
    using CodecType = C;
    static constexpr bool is_flatten = false;

    std::string_view name;
    M T::*member;
    Presence presence = Presence::Required;
    M (*make_default)() = nullptr;
    bool (*skip_when)(const M&) = nullptr;
    bool omit_default = false;

    // Each modifier returns a modified copy, so modifiers chain inside constexpr declarations.
    constexpr Field skip_if(bool (*predicate)(const M&)) const {
        Field copy = *this;
        copy.skip_when = predicate;
        return copy;
    }
    constexpr Field omit_when_absent() const {
        Field copy = *this;
        // Needs M to have has_value, so it fits only optional members.
        copy.skip_when = [](const M& value) { return !value.has_value(); };
        return copy;
    }
    constexpr Field omit_when_default() const {
        Field copy = *this;
        copy.omit_default = true;
        return copy;
    }

    // Without make_default the member is value-initialised, for example 0 or an empty string.
    M default_value() const { return make_default ? make_default() : M{}; }
    bool skipped(const M& value) const {
        if (skip_when && skip_when(value)) return true;
        // omit_default has no effect for members that cannot be compared with ==.
        if constexpr (std::equality_comparable<M>) {
            if (omit_default) return value == default_value();
        }
        return false;
    }
};

template <class T, class S>
struct FlattenField {
    using Owner = T;
    using Member = S;
    static constexpr bool is_flatten = true;
    S T::*member;
};

template <class C = void, class T, class M>
constexpr auto required(std::string_view name, M T::*member) {
    using Chosen = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
    return Field<T, M, Chosen>{name, member, Presence::Required};
}

// Here C names the codec of the contained type, and OptionalCodec wraps it;
// optional<HexBytes>(name, &T::data) gives a Field over std::optional<Bytes>.
template <class C = void, class T, class M>
constexpr auto optional(std::string_view name, std::optional<M> T::*member) {
    using Inner = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
    return Field<T, std::optional<M>, OptionalCodec<Inner>>{name, member, Presence::Optional};
}

template <class C = void, class T, class M>
constexpr auto defaulted(std::string_view name, M T::*member, M (*make_default)() = nullptr) {
    using Chosen = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
    return Field<T, M, Chosen>{name, member, Presence::Defaulted, make_default};
}

template <class T, class S>
constexpr auto flatten(S T::*member) {
    return FlattenField<T, S>{member};
}

}  // namespace orvane::base
