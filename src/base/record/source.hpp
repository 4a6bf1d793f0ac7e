#pragma once

// The two interfaces between records and formats: a Source is a pull reader
// over one format's tokens, a Sink the writer a record's codecs write into.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/record/token.hpp"

namespace orvane::base {

// ---------------------------------------------------------------- sources

// A pull reader over one format. Tokens come in document order; tags are
// skipped; nesting is bounded by the source.
class Source {
public:
    virtual ~Source() = default;
    virtual const Dialect& dialect() const = 0;
    // The next token without consuming it; the pointer lives until next().
    virtual ReadResult<const Token*> peek() = 0;
    virtual ReadResult<Token> next() = 0;
    // A record-level failure seen after the last consumed token.
    virtual ReadError error_after(std::string message) const = 0;
    // A record-level failure at the token that peek() returned.
    virtual ReadError error_at_peek(std::string message) const = 0;
    // Gives a failure raised over a buffered value this source's position.
    virtual void locate(ReadError& error) const = 0;
};

// ---------------------------------------------------------------- sinks

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write_null() = 0;
    virtual void write_bool(bool value) = 0;
    virtual void write_unsigned(std::uint64_t value) = 0;
    virtual void write_signed(std::int64_t value) = 0;
    virtual void write_double(double value) = 0;
    virtual void write_text(std::string_view text) = 0;
    virtual void write_bytes(ByteView bytes) = 0;
    virtual void begin_array(std::size_t count) = 0;
    virtual void end_array() = 0;
    // No count: CBOR writes an indefinite-length map.
    virtual void begin_map(std::optional<std::size_t> count) = 0;
    virtual void write_key(std::string_view key) = 0;
    virtual void end_map() = 0;
};

}  // namespace orvane::base
