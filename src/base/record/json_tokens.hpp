#pragma once

// How the JSON reader turns text into its token stream. Internal to the
// record layer; declared here so tests and fuzzers can hold the two
// tokenizers side by side.
//
// nlohmann's SAX parser reads every JSON text and words every failure, but it
// pushes its events and copies each byte into its own buffers, so a reader
// on top of it has to keep the whole stream before reading a record. A
// hand-written scanner yields the very tokens nlohmann would, one at a time
// as the record reader pulls them, and holds nothing but its position and
// the nesting. Where it meets anything it is not sure of (a syntax fault,
// nesting past the limit, a number out of range) it stops, and nlohmann
// reads the text from the start, keeping only the tokens after the
// scanner's and its failure: every fault is worded and placed as nlohmann
// words and places it.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record/token.hpp"

namespace orvane::base {

// Arrays and objects nest at most this deep.
inline constexpr std::size_t kJsonMaxDepth = 127;

// Most bytes are above the space: one comparison sends them on.
inline bool is_json_whitespace(char c) { return c <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r'); }

// Tokens kept together with the texts they view, so moved as a whole and
// never copied.
struct JsonTokens {
    std::vector<Token> tokens;
    std::deque<std::string> texts;             // what the tokens' texts view; elements never move
    std::optional<ReadError> failure;          // what stopped the parser after the recorded tokens
    std::optional<std::uint64_t> trailing_at;  // a byte other than whitespace after the document's value

    JsonTokens() = default;
    JsonTokens(JsonTokens&&) = default;
    JsonTokens& operator=(JsonTokens&&) = default;
    JsonTokens(const JsonTokens&) = delete;
    JsonTokens& operator=(const JsonTokens&) = delete;

    // Appends a token, its text (if any) held here.
    void keep(Token token, std::string text);
};

// Byte-for-byte equal, floats by their bits.
bool operator==(const JsonTokens& a, const JsonTokens& b);

// Reads JSON text into the tokens nlohmann's parser yields through the
// reader's recorder, one at a time: each token starts at its first byte and
// ends just past its last, containers carry no length, strings are
// unescaped (a view into the text, or into the scanner's buffer when they
// hold escapes). next() fills a fresh token, or returns false where the
// scanner stops short of the document's end, and after the document's value.
// Separators are read ahead with the token before them; a fault there stops
// the scanner at the next call, since nlohmann yields that token too.
class JsonScanner {
public:
    explicit JsonScanner(std::string_view text);

    bool next(Token& token);
    // The document's value has been read whole.
    bool done() const { return state_ == State::Done; }
    // Just past the last token read.
    std::uint64_t end() const { return last_end_; }

private:
    // Where the scanner stands between two tokens, whitespace skipped.
    enum class State : std::uint8_t {
        Value,  // a value starts here
        Key,    // a key starts here
        Close,  // the closing bracket of the innermost container
        Done,
        Stopped,
    };

    // Between every two tokens, where records written by programs mostly
    // have none: inline, so that its absence costs one comparison.
    [[gnu::always_inline]] void skip_whitespace() {
        while (at_ < text_.size() && is_json_whitespace(text_[at_])) ++at_;
    }
    bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }
    void emit(Token& token, TokenKind kind, std::size_t start, std::size_t end);
    void after_value();
    bool stop();
    bool value(Token& token);
    bool key(Token& token);
    bool open(Token& token, bool map);
    bool close(Token& token);
    bool literal(Token& token, std::string_view word, TokenKind kind, bool value);
    bool number(Token& token);
    bool floating(Token& token, std::size_t start, std::size_t end);
    bool string(Token& token);
    bool decoded_string(Token& token, std::size_t at);
    std::size_t plain_run_end(std::size_t at) const;
    bool escape(std::size_t& at);
    std::optional<std::uint32_t> hex_unit(std::size_t at) const;

    std::string_view text_;
    std::size_t at_ = 0;
    std::uint64_t last_end_ = 0;
    State state_ = State::Value;
    std::size_t depth_ = 0;
    std::array<bool, kJsonMaxDepth> in_map_{};
    std::string decoded_;      // the last string that held escapes, unescaped
    std::string number_text_;  // the last number that is not a 64-bit integer, NUL-terminated for strtod
};

// The reader's token stream: the scanner's tokens, then, if it stops short,
// nlohmann's from there on and its failure.
class JsonTokenStream {
public:
    explicit JsonTokenStream(std::string_view text) : text_(text), scanner_(text) {}

    // Fills a fresh token with the next one, or gives the failure that stops
    // the text here; after the document's value, "EOF while parsing a value".
    ReadStatus next(Token& token);
    // The document's value has been read whole and every token taken.
    bool at_end() const;
    // After the document's value: where a byte other than whitespace follows.
    std::optional<std::uint64_t> trailing_at() const;

private:
    ReadStatus next_after_scanner(Token& token);

    std::string_view text_;
    JsonScanner scanner_;
    std::size_t scanned_ = 0;       // tokens the scanner yielded
    std::optional<JsonTokens> rest_;  // nlohmann's, once the scanner stops short
    std::size_t rest_taken_ = 0;
};

// The reader's tokens for a whole text.
JsonTokens read_json_tokens(std::string_view text);

// nlohmann's tokens for any text, failures worded and placed, without the
// first `skip` tokens (counted, not kept).
JsonTokens read_json_tokens_nlohmann(std::string_view text, std::size_t skip = 0);

// The scanner's tokens for a whole text, or nothing where it stops short.
std::optional<JsonTokens> read_scanned_json_tokens(std::string_view text);

// The text after the document's value ends at `end`: where a byte other than
// whitespace follows, if one does.
std::optional<std::uint64_t> json_trailing_at(std::string_view text, std::uint64_t end);

// Eight bytes of text as one word, the first byte lowest.
inline std::uint64_t load_word(const char* bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    return word;
}

// The high bit of each of a word's bytes that is a control, the quote or the
// backslash: the bytes JSON text must escape. The lowest flagged byte is
// always one of them (a borrow runs only upward from a flagged byte); bytes
// above it may be flagged too.
inline std::uint64_t needs_escape_mask(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word;
    const std::uint64_t is_quote = (quote - kOnes) & ~quote;
    const std::uint64_t is_backslash = (backslash - kOnes) & ~backslash;
    return (below_space | is_quote | is_backslash) & kHigh;
}

// The high bit of each of a word's bytes that is 0x7F or above, exact for
// the lowest flagged byte as well (a carry only leaves a byte of 0xFF, which
// is flagged itself).
inline std::uint64_t above_tilde_mask(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    return (word | (word + kOnes)) & kHigh;
}

}  // namespace orvane::base
