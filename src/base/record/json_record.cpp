#include "base/record/json_record.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "base/record/content.hpp"
#include "base/record/json_tokens.hpp"
#include "base/record/reading.hpp"
#include "base/record/wording.hpp"

namespace orvane::base {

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

}  // namespace

struct JsonSource::Recorder {
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    std::string_view text;
    JsonTokens& out;
    ReadMark& mark;
    std::size_t depth = 0;
    std::uint64_t last_end = 0;

    // Between two tokens lie whitespace and at most one ',' or ':'.
    std::uint64_t start_after(std::uint64_t from) const {
        std::size_t at = static_cast<std::size_t>(from);
        while (at < text.size() && is_json_whitespace(text[at])) ++at;
        if (at < text.size() && (text[at] == ',' || text[at] == ':') && !out.tokens.empty()) ++at;
        while (at < text.size() && is_json_whitespace(text[at])) ++at;
        return at;
    }

    bool add(Token token, bool lookahead) {
        // A number ends when the lexer sees the character after it.
        std::uint64_t end = mark.consumed;
        if (lookahead && !mark.hit_end && end > 0) --end;
        token.start = start_after(last_end);
        token.end = end;
        last_end = end;
        out.tokens.push_back(std::move(token));
        return true;
    }
    bool scalar(TokenKind kind) {
        Token token;
        token.kind = kind;
        return add(std::move(token), false);
    }

    bool null() { return scalar(TokenKind::Unit); }
    bool boolean(bool value) {
        Token token;
        token.kind = TokenKind::Bool;
        token.boolean = value;
        return add(std::move(token), false);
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
        return add(std::move(token), true);
    }
    bool number_unsigned(number_unsigned_t value) {
        Token token;
        token.kind = TokenKind::Unsigned;
        token.number = value;
        return add(std::move(token), true);
    }
    bool number_float(number_float_t value, const string_t&) {
        Token token;
        token.kind = TokenKind::Float;
        token.floating = value;
        add(std::move(token), true);
        if (!std::isfinite(value)) {
            out.tokens.pop_back();
            out.failure = ReadError{ReadError::Kind::Syntax, "number out of range", last_end};
            return false;
        }
        return true;
    }
    bool string(string_t& value) {
        Token token;
        token.kind = TokenKind::Text;
        token.text = std::move(value);
        return add(std::move(token), false);
    }
    bool binary(binary_t&) { return scalar(TokenKind::ByteString); }
    bool key(string_t& value) { return string(value); }
    bool open(TokenKind kind) {
        Token token;
        token.kind = kind;
        token.definite = false;
        add(std::move(token), false);
        if (++depth > kJsonMaxDepth) {
            out.tokens.pop_back();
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

JsonTokens read_json_tokens_nlohmann(std::string_view text) {
    JsonTokens out;
    // nlohmann's lexer would skip a byte-order mark; JSON text has none.
    if (text.starts_with("\xEF\xBB\xBF")) {
        out.failure = ReadError{ReadError::Kind::Syntax, "expected value", 1};
        return out;
    }
    ReadMark mark;
    JsonSource::Recorder recorder{text, out, mark};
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

JsonSource::JsonSource(std::string_view text) : text_(text) {
    JsonTokens read = read_json_tokens(text);
    tokens_ = std::move(read.tokens);
    failure_ = std::move(read.failure);
    trailing_at_ = read.trailing_at;
}

ReadResult<const Token*> JsonSource::peek() {
    if (index_ < tokens_.size()) return &tokens_[index_];
    if (failure_) return std::unexpected(*failure_);
    return std::unexpected(ReadError{ReadError::Kind::Syntax, "EOF while parsing a value", text_.size()});
}

ReadResult<Token> JsonSource::next() {
    if (index_ >= tokens_.size()) {
        auto failure = peek();
        return std::unexpected(std::move(failure.error()));
    }
    consumed_ = tokens_[index_].end;
    return std::move(tokens_[index_++]);
}

ReadError JsonSource::error_after(std::string message) const {
    return ReadError{ReadError::Kind::Semantic, std::move(message), consumed_};
}

ReadError JsonSource::error_at_peek(std::string message) const {
    const std::uint64_t at = index_ < tokens_.size() ? tokens_[index_].start + 1 : consumed_;
    return ReadError{ReadError::Kind::Semantic, std::move(message), at};
}

void JsonSource::locate(ReadError& error) const {
    if (!error.offset) error.offset = consumed_;
}

ReadStatus JsonSource::finish() const {
    if (trailing_at_) {
        return std::unexpected(ReadError{ReadError::Kind::Syntax, "trailing characters", *trailing_at_ + 1});
    }
    return {};
}

JsonError JsonSource::to_json_error(const ReadError& error) const {
    JsonError out{error.message, {}, {}};
    if (!error.offset) return out;
    // serde_json's convention: the line of the offset, and the number of bytes
    // consumed on that line.
    const std::size_t offset = std::min<std::size_t>(static_cast<std::size_t>(*error.offset), text_.size());
    const std::string_view before = text_.substr(0, offset);
    const auto newline = before.rfind('\n');
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    std::uint64_t line = 1;
    for (std::size_t i = 0; i < line_start; ++i) line += text_[i] == '\n' ? 1 : 0;
    out.line = line;
    out.column = offset - line_start;
    return out;
}

std::string JsonError::to_string() const {
    if (!line || !column) return message;
    return message + " at line " + std::to_string(*line) + " column " + std::to_string(*column);
}

// ---------------------------------------------------------------- text writer

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    static constexpr auto kNeedsEscape = [] {
        std::array<bool, 256> table{};
        for (int c = 0; c < 0x20; ++c) table[c] = true;
        table['"'] = true;
        table['\\'] = true;
        return table;
    }();
    out += '"';
    // Copy runs of plain bytes in one go; most text has nothing to escape.
    std::size_t run_start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.size() - i >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + i, 8);
            if (!any_needs_escape(word)) {
                i += 8;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        ++i;
        if (!kNeedsEscape[byte]) continue;
        out.append(text.data() + run_start, i - 1 - run_start);
        run_start = i;
        switch (byte) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        default: {
            const char escape[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
            out.append(escape, 6);
        }
        }
    }
    out.append(text.data() + run_start, text.size() - run_start);
    out += '"';
}

void JsonTextSink::indent() { out_.append(2 * stack_.size(), ' '); }

void JsonTextSink::begin_entry() {
    Frame& top = stack_.back();
    if (pretty_) {
        out_ += top.has_entries ? ",\n" : "\n";
        indent();
    } else if (top.has_entries) {
        out_ += ',';
    }
    top.has_entries = true;
}

void JsonTextSink::before_value() {
    if (stack_.empty() || stack_.back().map) return;  // map values follow their key
    begin_entry();
}

void JsonTextSink::open(char bracket, bool map) {
    before_value();
    out_ += bracket;
    stack_.push_back({map, false});
}

void JsonTextSink::close(char bracket) {
    const bool had_entries = stack_.back().has_entries;
    stack_.pop_back();
    if (pretty_ && had_entries) {
        out_ += '\n';
        indent();
    }
    out_ += bracket;
}

void JsonTextSink::write_null() {
    before_value();
    out_ += "null";
}

void JsonTextSink::write_bool(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonTextSink::write_unsigned(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void JsonTextSink::write_signed(std::int64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void JsonTextSink::write_double(double value) {
    before_value();
    out_ += std::isfinite(value) ? format_double(value) : "null";
}

void JsonTextSink::write_text(std::string_view text) {
    before_value();
    append_json_string(out_, text);
}

void JsonTextSink::write_bytes(ByteView bytes) {
    begin_array(bytes.size());
    for (const auto byte : bytes) write_unsigned(byte);
    end_array();
}

void JsonTextSink::begin_array(std::size_t) { open('[', false); }

void JsonTextSink::end_array() { close(']'); }

void JsonTextSink::begin_map(std::optional<std::size_t>) { open('{', true); }

void JsonTextSink::write_key(std::string_view key) {
    begin_entry();
    append_json_string(out_, key);
    out_ += pretty_ ? ": " : ":";
}

void JsonTextSink::end_map() { close('}'); }

// ---------------------------------------------------------------- sorted text writer

void SortedJsonTextSink::begin_map(std::optional<std::size_t> count) {
    text_.begin_map(count);
    maps_.push_back({out_.size(), members_.size(), keys_.size()});
}

void SortedJsonTextSink::write_key(std::string_view key) {
    const Map& map = maps_.back();
    const bool first = members_.size() == map.first_member;
    if (!first) members_.back().text_end = out_.size();
    // The text writer puts a ',' before every member but the first.
    const std::size_t text_at = out_.size() + (first ? 0 : 1);
    members_.push_back({keys_.size(), key.size(), text_at, 0});
    keys_.append(key);
    text_.write_key(key);
}

void SortedJsonTextSink::end_map() {
    const Map map = maps_.back();
    maps_.pop_back();
    if (members_.size() > map.first_member) {
        members_.back().text_end = out_.size();
        // Records mostly write their fields in declaration order, which is
        // seldom the keys' order; a map's keys come sorted already.
        if (!members_in_order(map)) reorder_members(map);
    }
    members_.resize(map.first_member);
    keys_.resize(map.keys_at);
    text_.end_map();
}

// Strictly ascending: no key out of place and none repeated.
bool SortedJsonTextSink::members_in_order(const Map& map) const {
    for (std::size_t i = map.first_member + 1; i < members_.size(); ++i) {
        if (!(key_of(members_[i - 1]) < key_of(members_[i]))) return false;
    }
    return true;
}

// Rewrites the map's body with its members sorted by key bytes, dropping
// every member whose key comes again later. A nested object was put in order
// when it closed, so its text moves as one piece.
void SortedJsonTextSink::reorder_members(const Map& map) {
    order_.clear();
    for (std::size_t i = map.first_member; i < members_.size(); ++i) order_.push_back(i);
    std::stable_sort(order_.begin(), order_.end(),
                     [this](std::size_t a, std::size_t b) { return key_of(members_[a]) < key_of(members_[b]); });
    body_.assign(out_, map.body_at);
    out_.resize(map.body_at);
    bool first = true;
    for (std::size_t i = 0; i < order_.size(); ++i) {
        const Member& member = members_[order_[i]];
        // Among equal keys the stable sort keeps writing order: the last wins.
        if (i + 1 < order_.size() && key_of(members_[order_[i + 1]]) == key_of(member)) continue;
        if (!first) out_ += ',';
        first = false;
        out_.append(body_, member.text_at - map.body_at, member.text_end - member.text_at);
    }
}

// ---------------------------------------------------------------- value writer

nlohmann::json* JsonValueSink::put(nlohmann::json value) {
    if (stack_.empty()) {
        root_ = std::move(value);
        return &root_;
    }
    nlohmann::json& parent = *stack_.back();
    if (parent.is_array()) {
        parent.push_back(std::move(value));
        return &parent.back();
    }
    nlohmann::json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
}

void JsonValueSink::write_double(double value) {
    if (std::isfinite(value))
        put(value);
    else
        put(nullptr);
}

void JsonValueSink::write_bytes(ByteView bytes) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto byte : bytes) array.push_back(byte);
    put(std::move(array));
}

void JsonValueSink::begin_array(std::size_t) { stack_.push_back(put(nlohmann::json::array())); }

void JsonValueSink::begin_map(std::optional<std::size_t>) { stack_.push_back(put(nlohmann::json::object())); }

// ---------------------------------------------------------------- value trees

namespace {

ReadStatus content_from(const nlohmann::json& value, Content& out, std::size_t depth) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: out.kind = Content::Kind::Unit; return {};
    case nlohmann::json::value_t::boolean:
        out.kind = Content::Kind::Bool;
        out.boolean = value.get<bool>();
        return {};
    case nlohmann::json::value_t::number_unsigned:
        out.kind = Content::Kind::Unsigned;
        out.number = value.get<std::uint64_t>();
        return {};
    case nlohmann::json::value_t::number_integer: {
        const auto v = value.get<std::int64_t>();
        out.kind = v >= 0 ? Content::Kind::Unsigned : Content::Kind::Negative;
        out.number = v >= 0 ? static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(-(v + 1));
        return {};
    }
    case nlohmann::json::value_t::number_float:
        out.kind = Content::Kind::Float;
        out.floating = value.get<double>();
        return {};
    case nlohmann::json::value_t::string:
        out.kind = Content::Kind::Text;
        out.text = value.get<std::string>();
        return {};
    case nlohmann::json::value_t::binary:
        out.kind = Content::Kind::ByteString;
        out.text.assign(value.get_binary().begin(), value.get_binary().end());
        return {};
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object: break;
    }
    if (depth >= kJsonMaxDepth) {
        return std::unexpected(ReadError{ReadError::Kind::Syntax, "recursion limit exceeded", {}});
    }
    if (value.is_array()) {
        out.kind = Content::Kind::Seq;
        for (const auto& item : value) {
            Content child;
            if (auto status = content_from(item, child, depth + 1); !status) return status;
            out.items.push_back(std::move(child));
        }
        return {};
    }
    out.kind = Content::Kind::Map;
    for (const auto& [key, member] : value.items()) {
        Content name;
        name.kind = Content::Kind::Text;
        name.text = key;
        Content child;
        if (auto status = content_from(member, child, depth + 1); !status) return status;
        out.entries.emplace_back(std::move(name), std::move(child));
    }
    return {};
}

}  // namespace

ReadResult<Content> content_from_json(const nlohmann::json& value) {
    Content content;
    if (auto status = content_from(value, content, 0); !status) return std::unexpected(std::move(status.error()));
    return content;
}

std::expected<nlohmann::json, JsonError> parse_json_value(std::string_view text) {
    JsonSource source(text);
    auto value = read_json_value(source);
    if (!value) return std::unexpected(source.to_json_error(value.error()));
    if (auto end = source.finish(); !end) return std::unexpected(source.to_json_error(end.error()));
    return std::move(*value);
}

}  // namespace orvane::base
