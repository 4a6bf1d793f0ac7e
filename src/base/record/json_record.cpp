/*
 * Handles the JSON side of records: JsonSource error positions, text and value sinks, and
 * conversion of nlohmann::json values. JsonTextSink writes compact or indented text.
 * SortedJsonTextSink wraps one and, as each object closes, rewrites that object's members in key
 * order, with repeated keys reduced to the last. JsonValueSink builds an nlohmann::json tree
 * through a stack of pointers to open containers. parse_json_value reads one value with JsonSource
 * and then checks that nothing trails it.
 */
#include "base/record/json_record.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "base/record/content.hpp"
#include "base/record/json_tokens.hpp"
#include "base/record/reading.hpp"
#include "base/record/wording.hpp"

namespace orvane::base {

ReadError JsonSource::error_after(std::string message) const {
    return ReadError{ReadError::Kind::Semantic, std::move(message), consumed_end()};
}

ReadError JsonSource::error_at_peek(std::string message) const {
    const Token* token = peeked();
    // Points one past the start of the peeked token when one is held; otherwise at the end of what
    // was consumed.
    const std::uint64_t at = token != nullptr ? token->start + 1 : consumed_end();
    return ReadError{ReadError::Kind::Semantic, std::move(message), at};
}

void JsonSource::locate(ReadError& error) const {
    // An error raised without a position takes the end of the consumed input.
    if (!error.offset) error.offset = consumed_end();
}

ReadStatus JsonSource::finish() const {
    // The reported offset is the trailing byte's index plus one.
    if (const auto trailing_at = stream_.trailing_at()) {
        return std::unexpected(ReadError{ReadError::Kind::Syntax, "trailing characters", *trailing_at + 1});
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
    // Counting the newlines before line_start, starting from 1, gives one-based line numbers.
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
    // Bytes below 0x20, the quote and the backslash need escaping; bytes from 0x80 up pass through
    // unchanged, so UTF-8 text is copied as it is.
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
            // Checks eight bytes at once; a zero mask means none of them needs escaping, so the
            // plain run grows without a per-byte test.
            if (needs_escape_mask(load_word(text.data() + i)) == 0) {
                i += 8;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        ++i;
        if (!kNeedsEscape[byte]) continue;
        // Flush the plain run up to the byte just read, which sits at i - 1.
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

// Two spaces per open container.
void JsonTextSink::indent() { out_.append(2 * stack_.size(), ' '); }

// Starts an item or a member with its separator, and in pretty mode also a newline and
// indentation.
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
    // In pretty mode a non-empty container's closing bracket goes on its own line, one level less
    // indented because the frame is popped first; empty containers stay as [] or {}.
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
    // JSON has no NaN or infinity, so those values are written as null.
    out_ += std::isfinite(value) ? format_double(value) : "null";
}

void JsonTextSink::write_text(std::string_view text) {
    before_value();
    append_json_string(out_, text);
}

void JsonTextSink::write_bytes(ByteView bytes) {
    // Bytes become an array of numbers, one per byte.
    begin_array(bytes.size());
    for (const auto byte : bytes) write_unsigned(byte);
    end_array();
}

// Text output has no use for the count.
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
    // The body starts just after the '{' that the text writer put down. The current sizes of
    // members_ and keys_ mark where this map's bookkeeping begins, so nested maps stack on top of
    // it.
    maps_.push_back({out_.size(), members_.size(), keys_.size()});
}

void SortedJsonTextSink::write_key(std::string_view key) {
    const Map& map = maps_.back();
    const bool first = members_.size() == map.first_member;
    // Starting a new member ends the previous member's text.
    if (!first) members_.back().text_end = out_.size();
    // The text writer puts a ',' before every member but the first.
    const std::size_t text_at = out_.size() + (first ? 0 : 1);
    // A member records where its key lies in keys_ and, once ended, the span of its text in the
    // output.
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
    // Drop this map's members and keys so that the enclosing map's entries are back on top.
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
    // The stable sort keeps equal keys in writing order: keys b, a, b become a, b, b, the first b
    // is skipped below, and a and the last b remain.
    std::stable_sort(order_.begin(), order_.end(),
                     [this](std::size_t a, std::size_t b) { return key_of(members_[a]) < key_of(members_[b]); });
    // Copy the body aside, then rebuild it in the same place from the sorted pieces.
    body_.assign(out_, map.body_at);
    out_.resize(map.body_at);
    bool first = true;
    for (std::size_t i = 0; i < order_.size(); ++i) {
        const Member& member = members_[order_[i]];
        // Among equal keys the stable sort keeps writing order: the last wins.
        if (i + 1 < order_.size() && key_of(members_[order_[i + 1]]) == key_of(member)) continue;
        if (!first) out_ += ',';
        first = false;
        // Member offsets are positions in the output, so body_at is subtracted to index body_.
        out_.append(body_, member.text_at - map.body_at, member.text_end - member.text_at);
    }
}

// ---------------------------------------------------------------- value writer

nlohmann::json* JsonValueSink::put(nlohmann::json value) {
    // A value written with no container open becomes the root.
    if (stack_.empty()) {
        root_ = std::move(value);
        return &root_;
    }
    nlohmann::json& parent = *stack_.back();
    if (parent.is_array()) {
        parent.push_back(std::move(value));
        return &parent.back();
    }
    // Inside an object the value goes under key_, replacing any earlier value for that key.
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

// The returned pointer stays on the stack as the target of nested writes until the container is
// closed.
void JsonValueSink::begin_array(std::size_t) { stack_.push_back(put(nlohmann::json::array())); }

void JsonValueSink::begin_map(std::optional<std::size_t>) { stack_.push_back(put(nlohmann::json::object())); }

// ---------------------------------------------------------------- value trees

namespace {

ReadStatus content_from(const nlohmann::json& value, Content& out, std::size_t depth) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
    // null and discarded both become Unit.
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
        // Negatives are stored as -(v + 1): -1 gives 0 and -5 gives 4.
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
    // Only containers count toward the depth limit; scalars have already returned above.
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
    // Object keys become Text contents, in the order that value.items() yields them.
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
    // Input left after the value that finish does not accept is reported as trailing characters.
    if (auto end = source.finish(); !end) return std::unexpected(source.to_json_error(end.error()));
    return std::move(*value);
}

}  // namespace orvane::base
