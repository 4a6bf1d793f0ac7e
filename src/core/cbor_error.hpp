#pragma once

#include "base/record/cbor_record.hpp"
#include "core/error.hpp"

namespace orvane::core {

// A CBOR reader's failure as the Cbor error kind, in the decoder's four forms.
inline Error cbor_error(const base::CborError& failure) {
    switch (failure.kind) {
    case base::CborError::Kind::Io: return cbor_decode_io_error(failure.message);
    case base::CborError::Kind::Syntax: return cbor_decode_syntax_error(failure.offset.value_or(0));
    case base::CborError::Kind::RecursionLimitExceeded: return cbor_decode_recursion_limit();
    case base::CborError::Kind::Semantic: break;
    }
    return cbor_decode_semantic_error(failure.offset, failure.message);
}

}  // namespace orvane::core
