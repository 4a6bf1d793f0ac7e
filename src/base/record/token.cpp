/*
 * Fixes the settings of the JSON dialect and the two buffered dialects; the CBOR dialect is built
 * per call with the caller's scratch limit.
 */
#include "base/record/token.hpp"

#include <cstdint>

namespace orvane::base {

const Dialect kJsonDialect{Dialect::Flavour::Json, true, true, true, false, SIZE_MAX, Dialect::UnitValue::Null, false};
const Dialect kBufferedJsonDialect{Dialect::Flavour::BufferedJson,     true, true, false, true, SIZE_MAX,
                                   Dialect::UnitValue::UnitOrEmptyMap, false};
const Dialect kBufferedCborDialect{Dialect::Flavour::BufferedCbor,     true, true, false, true, SIZE_MAX,
                                   Dialect::UnitValue::UnitOrEmptyMap, false};

// Unlike the others, it accepts any enumeration unit value and needs the one-entry map form to
// declare a length of one.
Dialect cbor_dialect(std::size_t scratch_limit) {
    return Dialect{Dialect::Flavour::Cbor, false, false, false, false, scratch_limit, Dialect::UnitValue::Any, true};
}

}  // namespace orvane::base
