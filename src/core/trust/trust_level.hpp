#pragma once

// How far a relying party trusts another organisation's anchor. A level has
// three spellings: its name in JSON records and in messages ("SelfAsserted"),
// its text in Python ("self_asserted"), and its ordinal, one byte in digests.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/record/record.hpp"

namespace orvane::core {

// Ordered: a level is at least another when its ordinal is not smaller, so
// the enumerators compare as the levels do.
enum class TrustLevel : std::uint8_t {
    Unverified = 0,
    SelfAsserted = 1,
    Verified = 2,
    Authoritative = 3,
};

// "Unverified", "SelfAsserted", "Verified" or "Authoritative".
std::string_view trust_level_name(TrustLevel level);

// "unverified", "self_asserted", "verified" or "authoritative".
std::string_view trust_level_python_name(TrustLevel level);

// The ordinal, as digests write it.
constexpr std::uint8_t trust_level_code(TrustLevel level) { return static_cast<std::uint8_t>(level); }

// Reads a level as callers outside JSON give it: ASCII letters in any case,
// "self-asserted" beside "self_asserted", nothing trimmed. The failure is the
// text the caller reports: "unknown trust level '{}' (expected ...)" holding
// the lower-cased input.
std::expected<TrustLevel, std::string> parse_trust_level(std::string_view text);

}  // namespace orvane::core

namespace orvane::base {

// JSON takes the names exactly, letter case included.
template <>
struct Enumeration<core::TrustLevel> {
    static constexpr std::array<std::string_view, 4> names{"Unverified", "SelfAsserted", "Verified", "Authoritative"};
};

}  // namespace orvane::base
