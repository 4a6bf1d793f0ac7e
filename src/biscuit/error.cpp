/*
 * Builds and describes Error values. A factory makes the authorization refusals, category() sorts
 * each kind into its broad family, error_kind_text() gives each kind a fixed phrase, and message()
 * joins that phrase with the number, the matched policy, the failed checks and the detail. Both
 * switches cover every enumerator, and a value outside the enum falls through to System or
 * "error".
 */
#include "biscuit/error.hpp"

#include <string>

namespace biscuit {

// Any matched policy, allow or deny, gives Unauthorized; no policy at all gives NoMatchingPolicy.
// The failed checks are kept in either case, so the caller sees what failed even when no policy
// matched.
Error Error::unauthorized(std::optional<MatchedPolicy> policy, std::vector<FailedCheck> checks) {
    Error error(policy ? ErrorKind::Unauthorized : ErrorKind::NoMatchingPolicy);
    error.policy_ = policy;
    error.failed_checks_ = std::move(checks);
    return error;
}

ErrorCategory Error::category() const {
    switch (kind_) {
    case ErrorKind::Deserialization:
    case ErrorKind::InvalidSignatureSize:
    case ErrorKind::InvalidSignature:
    case ErrorKind::InvalidProof:
    case ErrorKind::InvalidKey:
    case ErrorKind::UnsupportedAlgorithm:
    case ErrorKind::UnsupportedVersion:
    case ErrorKind::UnknownSymbol:
    case ErrorKind::UnknownPublicKey:
    case ErrorKind::SealedToken:
    case ErrorKind::TooLarge: return ErrorCategory::Format;
    case ErrorKind::Parse:
    case ErrorKind::MissingParameter:
    case ErrorKind::UnusedParameter:
    case ErrorKind::InvalidRule: return ErrorCategory::Language;
    case ErrorKind::InvalidBlockRule:
    case ErrorKind::Unauthorized:
    case ErrorKind::NoMatchingPolicy: return ErrorCategory::Logic;
    case ErrorKind::Overflow:
    case ErrorKind::DivisionByZero:
    case ErrorKind::InvalidType:
    case ErrorKind::InvalidRegex:
    case ErrorKind::InvalidExpression:
    case ErrorKind::UnboundVariable: return ErrorCategory::Execution;
    case ErrorKind::TooManyFacts:
    case ErrorKind::TooManyIterations:
    case ErrorKind::Timeout: return ErrorCategory::Limit;
    case ErrorKind::EntropyUnavailable: return ErrorCategory::System;
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; it counts
    // as System.
    return ErrorCategory::System;
}

std::string_view error_kind_text(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Deserialization: return "deserialization error";
    case ErrorKind::InvalidSignatureSize: return "invalid signature size";
    case ErrorKind::InvalidSignature: return "invalid signature";
    case ErrorKind::InvalidProof: return "invalid proof";
    case ErrorKind::InvalidKey: return "invalid key";
    case ErrorKind::UnsupportedAlgorithm: return "unsupported key algorithm";
    case ErrorKind::UnsupportedVersion: return "unsupported block version";
    case ErrorKind::UnknownSymbol: return "unknown symbol";
    case ErrorKind::UnknownPublicKey: return "unknown public key";
    case ErrorKind::SealedToken: return "the token is sealed";
    case ErrorKind::TooLarge: return "input too large";
    case ErrorKind::Parse: return "Datalog parse error";
    case ErrorKind::MissingParameter: return "missing parameter";
    case ErrorKind::UnusedParameter: return "unused parameter";
    case ErrorKind::InvalidRule: return "invalid rule";
    case ErrorKind::InvalidBlockRule: return "invalid block rule";
    case ErrorKind::Unauthorized: return "unauthorized";
    case ErrorKind::NoMatchingPolicy: return "no matching policy";
    case ErrorKind::Overflow: return "integer overflow";
    case ErrorKind::DivisionByZero: return "division by zero";
    case ErrorKind::InvalidType: return "invalid operand type";
    case ErrorKind::InvalidRegex: return "invalid regular expression";
    case ErrorKind::InvalidExpression: return "invalid expression";
    case ErrorKind::UnboundVariable: return "unbound variable";
    case ErrorKind::TooManyFacts: return "too many facts";
    case ErrorKind::TooManyIterations: return "too many iterations";
    case ErrorKind::Timeout: return "authorization timed out";
    case ErrorKind::EntropyUnavailable: return "the random source is unavailable";
    }
    // As in category(), only a value outside the enumerators reaches this generic text.
    return "error";
}

// The parts are appended in a fixed order: the kind's text, the number, the policy, each failed
// check, then the detail. InvalidBlockRule with number 2 and no detail gives "invalid block rule
// 2".
std::string Error::message() const {
    std::string text(error_kind_text(kind_));
    // number_ is shown only for this kind and InvalidBlockRule. For a 63-byte signature this reads
    // "invalid signature size: 63 bytes".
    if (kind_ == ErrorKind::InvalidSignatureSize) {
        text += ": " + std::to_string(number_) + " bytes";
    }
    if (kind_ == ErrorKind::InvalidBlockRule) {
        text += " " + std::to_string(number_);
    }
    // The policy's index counts deny and allow policies together, so "allow policy 3" is the
    // fourth policy of either kind.
    if (policy_) {
        text += policy_->kind == PolicyKind::Allow ? ": allow policy " : ": deny policy ";
        text += std::to_string(policy_->index) + " matched";
    }
    for (const FailedCheck& check : failed_checks_) {
        // Each check gets its own "; "-separated part. Check 0 of block 1 reads "; failed check 0
        // of block 1: <rule>". A check with no block_id belongs to the authorizer and is worded
        // differently.
        text += check.block_id ? "; failed check " + std::to_string(check.check_id) + " of block " +
                                     std::to_string(*check.block_id)
                               : "; failed authorizer check " + std::to_string(check.check_id);
        text += ": " + check.rule;
    }
    // The detail comes last, after the checks, so an empty detail adds no trailing ": ".
    if (!detail_.empty()) {
        text += ": " + detail_;
    }
    return text;
}

}  // namespace biscuit
