#pragma once

// How the JSON reader turns text into its token stream. Internal to the
// record layer; declared here so tests and fuzzers can hold the two
// tokenizers side by side.
//
// nlohmann's SAX parser reads every JSON text and words every failure, but
// its lexer copies each byte into its own buffers. Most records are plain:
// containers, literals, short integers and ASCII strings without escapes.
// A hand-written scanner reads those into the very tokens nlohmann would
// yield and gives up on anything else, leaving the whole text to nlohmann.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/record/token.hpp"

namespace orvane::base {

struct JsonTokens {
    std::vector<Token> tokens;
    std::optional<ReadError> failure;          // what stopped the parser after the recorded tokens
    std::optional<std::uint64_t> trailing_at;  // a byte other than whitespace after the document's value
};

// Byte-for-byte equal, floats by their bits.
bool operator==(const JsonTokens& a, const JsonTokens& b);

// The reader's tokens: the plain scanner's, or nlohmann's when it gives up.
JsonTokens read_json_tokens(std::string_view text);

// nlohmann's tokens for any text, failures worded and placed.
JsonTokens read_json_tokens_nlohmann(std::string_view text);

// The tokens of plain JSON text, or nothing for any other text: a backslash
// or a byte outside 0x20..0x7E in a string, a fraction, an exponent, an
// integer of more than 18 digits, nesting past the limit, any syntax fault.
std::optional<JsonTokens> read_plain_json_tokens(std::string_view text);

// The text after the document's value ends at `end`: where a byte other than
// whitespace follows, if one does.
std::optional<std::uint64_t> json_trailing_at(std::string_view text, std::uint64_t end);

inline bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether any of eight bytes is a control, the quote or the backslash: the
// bytes JSON text must escape. Exact as a whole (a flagged word may flag more
// than one byte, which the byte loop then sorts out).
inline bool any_needs_escape(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word;
    const std::uint64_t is_quote = (quote - kOnes) & ~quote;
    const std::uint64_t is_backslash = (backslash - kOnes) & ~backslash;
    return ((below_space | is_quote | is_backslash) & kHigh) != 0;
}

// Whether any of eight bytes is 0x7F or above. A carry only leaves a byte of
// 0xFF, which is flagged itself.
inline bool any_above_tilde(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    return ((word | (word + kOnes)) & kHigh) != 0;
}

}  // namespace orvane::base
