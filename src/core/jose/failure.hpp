#pragma once

// Why a compact JWS did not read or verify. The module never words a failure
// for users: every token format keeps its own messages and error kinds, and
// builds them from the cause, the part and the detail given here.

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace orvane::core::jose {

// The part of a compact text a failure concerns.
enum class Part : std::uint8_t {
    Text,       // the whole text: its segments as such
    Header,     // the protected header
    Payload,    // the payload, or a claim in it
    Signature,  // the signature
    Segment,    // a segment outside the JWS read the same way (an SD-JWT disclosure)
};

enum class Cause : std::uint8_t {
    // Splitting. SegmentCount's detail is the number of segments found.
    SegmentCount,
    EmptySegment,

    // Decoding. The detail is the Base64 decoder's or the JSON reader's text.
    Base64,
    Json,
    NotAnObject,

    // The algorithm. AlgorithmMismatch's detail is the header's "alg", which
    // does not name the key's algorithm; AlgorithmRefused's is the name of
    // the key's algorithm, which the caller does not accept.
    AlgorithmMissing,
    AlgorithmMismatch,
    AlgorithmRefused,

    // The signature. SignatureLength's detail is the length found. The other
    // two carry the key's own verdict in `key_error`.
    SignatureLength,
    KeyInvalid,
    SignatureInvalid,

    // A NumericDate claim; the detail is the claim's name.
    DateMissing,           // absent, or the claims are no object
    DateNotNumber,         // present, but not a JSON number
    DateNotInteger,        // a fraction where only whole seconds are read
    DateBeyondInstant,     // outside the signed 64-bit seconds of an instant
    DateNotRepresentable,  // outside the system's dates, the years 1 to 9999
};

struct Failure {
    Cause cause;
    Part part;
    std::string detail;
    // What PublicKey::verify returned, for KeyInvalid and SignatureInvalid.
    std::optional<Error> key_error;
};

}  // namespace orvane::core::jose
