#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::core {

// How a party or an entitlement was established, weakest first. A record
// that never recorded its source reads as Asserted, so a missing value can
// never claim more than was shown.
enum class AuthoritySource : std::uint8_t {
    Asserted = 0,  // stated by whoever asked for the credential; binds nothing further
    Policy = 1,    // derived from the organisation's policy
    Attested = 2,  // backed by verified evidence
};

// "asserted", "policy" or "attested".
constexpr std::string_view authority_source_text(AuthoritySource source) {
    switch (source) {
    case AuthoritySource::Policy: return "policy";
    case AuthoritySource::Attested: return "attested";
    case AuthoritySource::Asserted: break;
    }
    return "asserted";
}

}  // namespace orvane::core
