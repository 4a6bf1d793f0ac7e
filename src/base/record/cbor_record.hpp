#pragma once

// CBOR for records declared in record.hpp.
//
// Writing: shortest heads (RFC 8949 preferred serialisation), definite lengths
// except records with flattened fields (indefinite-length maps), null for
// absent optional values, no tags.
//
// Reading: a pull reader over libcbor's streaming decoder. It skips tags,
// accepts indefinite-length items and byte-string keys, reads the first
// complete item and leaves what follows unread, and bounds nesting and the
// texts it reads into scratch (keys, dates). It never sizes a buffer from a
// declared length: strings are taken only once their bytes are present (a
// definite one as a view into the input), and arrays and maps grow as their
// items arrive.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/record/record.hpp"

namespace orvane::base {

// A CBOR decoding failure, in the four forms the system reports:
// Io (input ended or unreadable), Syntax (malformed at an offset), Semantic
// (well-formed but not the record; offset mostly unknown), and the nesting
// limit. core::cbor_decode_*_error renders them.
struct CborError {
    enum class Kind : std::uint8_t { Io, Syntax, Semantic, RecursionLimitExceeded };
    Kind kind = Kind::Semantic;
    std::optional<std::uint64_t> offset;
    std::string message;  // Io: the input failure; Semantic: the record reader's message
};

struct CborLimits {
    std::size_t scratch = 4096;   // longest key or date text read into scratch
    std::size_t max_depth = 256;  // nested arrays and maps
};

class CborSource final : public Source {
public:
    explicit CborSource(ByteView input, CborLimits limits = {});

    ReadError error_after(std::string message) const override;
    ReadError error_at_peek(std::string message) const override;
    void locate(ReadError&) const override {}

    // Bytes consumed so far (after a whole item: the item's end).
    std::uint64_t offset() const {
        const Token* token = peeked();
        return token != nullptr ? token->start : pos_;
    }

    struct Head;

private:
    struct Frame {
        bool map;
        bool definite;
        std::uint64_t remaining;  // items (arrays) or entries (maps) still due
        bool in_value;            // maps: the key has been read, its value is due
    };
    ReadStatus produce(Token& token) override;
    ReadStatus decode_head(Head& head);
    ReadStatus gather_chunks(bool text, std::uint64_t start, Token& token);
    ReadError syntax(std::uint64_t at) const;
    ReadError end_of_input() const;

    ByteView input_;
    std::size_t pos_ = 0;
    CborLimits limits_;
    std::vector<Frame> stack_;
    std::string chunks_;  // the last indefinite-length string, put together
};

CborError to_cbor_error(const ReadError& error);

// CBOR writer into a growing buffer.
class CborSink final : public Sink {
public:
    explicit CborSink(Bytes& out) : out_(out) {}
    void write_null() override { out_.push_back(0xF6); }
    void write_bool(bool value) override { out_.push_back(value ? 0xF5 : 0xF4); }
    void write_unsigned(std::uint64_t value) override { head(0, value); }
    void write_signed(std::int64_t value) override;
    void write_double(double value) override;
    void write_text(std::string_view text) override;
    void write_bytes(ByteView bytes) override;
    void begin_array(std::size_t count) override { head(4, count); }
    void end_array() override {}
    void begin_map(std::optional<std::size_t> count) override;
    void write_key(std::string_view key) override { write_text(key); }
    void end_map() override;

private:
    void head(std::uint8_t major, std::uint64_t argument);

    Bytes& out_;
    std::vector<bool> indefinite_;
};

template <class T, class C = Codec<T>>
void write_cbor(Bytes& out, const T& value) {
    CborSink sink(out);
    C::write(sink, value);
}

template <class T, class C = Codec<T>>
Bytes to_cbor(const T& value) {
    Bytes out;
    write_cbor<T, C>(out, value);
    return out;
}

// Reads the first complete item as T; bytes after it are ignored.
template <class T, class C = Codec<T>>
std::expected<T, CborError> from_cbor(ByteView input, CborLimits limits = {}) {
    CborSource source(input, limits);
    auto value = read_value<T, C>(source);
    if (!value) return std::unexpected(to_cbor_error(value.error()));
    return std::move(*value);
}

}  // namespace orvane::base
