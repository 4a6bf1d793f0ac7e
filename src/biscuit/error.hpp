#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace biscuit {

// Broad families of failure, so that callers can react to the family without
// listing every kind.
enum class ErrorCategory {
    Format,     // the token's bytes, keys or signatures
    Language,   // Datalog text, parameters, invalid rules given by the caller
    Logic,      // the authorizer ran and refused
    Execution,  // an expression could not be evaluated
    Limit,      // a run limit was reached
    System,     // the environment failed (random source)
};

enum class ErrorKind {
    // Format
    Deserialization,       // malformed protobuf or content that breaks the format's rules
    InvalidSignatureSize,  // a signature of the wrong length; number() is the length found
    InvalidSignature,      // a block, external or sealing signature does not verify
    InvalidProof,          // the proof does not match the last block's next key
    InvalidKey,            // bytes that are not a key of their algorithm
    UnsupportedAlgorithm,  // a key algorithm this build cannot use
    UnsupportedVersion,    // a block version outside 3..5, or a feature above it
    UnknownSymbol,         // a symbol index outside the table it resolves against
    UnknownPublicKey,      // a public key index outside the block's key table
    SealedToken,           // appending to, or sealing, a sealed token
    TooLarge,              // input beyond the reader's size limits
    // Language
    Parse,             // Datalog text that does not parse; detail carries the position
    MissingParameter,  // a placeholder without a value
    UnusedParameter,   // a value given for no placeholder
    InvalidRule,       // a rule, check or policy whose variables are not all bound
    // Logic
    InvalidBlockRule,  // a token rule that is unsafe; number() is its index in the block
    Unauthorized,      // failed checks, or a deny policy matched
    NoMatchingPolicy,  // no policy matched
    // Execution
    Overflow,
    DivisionByZero,
    InvalidType,  // operand types an operator does not take
    InvalidRegex,
    InvalidExpression,  // a malformed expression program (stack underflow, leftover values)
    UnboundVariable,
    // Limit
    TooManyFacts,
    TooManyIterations,
    Timeout,
    // System
    EntropyUnavailable,
};

enum class PolicyKind { Allow, Deny };

struct MatchedPolicy {
    PolicyKind kind = PolicyKind::Allow;
    std::size_t index = 0;  // position among all policies, deny policies included

    bool operator==(const MatchedPolicy&) const = default;
};

// A check that did not pass. Checks of the authorizer have no block.
struct FailedCheck {
    std::optional<std::uint32_t> block_id;  // nullopt: the authorizer's own check
    std::uint32_t check_id = 0;             // position inside its block or the authorizer
    std::string rule;                       // the check as Datalog text

    bool operator==(const FailedCheck&) const = default;
};

class Error {
public:
    Error(ErrorKind kind, std::string detail = {}, std::uint64_t number = 0)
        : kind_(kind), detail_(std::move(detail)), number_(number) {}

    static Error unauthorized(std::optional<MatchedPolicy> policy, std::vector<FailedCheck> checks);

    ErrorKind kind() const { return kind_; }
    ErrorCategory category() const;
    const std::string& detail() const { return detail_; }
    // The length of a wrong-sized signature, or the index of an invalid block rule.
    std::uint64_t number() const { return number_; }
    // For Unauthorized and NoMatchingPolicy: what matched and what failed.
    const std::optional<MatchedPolicy>& policy() const { return policy_; }
    const std::vector<FailedCheck>& failed_checks() const { return failed_checks_; }

    // One line for people: the kind's text, then the detail.
    std::string message() const;

private:
    ErrorKind kind_;
    std::string detail_;
    std::uint64_t number_ = 0;
    std::optional<MatchedPolicy> policy_;
    std::vector<FailedCheck> failed_checks_;
};

std::string_view error_kind_text(ErrorKind kind);

}  // namespace biscuit
