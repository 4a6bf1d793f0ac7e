#pragma once

// The vocabulary every record reader shares: the failure a reader raises
// before its format words it, the tokens a source yields, and the dialect
// that says how a format words what it found and where its rules differ.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::base {

// ---------------------------------------------------------------- failures

// A reading failure before the format's front end words it. `offset` is a byte
// offset into the input: for JSON the number of bytes consumed when the fault
// was seen (turned into line and column), for CBOR the offset of the item at
// fault; record-level CBOR failures carry none.
struct ReadError {
    enum class Kind : std::uint8_t { Semantic, Syntax, Io, RecursionLimit };
    Kind kind = Kind::Semantic;
    std::string message;
    std::optional<std::uint64_t> offset;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;
using ReadStatus = std::expected<void, ReadError>;

// ---------------------------------------------------------------- tokens

enum class TokenKind : std::uint8_t {
    Unit,       // JSON null
    Null,       // CBOR null, and a buffered CBOR null or undefined
    Undefined,  // CBOR undefined
    Bool,
    Unsigned,
    Negative,  // the value is -1 - number
    Float,
    Text,
    ByteString,
    ArrayStart,
    MapStart,
    End,  // closes the innermost array or map
};

struct Token {
    TokenKind kind = TokenKind::End;
    bool boolean = false;
    std::uint64_t number = 0;  // Unsigned: the value; Negative: -1 - value
    double floating = 0;
    // Text (UTF-8) or Bytes: a view into the input, or into the source's own
    // buffer where the source had to put the bytes together (JSON escapes,
    // CBOR chunks). Valid until the source reads its next token: a reader
    // copies what it keeps.
    std::string_view text;
    bool definite = true;     // strings: one definite chunk; containers: a declared length
    std::uint64_t start = 0;  // offset of the token's first byte
    std::uint64_t end = 0;    // offset just past the token
};

// How a format words what it found and what it wanted, and the few places
// where the formats' rules differ.
struct Dialect {
    enum class Flavour : std::uint8_t { Json, Cbor, BufferedJson, BufferedCbor };
    Flavour flavour;
    // Expectations named by the value sought ("a string", "struct Gate") rather
    // than by the item kind the reader asked for ("string", "map").
    bool expect_from_visitor;
    // Records may come as an array of their values in field order.
    bool records_positional;
    // A positional record with values to spare: "trailing characters" (JSON
    // text) or "invalid length n, expected k elements in sequence".
    bool spare_values_are_trailing;
    // An unsigned-integer key names a field by its position.
    bool integer_field_keys;
    // The longest key (and scratch-read text) accepted; CBOR's scratch area.
    std::size_t scratch_limit;
    // The value of the one-entry map form of an enumeration.
    enum class UnitValue : std::uint8_t { Null, Any, UnitOrEmptyMap };
    UnitValue enum_unit_value;
    // The one-entry map form of an enumeration must declare its length as 1.
    bool enum_map_needs_definite_one;
};

extern const Dialect kJsonDialect;
extern const Dialect kBufferedJsonDialect;
extern const Dialect kBufferedCborDialect;
Dialect cbor_dialect(std::size_t scratch_limit);

// What a reader wanted: the visitor's wording and the CBOR reader's item kind.
struct Expect {
    std::string_view visitor;
    std::string_view item;
};

}  // namespace orvane::base
