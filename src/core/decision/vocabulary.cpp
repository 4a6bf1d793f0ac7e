/*
 * Maps the decision vocabulary's enumerations to and from their names, and maps error kinds to the
 * signal a denial records. Names come from each enumeration's table of names. Parsing is an exact,
 * case-sensitive linear match over that table. An unknown name gives no value rather than an
 * error.
 */
#include "core/decision/vocabulary.hpp"

#include <cstddef>

namespace orvane::core {
namespace {

template <class E>
std::string_view name_of(E value) {
    // The enumerator's number is the index, so entry i must be the name of the enumerator numbered
    // i.
    return base::Enumeration<E>::names[static_cast<std::size_t>(value)];
}

template <class E>
std::optional<E> parse_name(std::string_view text) {
    const auto& names = base::Enumeration<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The first equal entry wins, and its index becomes the enumerator; for example, a match
        // at entry 2 yields the enumerator numbered 2.
        if (names[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

// Indexed by the error kind's number.
constexpr std::array<Signal, kErrorKindCount> kSignalOfKind{
    Signal::Other,                    // UnsupportedDidMethod
    Signal::Other,                    // ResolverRequired
    Signal::SignatureInvalid,         // DidSignatureInvalid
    Signal::Other,                    // DidResolution
    Signal::SignatureInvalid,         // InvalidKey
    Signal::SignatureInvalid,         // VcProof
    Signal::Expired,                  // CredentialExpired
    Signal::Revoked,                  // CredentialRevoked
    Signal::IssuerMismatch,           // IssuerMismatch
    Signal::Other,                    // MalformedClaims
    Signal::ScopeWideningAttempt,     // ScopeWidening
    Signal::DelegationDepthExceeded,  // DelegationDepthExceeded
    Signal::Expired,                  // TokenExpired
    Signal::SignatureInvalid,         // BiscuitSignature
    Signal::ActionDenied,             // ActionDenied
    Signal::UnrootedAuthority,        // TokenRootKeyMismatch
    Signal::ProofOfPossessionFailed,  // ProofOfPossessionFailed
    Signal::SignatureInvalid,         // SvidValidation
    Signal::Other,                    // OidcValidation
    Signal::Other,                    // PrincipalMismatch
    Signal::Other,                    // ActingForMismatch
    Signal::Other,                    // ConsentViolation
    Signal::Revoked,                  // RevocationIndexOutOfBounds
    Signal::Revoked,                  // RevocationListSignatureInvalid
    Signal::Other,                    // RevocationListStale
    Signal::Other,                    // Json
    Signal::Other,                    // Cbor
    Signal::Other,                    // Base64
    Signal::Other,                    // Crypto
    Signal::Other,                    // EntropyUnavailable
    Signal::Other,                    // MissingField
    Signal::Other,                    // OutOfBounds
};
// This ties the count to the last kind: adding a kind after OutOfBounds without raising
// kErrorKindCount fails to compile. A longer initializer list than the count is rejected by the
// array size, but a shorter one still compiles, so each new kind needs its own row in the table
// above, placed at its number.
static_assert(static_cast<int>(ErrorKind::OutOfBounds) == kErrorKindCount - 1);

}  // namespace

std::string_view decision_kind_name(DecisionKind kind) { return name_of(kind); }
std::string_view decision_name(Decision decision) { return name_of(decision); }
std::string_view signal_name(Signal signal) { return name_of(signal); }

std::optional<DecisionKind> parse_decision_kind(std::string_view text) { return parse_name<DecisionKind>(text); }
std::optional<Decision> parse_decision(std::string_view text) { return parse_name<Decision>(text); }
std::optional<Signal> parse_signal(std::string_view text) { return parse_name<Signal>(text); }

// A kind's signal is the row at its number, so for example both VcProof and InvalidKey record
// SignatureInvalid.
Signal signal_for(ErrorKind kind) { return kSignalOfKind[static_cast<std::size_t>(kind)]; }

}  // namespace orvane::core
