#pragma once

// JSON for records declared in record.hpp: text (compact or pretty), value
// trees, and the reader that turns JSON text into records.
//
// The reader pulls tokens with byte offsets from a scanner over the text, one
// at a time, so that reading holds no more than the record it makes; every
// failure keeps the message of nlohmann's parser (json_tokens.hpp tells how).
// Failures carry the position
// the way serde_json reports it: the line and the column (in bytes, from 1)
// of the last character consumed when the fault was seen, so a missing field
// points at the closing brace, a wrong scalar at its last character, a value
// left over in a positional array or after the document at its first
// character. Arrays and objects nest at most 127 deep; the 128th level fails
// with "recursion limit exceeded".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record/json_tokens.hpp"
#include "base/record/record.hpp"

namespace orvane::base {

// A JSON reading or writing failure: the message and, for reading, where.
struct JsonError {
    std::string message;
    std::optional<std::uint64_t> line;
    std::optional<std::uint64_t> column;

    // "{message} at line {L} column {C}", or the message alone.
    std::string to_string() const;
};

enum class JsonStyle : std::uint8_t {
    Compact,
    Pretty,  // two-space indent, one entry a line, "{}" and "[]" when empty
};

// JSON tokens, pulled by the record layer as it reads.
class JsonSource final : public Source {
public:
    explicit JsonSource(std::string_view text) : Source(kJsonDialect), text_(text), stream_(text) {}

    ReadError error_after(std::string message) const override;
    ReadError error_at_peek(std::string message) const override;
    void locate(ReadError& error) const override;

    // After the document's value: nothing but whitespace may follow.
    ReadStatus finish() const;
    // The failure as users see it, with line and column.
    JsonError to_json_error(const ReadError& error) const;

private:
    ReadStatus produce(Token& token) override { return stream_.next(token); }

    std::string_view text_;
    JsonTokenStream stream_;
};

// JSON text writer.
class JsonTextSink final : public Sink {
public:
    JsonTextSink(std::string& out, JsonStyle style) : out_(out), pretty_(style == JsonStyle::Pretty) {}
    void write_null() override;
    void write_bool(bool value) override;
    void write_unsigned(std::uint64_t value) override;
    void write_signed(std::int64_t value) override;
    void write_double(double value) override;
    void write_text(std::string_view text) override;
    void write_bytes(ByteView bytes) override;
    void begin_array(std::size_t count) override;
    void end_array() override;
    void begin_map(std::optional<std::size_t> count) override;
    void write_key(std::string_view key) override;
    void end_map() override;

private:
    struct Frame {
        bool map;
        bool has_entries;
    };
    // The separator and, when pretty, the line break and indent before an
    // array element or a map entry.
    void begin_entry();
    void before_value();
    void open(char bracket, bool map);
    void close(char bracket);
    void indent();

    std::string& out_;
    bool pretty_;
    std::vector<Frame> stack_;
};

// Compact JSON text with every object's members in byte order of their keys,
// at every depth: the text of to_json_value's tree, without building the
// tree. A key written twice in one object keeps its last value, as the tree
// does. Values are written by JsonTextSink, so escaping and numbers are the
// same as in the plain text.
class SortedJsonTextSink final : public Sink {
public:
    explicit SortedJsonTextSink(std::string& out) : out_(out), text_(out, JsonStyle::Compact) {}
    void write_null() override { text_.write_null(); }
    void write_bool(bool value) override { text_.write_bool(value); }
    void write_unsigned(std::uint64_t value) override { text_.write_unsigned(value); }
    void write_signed(std::int64_t value) override { text_.write_signed(value); }
    void write_double(double value) override { text_.write_double(value); }
    void write_text(std::string_view text) override { text_.write_text(text); }
    void write_bytes(ByteView bytes) override { text_.write_bytes(bytes); }
    void begin_array(std::size_t count) override { text_.begin_array(count); }
    void end_array() override { text_.end_array(); }
    void begin_map(std::optional<std::size_t> count) override;
    void write_key(std::string_view key) override;
    void end_map() override;

private:
    // A member's key sits in keys_; its text ("key":value) in out_.
    struct Member {
        std::size_t key_at;
        std::size_t key_size;
        std::size_t text_at;
        std::size_t text_end;
    };
    struct Map {
        std::size_t body_at;       // just after the '{'
        std::size_t first_member;  // index into members_
        std::size_t keys_at;       // where this map's keys start in keys_
    };
    std::string_view key_of(const Member& member) const {
        return std::string_view(keys_).substr(member.key_at, member.key_size);
    }
    bool members_in_order(const Map& map) const;
    void reorder_members(const Map& map);

    std::string& out_;
    JsonTextSink text_;
    std::vector<Map> maps_;
    std::vector<Member> members_;
    std::string keys_;
    // Scratch space of reorder_members, kept for the next object.
    std::string body_;
    std::vector<std::size_t> order_;
};

// JSON value-tree writer; objects order their members by key bytes.
class JsonValueSink final : public Sink {
public:
    void write_null() override { put(nullptr); }
    void write_bool(bool value) override { put(value); }
    void write_unsigned(std::uint64_t value) override { put(value); }
    void write_signed(std::int64_t value) override { put(value); }
    void write_double(double value) override;
    void write_text(std::string_view text) override { put(std::string(text)); }
    void write_bytes(ByteView bytes) override;
    void begin_array(std::size_t count) override;
    void end_array() override { stack_.pop_back(); }
    void begin_map(std::optional<std::size_t> count) override;
    void write_key(std::string_view key) override { key_ = std::string(key); }
    void end_map() override { stack_.pop_back(); }

    nlohmann::json take() { return std::move(root_); }

private:
    nlohmann::json* put(nlohmann::json value);

    nlohmann::json root_;
    std::vector<nlohmann::json*> stack_;
    std::string key_;
};

// Writes JSON text with serde_json's escaping: only '"', '\\' and control
// characters are escaped; everything else is written as UTF-8.
void append_json_string(std::string& out, std::string_view text);

template <class T, class C = Codec<T>>
std::string to_json_text(const T& value, JsonStyle style = JsonStyle::Compact) {
    std::string out;
    JsonTextSink sink(out, style);
    C::write(sink, value);
    return out;
}

// The compact text of to_json_value(value), written directly.
template <class T, class C = Codec<T>>
std::string to_sorted_json_text(const T& value) {
    std::string out;
    SortedJsonTextSink sink(out);
    C::write(sink, value);
    return out;
}

template <class T, class C = Codec<T>>
nlohmann::json to_json_value(const T& value) {
    JsonValueSink sink;
    C::write(sink, value);
    return sink.take();
}

// Reads exactly one JSON document (whitespace around it allowed).
template <class T, class C = Codec<T>>
std::expected<T, JsonError> from_json_text(std::string_view text) {
    JsonSource source(text);
    auto value = read_value<T, C>(source);
    if (!value) return std::unexpected(source.to_json_error(value.error()));
    if (auto end = source.finish(); !end) return std::unexpected(source.to_json_error(end.error()));
    return std::move(*value);
}

// Buffers a JSON value tree for reading; nesting beyond the limit fails.
ReadResult<Content> content_from_json(const nlohmann::json& value);

// Reads a record from a JSON value tree (no positions to report).
template <class T, class C = Codec<T>>
std::expected<T, JsonError> from_json_value(const nlohmann::json& value) {
    auto content = content_from_json(value);
    if (!content) return std::unexpected(JsonError{content.error().message, {}, {}});
    ContentSource source(*content, kBufferedJsonDialect);
    auto result = read_value<T, C>(source);
    if (!result) return std::unexpected(JsonError{result.error().message, {}, {}});
    return std::move(*result);
}

// Parses JSON text to a value tree: at most 127 levels of nesting, and an
// object that repeats a key is refused.
std::expected<nlohmann::json, JsonError> parse_json_value(std::string_view text);

}  // namespace orvane::base
