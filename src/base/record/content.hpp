#pragma once

// Buffered values: a value read whole and held generically while its record
// is decided, and the source that replays it as tokens.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/record/source.hpp"
#include "base/record/token.hpp"

namespace orvane::base {

// A value held generically while its record is decided: the members of a
// record with flattened fields, raw JSON values. Maps keep their entries in
// input order, repeated keys and non-text keys included.
struct Content {
    enum class Kind : std::uint8_t { Unit, None, Bool, Unsigned, Negative, Float, Text, ByteString, Seq, Map };
    Kind kind = Kind::Unit;
    bool boolean = false;
    std::uint64_t number = 0;
    double floating = 0;
    std::string text;
    std::vector<Content> items;                        // Seq
    std::vector<std::pair<Content, Content>> entries;  // Map
};

// Reads one whole value into a buffer (depth bounded by the source).
ReadResult<Content> read_content(Source& source);

// Replays a buffered value as tokens, in the dialect of the format it came from.
class ContentSource final : public Source {
public:
    ContentSource(const Content& root, const Dialect& dialect);
    // Consume::Yes: the value is replayed once and dropped after, so its
    // texts are moved into the tokens rather than copied.
    enum class Consume : bool { No, Yes };
    ContentSource(Content& root, const Dialect& dialect, Consume consume);
    const Dialect& dialect() const override { return dialect_; }
    ReadResult<const Token*> peek() override;
    ReadResult<Token> next() override;
    ReadError error_after(std::string message) const override;
    ReadError error_at_peek(std::string message) const override;
    void locate(ReadError& error) const override;

private:
    struct Frame {
        const Content* node;
        std::size_t index;  // next item, or next half-entry (key, value) for maps
    };
    // Fills `token` in place: the peeked token lives in the source.
    void make_token(const Content& node, Token& token) const;

    const Dialect& dialect_;
    const Content* pending_root_;
    Consume consume_ = Consume::No;
    std::vector<Frame> stack_;
    Token token_;
    bool peeked_ = false;
};

// The buffered dialect of a source's format.
const Dialect& buffered_dialect(const Dialect& of);

}  // namespace orvane::base
