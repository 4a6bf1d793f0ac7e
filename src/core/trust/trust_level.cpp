/*
 * Gives each trust level its three spellings: the JSON name and the Python text are read from
 * tables indexed by the level's ordinal, and parse_trust_level turns caller text back into a level
 * by lower-casing it and matching each known spelling in turn.
 */
#include "core/trust/trust_level.hpp"

#include "base/unicode_text.hpp"

#include <cstddef>

namespace orvane::core {
namespace {

constexpr std::array<std::string_view, 4> kPythonNames{"unverified", "self_asserted", "verified", "authoritative"};

}  // namespace

std::string_view trust_level_name(TrustLevel level) {
    return base::Enumeration<TrustLevel>::names[static_cast<std::size_t>(level)];
}

std::string_view trust_level_python_name(TrustLevel level) { return kPythonNames[static_cast<std::size_t>(level)]; }

std::expected<TrustLevel, std::string> parse_trust_level(std::string_view text) {
    // Folding first lets "VERIFIED" match; the error then quotes the folded text, so "Foo" is
    // reported as 'foo'.
    const std::string folded = base::ascii_lower(text);
    if (folded == "unverified") return TrustLevel::Unverified;
    if (folded == "self_asserted" || folded == "self-asserted") return TrustLevel::SelfAsserted;
    if (folded == "verified") return TrustLevel::Verified;
    if (folded == "authoritative") return TrustLevel::Authoritative;
    return std::unexpected("unknown trust level '" + folded +
                           "' (expected 'unverified', 'self_asserted', 'verified', or 'authoritative')");
}

}  // namespace orvane::core
