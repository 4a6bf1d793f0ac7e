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
    // The tokens' texts view the buffered value, which must outlive the source.
    ContentSource(const Content& root, const Dialect& dialect) : Source(dialect), pending_root_(&root) {}
    ReadError error_after(std::string message) const override;
    ReadError error_at_peek(std::string message) const override;
    void locate(ReadError& error) const override;

private:
    struct Frame {
        const Content* node;
        std::size_t index;  // next item, or next half-entry (key, value) for maps
    };
    ReadStatus produce(Token& token) override;
    void make_token(const Content& node, Token& token) const;

    const Content* pending_root_;
    std::vector<Frame> stack_;
};

// The buffered dialect of a source's format.
const Dialect& buffered_dialect(const Dialect& of);

}  // namespace orvane::base
