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
// skipped; nesting is bounded by the source. A format only reads its next
// token (produce); peeking and consuming, the record layer's busiest calls,
// are plain members over the token it read.
class Source {
public:
    virtual ~Source() = default;
    const Dialect& dialect() const { return dialect_; }
    // The next token without consuming it. The pointer stays valid until the
    // source reads another token (a later peek() or next()).
    ReadResult<const Token*> peek() {
        if (peeked_) return &token_;
        return read_token();
    }
    // Consumes the token peek() returned, still readable through its pointer.
    void advance() {
        peeked_ = false;
        consumed_ = token_.end;
    }
    ReadResult<Token> next() {
        if (!peeked_) {
            if (auto token = read_token(); !token) return std::unexpected(std::move(token.error()));
        }
        advance();
        return token_;
    }
    // A record-level failure seen after the last consumed token.
    virtual ReadError error_after(std::string message) const = 0;
    // A record-level failure at the token that peek() returned.
    virtual ReadError error_at_peek(std::string message) const = 0;
    // Gives a failure raised over a buffered value this source's position.
    virtual void locate(ReadError& error) const = 0;

protected:
    explicit Source(const Dialect& dialect) : dialect_(dialect) {}
    // Reads the next token into `token`, a fresh one.
    virtual ReadStatus produce(Token& token) = 0;

    // The token peek() returned, while it is not consumed.
    const Token* peeked() const { return peeked_ ? &token_ : nullptr; }
    // Just past the last token consumed.
    std::uint64_t consumed_end() const { return consumed_; }

private:
    ReadResult<const Token*> read_token();

    Dialect dialect_;
    Token token_;
    bool peeked_ = false;
    std::uint64_t consumed_ = 0;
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
