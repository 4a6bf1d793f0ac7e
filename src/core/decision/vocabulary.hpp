#pragma once

// The three enumerations of a decision record and their text names. The names
// are the enumerations' only outside form: the JSON form, the record digest
// and the Python classes all read the one table of each (the Enumeration
// specialisations below), so a name can never differ between them.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/record/record.hpp"
#include "core/error.hpp"

namespace orvane::core {

// The operation whose outcome a record states.
enum class DecisionKind : std::uint8_t {
    Mint = 0,
    Attenuate = 1,
    Verify = 2,
    VerifyRooted = 3,
    Presentation = 4,
    Revocation = 5,
};

enum class Decision : std::uint8_t {
    Allow = 0,
    Deny = 1,
};

// A security signal raised by a check.
enum class Signal : std::uint8_t {
    ScopeWideningAttempt = 0,
    DelegationDepthExceeded = 1,
    Expired = 2,
    Revoked = 3,
    IssuerMismatch = 4,
    UnrootedAuthority = 5,
    SignatureInvalid = 6,
    ActionDenied = 7,
    ProofOfPossessionFailed = 8,
    Other = 9,
};

std::string_view decision_kind_name(DecisionKind kind);
std::string_view decision_name(Decision decision);
std::string_view signal_name(Signal signal);

// The value whose name is exactly `text`, byte for byte: no case folding and
// no trimming, so that what reads is what was written.
std::optional<DecisionKind> parse_decision_kind(std::string_view text);
std::optional<Decision> parse_decision(std::string_view text);
std::optional<Signal> parse_signal(std::string_view text);

// The signal that a failed check of this kind raises. A fixed lookup by kind:
// the error's payload never chooses the signal.
Signal signal_for(ErrorKind kind);

}  // namespace orvane::core

namespace orvane::base {

template <>
struct Enumeration<core::DecisionKind> {
    static constexpr std::array<std::string_view, 6> names{"mint",          "attenuate",    "verify",
                                                           "verify_rooted", "presentation", "revocation"};
};

template <>
struct Enumeration<core::Decision> {
    static constexpr std::array<std::string_view, 2> names{"allow", "deny"};
};

template <>
struct Enumeration<core::Signal> {
    static constexpr std::array<std::string_view, 10> names{"scope_widening_attempt",
                                                            "delegation_depth_exceeded",
                                                            "expired",
                                                            "revoked",
                                                            "issuer_mismatch",
                                                            "unrooted_authority",
                                                            "signature_invalid",
                                                            "action_denied",
                                                            "proof_of_possession_failed",
                                                            "other"};
};

}  // namespace orvane::base
