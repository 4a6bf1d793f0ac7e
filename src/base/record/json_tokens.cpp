#include "base/record/json_tokens.hpp"

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <utility>

#include <locale.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace orvane::base {

// ---------------------------------------------------------------- the scanner

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// nlohmann converts numbers with strtod in the C library's current locale,
// after putting that locale's decimal point in; the C locale reads them the
// same way, whatever the process has set.
locale_t c_numeric_locale() {
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

JsonScanner::JsonScanner(std::string_view text) : text_(text) { skip_whitespace(); }

void JsonScanner::emit(Token& token, TokenKind kind, std::size_t start, std::size_t end) {
    token.kind = kind;
    token.start = start;
    token.end = end;
    at_ = end;
    last_end_ = end;
}

// What follows a value: nothing the scanner reads after the document's own,
// else the separator and what it announces, or the closing bracket.
void JsonScanner::after_value() {
    if (depth_ == 0) {
        state_ = State::Done;
        return;
    }
    skip_whitespace();
    const bool map = in_map_[depth_ - 1];
    if (next_is(',')) {
        ++at_;
        skip_whitespace();
        state_ = map ? State::Key : State::Value;
    } else {
        state_ = next_is(map ? '}' : ']') ? State::Close : State::Stopped;
    }
}

bool JsonScanner::next(Token& token) {
    switch (state_) {
    case State::Value: return value(token);
    case State::Key: return key(token);
    case State::Close: return close(token);
    case State::Done:
    case State::Stopped: break;
    }
    return false;
}

bool JsonScanner::value(Token& token) {
    if (at_ >= text_.size()) return stop();
    bool read = false;
    switch (text_[at_]) {
    case '{': return open(token, true);
    case '[': return open(token, false);
    case '"': read = string(token); break;
    case 't': read = literal(token, "true", TokenKind::Bool, true); break;
    case 'f': read = literal(token, "false", TokenKind::Bool, false); break;
    case 'n': read = literal(token, "null", TokenKind::Unit, false); break;
    default: read = number(token); break;
    }
    if (!read) return stop();
    after_value();
    return true;
}

// nlohmann yields a key before it looks for the colon: a missing colon stops
// the scanner at the next call, after the key.
bool JsonScanner::key(Token& token) {
    if (!next_is('"') || !string(token)) return stop();
    skip_whitespace();
    if (next_is(':')) {
        ++at_;
        skip_whitespace();
        state_ = State::Value;
    } else {
        state_ = State::Stopped;
    }
    return true;
}

bool JsonScanner::open(Token& token, bool map) {
    if (depth_ == kJsonMaxDepth) return stop();  // nlohmann words the limit
    emit(token, map ? TokenKind::MapStart : TokenKind::ArrayStart, at_, at_ + 1);
    token.definite = false;
    in_map_[depth_++] = map;
    skip_whitespace();
    if (next_is(map ? '}' : ']'))
        state_ = State::Close;
    else
        state_ = map ? State::Key : State::Value;
    return true;
}

bool JsonScanner::close(Token& token) {
    emit(token, TokenKind::End, at_, at_ + 1);
    --depth_;
    after_value();
    return true;
}

bool JsonScanner::stop() {
    state_ = State::Stopped;
    return false;
}

bool JsonScanner::literal(Token& token, std::string_view word, TokenKind kind, bool value) {
    if (text_.substr(at_, word.size()) != word) return false;
    emit(token, kind, at_, at_ + word.size());
    token.boolean = value;
    return true;
}

// nlohmann reads an integer with strtoull or strtoll, and anything else, or
// an integer out of their range, with strtod.
bool JsonScanner::number(Token& token) {
    const std::size_t start = at_;
    const std::size_t size = text_.size();
    std::size_t at = start;
    const bool negative = text_[at] == '-';
    if (negative) ++at;
    const std::size_t digits = at;
    if (at >= size || !is_digit(text_[at])) return false;
    if (text_[at] == '0') {
        ++at;  // a digit after a leading zero starts the next token
    } else {
        while (at < size && is_digit(text_[at])) ++at;
    }
    const std::size_t digits_end = at;
    bool integral = true;
    if (at < size && text_[at] == '.') {
        ++at;
        if (at >= size || !is_digit(text_[at])) return false;
        while (at < size && is_digit(text_[at])) ++at;
        integral = false;
    }
    if (at < size && (text_[at] == 'e' || text_[at] == 'E')) {
        ++at;
        if (at < size && (text_[at] == '+' || text_[at] == '-')) ++at;
        if (at >= size || !is_digit(text_[at])) return false;
        while (at < size && is_digit(text_[at])) ++at;
        integral = false;
    }

    if (integral) {
        std::uint64_t magnitude = 0;
        bool fits = digits_end - digits <= 20;
        for (std::size_t i = digits; fits && i < digits_end; ++i) {
            const auto digit = static_cast<std::uint64_t>(text_[i] - '0');
            fits = magnitude <= (UINT64_MAX - digit) / 10;
            magnitude = magnitude * 10 + digit;
        }
        if (fits && !negative) {
            emit(token, TokenKind::Unsigned, start, at);
            token.number = magnitude;
            return true;
        }
        // -0 is the integer 0; below it, down to -2^63, a negative integer.
        if (fits && negative && magnitude == 0) {
            emit(token, TokenKind::Unsigned, start, at);
            return true;
        }
        if (fits && negative && magnitude <= (std::uint64_t{1} << 63)) {
            emit(token, TokenKind::Negative, start, at);
            token.number = magnitude - 1;
            return true;
        }
    }
    return floating(token, start, at);
}

// Out of line, as records seldom hold one: strtod's buffer would weigh on
// every token's frame.
[[gnu::noinline]] bool JsonScanner::floating(Token& token, std::size_t start, std::size_t end) {
    const locale_t c_locale = c_numeric_locale();
    if (c_locale == static_cast<locale_t>(nullptr)) return false;  // out of memory: nlohmann reads it
    number_text_.assign(text_.data() + start, end - start);
    const double value = strtod_l(number_text_.c_str(), nullptr, c_locale);
    if (!std::isfinite(value)) return false;  // nlohmann's reader refuses it, and words why
    emit(token, TokenKind::Float, start, end);
    token.floating = value;
    return true;
}

std::optional<std::uint32_t> JsonScanner::hex_unit(std::size_t at) const {
    if (at > text_.size() || text_.size() - at < 4) return std::nullopt;
    std::uint32_t unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text_[i];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        unit = unit << 4 | digit;
    }
    return unit;
}

// The escape at `at` (a backslash), decoded onto decoded_; `at` moves past it.
bool JsonScanner::escape(std::size_t& at) {
    if (at + 1 >= text_.size()) return false;
    char simple = 0;
    switch (text_[at + 1]) {
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case '/': simple = '/'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'u': break;
    default: return false;
    }
    if (simple != 0) {
        decoded_ += simple;
        at += 2;
        return true;
    }
    const auto unit = hex_unit(at + 2);
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
    at += 6;
    std::uint32_t code_point = *unit;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        // A high surrogate must be followed by an escaped low one.
        if (text_.substr(at, 2) != "\\u") return false;
        const auto low = hex_unit(at + 2);
        if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
        at += 6;
        code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(decoded_, code_point);
    return true;
}

// Where the first byte at or after `at` stands that a string does not hold as
// it is (the quote, the backslash, a control, 0x7F and above), or the end.
std::size_t JsonScanner::plain_run_end(std::size_t at) const {
    const std::size_t size = text_.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time where the instructions are at hand. Compared as
    // signed bytes, those of 0x80 and above are below the space too.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    while (size - at >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + at));
        const __m128i flagged =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                         _mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, del)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(flagged));
        if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
        at += 16;
    }
#endif
    while (size - at >= 8) {
        const std::uint64_t word = load_word(text_.data() + at);
        const std::uint64_t flagged = needs_escape_mask(word) | above_tilde_mask(word);
        if (flagged != 0) return at + static_cast<std::size_t>(std::countr_zero(flagged)) / 8;
        at += 8;
    }
    while (at < size) {
        const auto byte = static_cast<unsigned char>(text_[at]);
        if (byte < 0x20 || byte >= 0x7F || byte == '"' || byte == '\\') break;
        ++at;
    }
    return at;
}

// A string without escapes is a view into the text.
bool JsonScanner::string(Token& token) {
    const std::size_t start = at_;
    const std::size_t at = plain_run_end(start + 1);
    if (at >= text_.size() || text_[at] != '"') return decoded_string(token, at);
    emit(token, TokenKind::Text, start, at + 1);
    token.text = std::string_view(text_.data() + start + 1, at - start - 1);
    return true;
}

// A string that holds escapes is unescaped into decoded_; one that holds
// bytes above 0x7E (or ends too soon) is checked byte by byte. `at` is where
// the first such byte stands. Out of line, so that plain strings carry
// nothing of it.
[[gnu::noinline]] bool JsonScanner::decoded_string(Token& token, std::size_t at) {
    const std::size_t start = at_;
    const std::size_t size = text_.size();
    bool escaped = false;
    for (;;) {
        if (at >= size) return false;
        const auto byte = static_cast<unsigned char>(text_[at]);
        if (byte == '"') break;
        if (byte == '\\') {
            if (!escaped) decoded_.assign(text_.data() + start + 1, at - start - 1);
            escaped = true;
            if (!escape(at)) return false;
        } else {
            if (byte < 0x20) return false;
            // 0x7F as it is, anything above as well-formed UTF-8.
            const std::size_t length = utf8_character_length(as_bytes(text_.substr(at)));
            if (length == 0) return false;
            if (escaped) decoded_.append(text_.substr(at, length));
            at += length;
        }
        const std::size_t run = at;
        at = plain_run_end(at);
        if (escaped) decoded_.append(text_.data() + run, at - run);
    }
    emit(token, TokenKind::Text, start, at + 1);
    token.text = escaped ? std::string_view(decoded_) : std::string_view(text_.data() + start + 1, at - start - 1);
    return true;
}

// ---------------------------------------------------------------- nlohmann's tokens

namespace {

// nlohmann's lexer pulls characters one by one through this iterator, which
// tells us how far the parser has read when each SAX event fires.
struct ReadMark {
    std::size_t consumed = 0;
    bool hit_end = false;
};

class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* begin, const char* at, ReadMark* mark) : begin_(begin), at_(at), mark_(mark) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        mark_->consumed = static_cast<std::size_t>(at_ - begin_);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator copy = *this;
        ++*this;
        return copy;
    }
    bool operator==(const CountingIterator& other) const {
        const bool equal = at_ == other.at_;
        if (equal) mark_->hit_end = true;
        return equal;
    }
    bool operator!=(const CountingIterator& other) const { return !(*this == other); }

private:
    const char* begin_;
    const char* at_;
    ReadMark* mark_;
};

// "[json.exception.parse_error.101] parse error at line 1, column 2: syntax
// error while parsing value - ..." -> "syntax error while parsing value - ...".
std::string parser_message(const std::string& what) {
    const auto column = what.find(", column ");
    if (column != std::string::npos) {
        const auto colon = what.find(": ", column);
        if (colon != std::string::npos) return what.substr(colon + 2);
    }
    const auto bracket = what.find("] ");
    return bracket == std::string::npos ? what : what.substr(bracket + 2);
}

// Turns nlohmann's SAX events into tokens, keeping those after the first
// `skip` of them.
struct Recorder {
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    std::string_view text;
    JsonTokens& out;
    ReadMark& mark;
    std::size_t skip = 0;
    std::size_t seen = 0;
    std::size_t depth = 0;
    std::uint64_t last_end = 0;

    // Between two tokens lie whitespace and at most one ',' or ':'.
    std::uint64_t start_after(std::uint64_t from) const {
        std::size_t at = static_cast<std::size_t>(from);
        while (at < text.size() && is_json_whitespace(text[at])) ++at;
        if (at < text.size() && (text[at] == ',' || text[at] == ':') && seen > 0) ++at;
        while (at < text.size() && is_json_whitespace(text[at])) ++at;
        return at;
    }

    bool add(Token token, bool lookahead, std::string token_text = {}) {
        // A number ends when the lexer sees the character after it.
        std::uint64_t end = mark.consumed;
        if (lookahead && !mark.hit_end && end > 0) --end;
        token.start = start_after(last_end);
        token.end = end;
        last_end = end;
        if (seen++ >= skip) out.keep(token, std::move(token_text));
        return true;
    }
    // A token that fails after it was seen is not one.
    void withdraw() {
        if (--seen >= skip) out.tokens.pop_back();
    }
    bool scalar(TokenKind kind) {
        Token token;
        token.kind = kind;
        return add(token, false);
    }

    bool null() { return scalar(TokenKind::Unit); }
    bool boolean(bool value) {
        Token token;
        token.kind = TokenKind::Bool;
        token.boolean = value;
        return add(token, false);
    }
    bool number_integer(number_integer_t value) {
        Token token;
        if (value >= 0) {
            token.kind = TokenKind::Unsigned;
            token.number = static_cast<std::uint64_t>(value);
        } else {
            token.kind = TokenKind::Negative;
            token.number = static_cast<std::uint64_t>(-(value + 1));
        }
        return add(token, true);
    }
    bool number_unsigned(number_unsigned_t value) {
        Token token;
        token.kind = TokenKind::Unsigned;
        token.number = value;
        return add(token, true);
    }
    bool number_float(number_float_t value, const string_t&) {
        Token token;
        token.kind = TokenKind::Float;
        token.floating = value;
        add(token, true);
        if (!std::isfinite(value)) {
            withdraw();
            out.failure = ReadError{ReadError::Kind::Syntax, "number out of range", last_end};
            return false;
        }
        return true;
    }
    bool string(string_t& value) {
        Token token;
        token.kind = TokenKind::Text;
        // Skipped tokens cost nothing but their count.
        return add(token, false, seen >= skip ? std::move(value) : std::string());
    }
    bool binary(binary_t&) { return scalar(TokenKind::ByteString); }
    bool key(string_t& value) { return string(value); }
    bool open(TokenKind kind) {
        Token token;
        token.kind = kind;
        token.definite = false;
        add(token, false);
        if (++depth > kJsonMaxDepth) {
            withdraw();
            out.failure = ReadError{ReadError::Kind::Syntax, "recursion limit exceeded", last_end};
            return false;
        }
        return true;
    }
    bool start_object(std::size_t) { return open(TokenKind::MapStart); }
    bool start_array(std::size_t) { return open(TokenKind::ArrayStart); }
    bool close() {
        --depth;
        return scalar(TokenKind::End);
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& failure) {
        out.failure = ReadError{ReadError::Kind::Syntax, parser_message(failure.what()), position};
        return false;
    }
};

bool same_token(const Token& a, const Token& b) {
    return a.kind == b.kind && a.boolean == b.boolean && a.number == b.number &&
           std::bit_cast<std::uint64_t>(a.floating) == std::bit_cast<std::uint64_t>(b.floating) && a.text == b.text &&
           a.definite == b.definite && a.start == b.start && a.end == b.end;
}

bool same_failure(const std::optional<ReadError>& a, const std::optional<ReadError>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return a->kind == b->kind && a->message == b->message && a->offset == b->offset;
}

ReadError end_of_text(std::string_view text) {
    return ReadError{ReadError::Kind::Syntax, "EOF while parsing a value", text.size()};
}

}  // namespace

JsonTokens read_json_tokens_nlohmann(std::string_view text, std::size_t skip) {
    JsonTokens out;
    // nlohmann's lexer would skip a byte-order mark; JSON text has none.
    if (text.starts_with("\xEF\xBB\xBF")) {
        out.failure = ReadError{ReadError::Kind::Syntax, "expected value", 1};
        return out;
    }
    ReadMark mark;
    Recorder recorder{text, out, mark, skip};
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const bool complete =
        nlohmann::json::sax_parse(CountingIterator(begin, begin, &mark), CountingIterator(begin, end, &mark), &recorder,
                                  nlohmann::json::input_format_t::json, false);
    if (!complete) {
        if (!out.failure) out.failure = ReadError{ReadError::Kind::Syntax, "invalid JSON", mark.consumed};
        return out;
    }
    out.trailing_at = json_trailing_at(text, recorder.last_end);
    return out;
}

// ---------------------------------------------------------------- the stream

ReadStatus JsonTokenStream::next(Token& token) {
    if (!rest_ && scanner_.next(token)) {
        ++scanned_;
        return {};
    }
    return next_after_scanner(token);
}

// Where the scanner stopped short (a fault, in all but odd texts) or the
// document ended. Kept out of the scanner's path, which would otherwise
// carry nlohmann's parser in its frame on every token.
[[gnu::cold]] ReadStatus JsonTokenStream::next_after_scanner(Token& token) {
    if (!rest_) {
        if (scanner_.done()) return std::unexpected(end_of_text(text_));
        rest_ = read_json_tokens_nlohmann(text_, scanned_);
    }
    if (rest_taken_ < rest_->tokens.size()) {
        token = rest_->tokens[rest_taken_++];
        return {};
    }
    if (rest_->failure) return std::unexpected(*rest_->failure);
    return std::unexpected(end_of_text(text_));
}

bool JsonTokenStream::at_end() const {
    if (!rest_) return scanner_.done();
    return rest_taken_ == rest_->tokens.size() && !rest_->failure;
}

std::optional<std::uint64_t> JsonTokenStream::trailing_at() const {
    if (rest_) return rest_->trailing_at;
    return json_trailing_at(text_, scanner_.end());
}

// ---------------------------------------------------------------- whole texts

void JsonTokens::keep(Token token, std::string text) {
    token.text = text.empty() ? std::string_view() : std::string_view(texts.emplace_back(std::move(text)));
    tokens.push_back(token);
}

bool operator==(const JsonTokens& a, const JsonTokens& b) {
    if (a.tokens.size() != b.tokens.size()) return false;
    for (std::size_t i = 0; i < a.tokens.size(); ++i) {
        if (!same_token(a.tokens[i], b.tokens[i])) return false;
    }
    return same_failure(a.failure, b.failure) && a.trailing_at == b.trailing_at;
}

JsonTokens read_json_tokens(std::string_view text) {
    JsonTokens out;
    JsonTokenStream stream(text);
    while (!stream.at_end()) {
        Token token;
        if (auto status = stream.next(token); !status) {
            out.failure = std::move(status.error());
            return out;
        }
        out.keep(token, std::string(token.text));
    }
    out.trailing_at = stream.trailing_at();
    return out;
}

std::optional<JsonTokens> read_scanned_json_tokens(std::string_view text) {
    JsonTokens out;
    JsonScanner scanner(text);
    for (Token token; scanner.next(token); token = Token{}) out.keep(token, std::string(token.text));
    if (!scanner.done()) return std::nullopt;
    out.trailing_at = json_trailing_at(text, scanner.end());
    return out;
}

std::optional<std::uint64_t> json_trailing_at(std::string_view text, std::uint64_t end) {
    std::size_t at = static_cast<std::size_t>(end);
    while (at < text.size() && is_json_whitespace(text[at])) ++at;
    if (at < text.size()) return at;
    return std::nullopt;
}

}  // namespace orvane::base
