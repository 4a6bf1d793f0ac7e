#include "base/record/json_tokens.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "base/record/json_record.hpp"

namespace orvane::base {

namespace {

constexpr std::size_t kMaxPlainDigits = 18;  // below 10^18: every reader takes it as an integer

// Reads plain JSON text into the tokens nlohmann's parser would yield through
// the recorder: each token starts at its first byte and ends just past its
// last, containers carry no length. Every step returns false where the text
// stops being plain; the caller then leaves the whole text to nlohmann, which
// words the fault or reads what the scanner does not.
class PlainScanner {
public:
    PlainScanner(std::string_view text, std::vector<Token>& tokens) : text_(text), tokens_(tokens) {}

    // The document's value, without what follows it.
    bool document();

private:
    void skip_whitespace() {
        while (at_ < text_.size() && is_json_whitespace(text_[at_])) ++at_;
    }
    bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }
    Token& push(TokenKind kind, std::size_t length);
    bool open(bool map);
    void close();
    bool member_key();
    bool scalar();
    bool string();
    bool literal(std::string_view word, TokenKind kind, bool value);
    bool integer();

    std::string_view text_;
    std::vector<Token>& tokens_;
    std::size_t at_ = 0;
    std::size_t depth_ = 0;
    std::array<bool, kJsonMaxDepth> in_map_{};
};

bool PlainScanner::document() {
    skip_whitespace();
    while (true) {
        // A value starts here.
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '{' || c == '[') {
            const bool map = c == '{';
            if (!open(map)) return false;
            skip_whitespace();
            if (!next_is(map ? '}' : ']')) {
                if (map && !member_key()) return false;
                continue;
            }
            close();
        } else if (!scalar()) {
            return false;
        }
        // After a value: a separator and the next value, or closing brackets
        // up to the document's end.
        while (true) {
            if (depth_ == 0) return true;
            skip_whitespace();
            const bool map = in_map_[depth_ - 1];
            if (next_is(',')) {
                ++at_;
                skip_whitespace();
                if (map && !member_key()) return false;
                break;
            }
            if (!next_is(map ? '}' : ']')) return false;
            close();
        }
    }
}

Token& PlainScanner::push(TokenKind kind, std::size_t length) {
    Token& token = tokens_.emplace_back();
    token.kind = kind;
    token.start = at_;
    token.end = at_ + length;
    at_ += length;
    return token;
}

bool PlainScanner::open(bool map) {
    push(map ? TokenKind::MapStart : TokenKind::ArrayStart, 1).definite = false;
    if (depth_ == kJsonMaxDepth) return false;
    in_map_[depth_++] = map;
    return true;
}

void PlainScanner::close() {
    push(TokenKind::End, 1);
    --depth_;
}

// A key, the colon and the whitespace up to the member's value.
bool PlainScanner::member_key() {
    if (!next_is('"') || !string()) return false;
    skip_whitespace();
    if (!next_is(':')) return false;
    ++at_;
    skip_whitespace();
    return true;
}

bool PlainScanner::scalar() {
    switch (text_[at_]) {
    case '"': return string();
    case 't': return literal("true", TokenKind::Bool, true);
    case 'f': return literal("false", TokenKind::Bool, false);
    case 'n': return literal("null", TokenKind::Unit, false);
    default: return integer();
    }
}

bool PlainScanner::string() {
    std::size_t close = at_ + 1;
    while (true) {
        if (text_.size() - close >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, text_.data() + close, 8);
            if (!any_needs_escape(word) && !any_above_tilde(word)) {
                close += 8;
                continue;
            }
        }
        if (close >= text_.size()) return false;
        const auto byte = static_cast<unsigned char>(text_[close]);
        if (byte == '"') break;
        if (byte < 0x20 || byte > 0x7E || byte == '\\') return false;
        ++close;
    }
    const std::size_t first = at_ + 1;
    push(TokenKind::Text, close + 1 - at_).text.assign(text_.data() + first, close - first);
    return true;
}

bool PlainScanner::literal(std::string_view word, TokenKind kind, bool value) {
    if (text_.substr(at_, word.size()) != word) return false;
    push(kind, word.size()).boolean = value;
    return true;
}

bool PlainScanner::integer() {
    const bool negative = text_[at_] == '-';
    const std::size_t digits = at_ + (negative ? 1 : 0);
    std::size_t end = digits;
    std::uint64_t value = 0;
    while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(text_[end] - '0');
        ++end;
        if (end - digits > kMaxPlainDigits) return false;
    }
    if (end == digits || (text_[digits] == '0' && end - digits > 1)) return false;
    if (end < text_.size() && (text_[end] == '.' || text_[end] == 'e' || text_[end] == 'E')) return false;
    // nlohmann reads -0 as the integer 0.
    const bool below_zero = negative && value != 0;
    Token& token = push(below_zero ? TokenKind::Negative : TokenKind::Unsigned, end - at_);
    token.number = below_zero ? value - 1 : value;
    return true;
}

bool same_token(const Token& a, const Token& b) {
    return a.kind == b.kind && a.boolean == b.boolean && a.number == b.number &&
           std::bit_cast<std::uint64_t>(a.floating) == std::bit_cast<std::uint64_t>(b.floating) && a.text == b.text &&
           a.definite == b.definite && a.start == b.start && a.end == b.end;
}

bool same_failure(const std::optional<ReadError>& a, const std::optional<ReadError>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return a->kind == b->kind && a->message == b->message && a->offset == b->offset;
}

}  // namespace

bool operator==(const JsonTokens& a, const JsonTokens& b) {
    if (a.tokens.size() != b.tokens.size()) return false;
    for (std::size_t i = 0; i < a.tokens.size(); ++i) {
        if (!same_token(a.tokens[i], b.tokens[i])) return false;
    }
    return same_failure(a.failure, b.failure) && a.trailing_at == b.trailing_at;
}

std::optional<JsonTokens> read_plain_json_tokens(std::string_view text) {
    JsonTokens out;
    PlainScanner scanner(text, out.tokens);
    if (!scanner.document()) return std::nullopt;
    out.trailing_at = json_trailing_at(text, out.tokens.back().end);
    return out;
}

JsonTokens read_json_tokens(std::string_view text) {
    // A byte-order mark starts no value, so nlohmann's reader, which checks
    // for one first, still decides about it.
    if (auto plain = read_plain_json_tokens(text)) return std::move(*plain);
    return read_json_tokens_nlohmann(text);
}

std::optional<std::uint64_t> json_trailing_at(std::string_view text, std::uint64_t end) {
    std::size_t at = static_cast<std::size_t>(end);
    while (at < text.size() && is_json_whitespace(text[at])) ++at;
    if (at < text.size()) return at;
    return std::nullopt;
}

}  // namespace orvane::base
