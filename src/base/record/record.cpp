#include "base/record/record.hpp"

#include <charconv>
#include <cmath>

#include "base/hex.hpp"
#include "base/unicode_text.hpp"
#include "base/utf8.hpp"

namespace orvane::base {

const Dialect kJsonDialect{Dialect::Flavour::Json, true, true, true, false, SIZE_MAX, Dialect::UnitValue::Null, false};
const Dialect kBufferedJsonDialect{Dialect::Flavour::BufferedJson,     true, true, false, true, SIZE_MAX,
                                   Dialect::UnitValue::UnitOrEmptyMap, false};
const Dialect kBufferedCborDialect{Dialect::Flavour::BufferedCbor,     true, true, false, true, SIZE_MAX,
                                   Dialect::UnitValue::UnitOrEmptyMap, false};

Dialect cbor_dialect(std::size_t scratch_limit) {
    return Dialect{Dialect::Flavour::Cbor, false, false, false, false, scratch_limit, Dialect::UnitValue::Any, true};
}

const Dialect& buffered_dialect(const Dialect& of) {
    switch (of.flavour) {
    case Dialect::Flavour::Json:
    case Dialect::Flavour::BufferedJson: return kBufferedJsonDialect;
    case Dialect::Flavour::Cbor:
    case Dialect::Flavour::BufferedCbor: return kBufferedCborDialect;
    }
    return kBufferedJsonDialect;
}

// ---------------------------------------------------------------- wording

std::string format_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The shortest digits that round-trip, laid out the way ryu (and so
    // serde_json) lays them out: plain up to 16 integer digits, else scientific.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // signbit, not `< 0`: negative zero keeps its sign and its digit ("-0.0").
    std::string out = std::signbit(value) ? "-" : "";
    const std::size_t first = std::signbit(value) ? 1 : 0;
    const std::size_t e_at = scientific.find('e');
    std::string digits;
    for (std::size_t i = first; i < e_at; ++i) {
        if (scientific[i] != '.') digits += scientific[i];
    }
    int exponent = 0;
    std::from_chars(scientific.data() + e_at + 1 + (scientific[e_at + 1] == '+' ? 1 : 0),
                    scientific.data() + scientific.size(), exponent);
    const int length = static_cast<int>(digits.size());
    const int e = exponent - (length - 1);  // value = digits x 10^e
    const int kk = length + e;              // position of the decimal point
    if (e >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(e), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

namespace {

std::string negative_text(std::uint64_t magnitude_minus_one) {
    // -1 - n, written exactly even below the 64-bit signed range.
    std::uint64_t magnitude = magnitude_minus_one + 1;
    if (magnitude == 0) return "-18446744073709551616";
    return "-" + std::to_string(magnitude);
}

}  // namespace

std::string describe_token(const Token& token, const Dialect& dialect) {
    const bool cbor = dialect.flavour == Dialect::Flavour::Cbor;
    const bool buffered_cbor = dialect.flavour == Dialect::Flavour::BufferedCbor;
    switch (token.kind) {
    case TokenKind::Unit: return buffered_cbor ? "unit value" : "null";
    case TokenKind::Null: return buffered_cbor ? "Option value" : "null";
    case TokenKind::Undefined: return cbor ? "undefined" : (buffered_cbor ? "Option value" : "null");
    case TokenKind::Bool: return token.boolean ? "boolean `true`" : "boolean `false`";
    case TokenKind::Unsigned: return "integer `" + std::to_string(token.number) + "`";
    case TokenKind::Negative: return "integer `" + negative_text(token.number) + "`";
    case TokenKind::Float: return "floating point `" + format_double(token.floating) + "`";
    case TokenKind::Text: return cbor ? "string" : "string " + quoted_literal(token.text);
    case TokenKind::ByteString: return cbor ? "bytes" : "byte array";
    case TokenKind::ArrayStart: return "sequence";
    case TokenKind::MapStart: return "map";
    case TokenKind::End: return cbor ? "break" : "end of container";
    }
    return "value";
}

std::string_view expected_text(const Dialect& dialect, Expect expect) {
    return dialect.expect_from_visitor ? expect.visitor : expect.item;
}

std::string expected_one_of(std::span<const std::string_view> names) {
    if (names.empty()) return "there are no variants";
    if (names.size() == 1) return "`" + std::string(names[0]) + "`";
    if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "`" + std::string(names[i]) + "`";
    }
    return out;
}

namespace {

std::string invalid_type_text(const Source& source, const Token& found, Expect expect) {
    std::string text = "invalid type: ";
    text += describe_token(found, source.dialect());
    text += ", expected ";
    text += expected_text(source.dialect(), expect);
    return text;
}

}  // namespace

ReadError invalid_type(const Source& source, const Token& found, Expect expect) {
    return source.error_after(invalid_type_text(source, found, expect));
}

ReadError invalid_type_at_peek(const Source& source, const Token& found, Expect expect) {
    return source.error_at_peek(invalid_type_text(source, found, expect));
}

ReadError invalid_value(const Source& source, const Token& found, std::string_view expected) {
    return source.error_after("invalid value: " + describe_token(found, source.dialect()) + ", expected " +
                              std::string(expected));
}

ReadError invalid_length(const Source& source, std::uint64_t length, std::string_view expected) {
    return source.error_after("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

// ---------------------------------------------------------------- generic reading

namespace {

bool is_container_start(TokenKind kind) { return kind == TokenKind::ArrayStart || kind == TokenKind::MapStart; }

// Reports a wrong value where a scalar was wanted. Containers are reported
// where they start and left unconsumed, scalars after they are consumed.
template <class T>
ReadResult<T> wrong_type(Source& source, Expect expect) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    Token found = **token;
    if (is_container_start(found.kind)) return std::unexpected(invalid_type_at_peek(source, found, expect));
    if (auto consumed = source.next(); !consumed) return std::unexpected(std::move(consumed.error()));
    return std::unexpected(invalid_type(source, found, expect));
}

}  // namespace

ReadStatus skip_value(Source& source) {
    std::size_t depth = 0;
    do {
        auto token = source.next();
        if (!token) return std::unexpected(std::move(token.error()));
        if (is_container_start(token->kind))
            ++depth;
        else if (token->kind == TokenKind::End)
            --depth;
    } while (depth > 0);
    return {};
}

ReadResult<Content> read_content(Source& source) {
    auto token = source.next();
    if (!token) return std::unexpected(std::move(token.error()));
    Content content;
    switch (token->kind) {
    case TokenKind::Unit: content.kind = Content::Kind::Unit; break;
    case TokenKind::Null:
    case TokenKind::Undefined: content.kind = Content::Kind::None; break;
    case TokenKind::Bool:
        content.kind = Content::Kind::Bool;
        content.boolean = token->boolean;
        break;
    case TokenKind::Unsigned:
        content.kind = Content::Kind::Unsigned;
        content.number = token->number;
        break;
    case TokenKind::Negative:
        content.kind = Content::Kind::Negative;
        content.number = token->number;
        break;
    case TokenKind::Float:
        content.kind = Content::Kind::Float;
        content.floating = token->floating;
        break;
    case TokenKind::Text:
    case TokenKind::ByteString:
        content.kind = token->kind == TokenKind::Text ? Content::Kind::Text : Content::Kind::ByteString;
        content.text = std::move(token->text);
        break;
    case TokenKind::ArrayStart:
    case TokenKind::MapStart: {
        const bool map = token->kind == TokenKind::MapStart;
        content.kind = map ? Content::Kind::Map : Content::Kind::Seq;
        for (;;) {
            auto next = source.peek();
            if (!next) return std::unexpected(std::move(next.error()));
            if ((*next)->kind == TokenKind::End) break;
            auto first = read_content(source);
            if (!first) return first;
            if (!map) {
                content.items.push_back(std::move(*first));
                continue;
            }
            auto second = read_content(source);
            if (!second) return second;
            content.entries.emplace_back(std::move(*first), std::move(*second));
        }
        if (auto end = source.next(); !end) return std::unexpected(std::move(end.error()));
        break;
    }
    case TokenKind::End: return std::unexpected(source.error_after("unexpected end of container"));
    }
    return content;
}

ReadResult<bool> read_bool(Source& source) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    if ((*token)->kind != TokenKind::Bool) return wrong_type<bool>(source, {"a boolean", "bool"});
    const bool value = (*token)->boolean;
    if (auto consumed = source.next(); !consumed) return std::unexpected(std::move(consumed.error()));
    return value;
}

ReadResult<std::string> read_text(Source& source, Expect expect) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    const TokenKind kind = (*token)->kind;
    // A buffered CBOR byte string stands for text when it holds UTF-8.
    const bool text_bytes = kind == TokenKind::ByteString && source.dialect().flavour == Dialect::Flavour::BufferedCbor;
    if (kind != TokenKind::Text && !text_bytes) return wrong_type<std::string>(source, expect);
    auto consumed = source.next();
    if (!consumed) return std::unexpected(std::move(consumed.error()));
    if (text_bytes && !is_valid_utf8(as_bytes(consumed->text))) {
        return std::unexpected(invalid_value(source, *consumed, expect.visitor));
    }
    return std::move(consumed->text);
}

ReadResult<std::string> read_scratch_text(Source& source, Expect expect) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    const Token& t = **token;
    if (t.kind != TokenKind::Text || !t.definite || t.text.size() > source.dialect().scratch_limit) {
        return wrong_type<std::string>(source, expect);
    }
    auto consumed = source.next();
    if (!consumed) return std::unexpected(std::move(consumed.error()));
    return std::move(consumed->text);
}

ReadResult<std::uint64_t> read_unsigned(Source& source, std::uint64_t max, std::string_view type_name) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    const TokenKind kind = (*token)->kind;
    if (kind != TokenKind::Unsigned && kind != TokenKind::Negative) {
        return wrong_type<std::uint64_t>(source, {type_name, "integer"});
    }
    auto consumed = source.next();
    if (!consumed) return std::unexpected(std::move(consumed.error()));
    if (kind == TokenKind::Unsigned && consumed->number <= max) return consumed->number;
    if (!source.dialect().expect_from_visitor) return std::unexpected(source.error_after("integer too large"));
    return std::unexpected(invalid_value(source, *consumed, type_name));
}

ReadResult<std::int64_t> read_signed(Source& source, std::int64_t min, std::int64_t max, std::string_view type_name) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    const TokenKind kind = (*token)->kind;
    if (kind != TokenKind::Unsigned && kind != TokenKind::Negative) {
        return wrong_type<std::int64_t>(source, {type_name, "integer"});
    }
    auto consumed = source.next();
    if (!consumed) return std::unexpected(std::move(consumed.error()));
    const std::uint64_t n = consumed->number;
    if (kind == TokenKind::Unsigned && n <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n);
    if (kind == TokenKind::Negative && n <= static_cast<std::uint64_t>(INT64_MAX)) {
        const std::int64_t value = -1 - static_cast<std::int64_t>(n);
        if (value >= min) return value;
    }
    if (!source.dialect().expect_from_visitor) return std::unexpected(source.error_after("integer too large"));
    return std::unexpected(invalid_value(source, *consumed, type_name));
}

ReadResult<double> read_double(Source& source) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    const TokenKind kind = (*token)->kind;
    if (kind != TokenKind::Float && kind != TokenKind::Unsigned && kind != TokenKind::Negative) {
        return wrong_type<double>(source, {"f64", "float"});
    }
    auto consumed = source.next();
    if (!consumed) return std::unexpected(std::move(consumed.error()));
    if (kind == TokenKind::Float) return consumed->floating;
    if (kind == TokenKind::Unsigned) return static_cast<double>(consumed->number);
    return -1.0 - static_cast<double>(consumed->number);
}

ReadResult<bool> read_null(Source& source) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    const TokenKind kind = (*token)->kind;
    if (kind != TokenKind::Unit && kind != TokenKind::Null && kind != TokenKind::Undefined) return false;
    if (auto consumed = source.next(); !consumed) return std::unexpected(std::move(consumed.error()));
    return true;
}

ReadResult<std::size_t> read_variant(Source& source, std::span<const std::string_view> names) {
    const Dialect& dialect = source.dialect();
    const Expect expect_enum{"string or map", "enum"};
    auto find = [&](std::string_view text) -> ReadResult<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == text) return i;
        }
        return std::unexpected(
            source.error_after("unknown variant `" + std::string(text) + "`, expected " + expected_one_of(names)));
    };

    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    const Token& first = **token;
    if (first.kind == TokenKind::Text) {
        auto text = source.next();
        if (!text) return std::unexpected(std::move(text.error()));
        // CBOR reads the name into its scratch area, like a key.
        if (!text->definite || text->text.size() > dialect.scratch_limit) {
            return std::unexpected(invalid_type(source, *text, {"variant identifier", "str or bytes"}));
        }
        return find(text->text);
    }
    if (first.kind != TokenKind::MapStart ||
        (dialect.enum_map_needs_definite_one && (!first.definite || first.number != 1))) {
        return wrong_type<std::size_t>(source, expect_enum);
    }
    const bool counted =
        dialect.flavour == Dialect::Flavour::BufferedJson || dialect.flavour == Dialect::Flavour::BufferedCbor;
    Token map = first;
    if (auto start = source.next(); !start) return std::unexpected(std::move(start.error()));
    const auto single_key = [&] { return invalid_value(source, map, "map with a single key"); };
    if (counted && map.number != 1) return std::unexpected(single_key());

    auto key = source.next();
    if (!key) return std::unexpected(std::move(key.error()));
    ReadResult<std::size_t> index;
    if (key->kind == TokenKind::End) {
        return std::unexpected(single_key());
    } else if ((key->kind == TokenKind::Text ||
                (key->kind == TokenKind::ByteString && dialect.flavour != Dialect::Flavour::Json)) &&
               key->definite && key->text.size() <= dialect.scratch_limit) {
        index = find(key->text);
    } else if (key->kind == TokenKind::Unsigned && dialect.integer_field_keys) {
        if (key->number >= names.size()) {
            return std::unexpected(
                invalid_value(source, *key, "variant index 0 <= i < " + std::to_string(names.size())));
        }
        index = static_cast<std::size_t>(key->number);
    } else {
        return std::unexpected(invalid_type(source, *key, {"variant identifier", "str or bytes"}));
    }
    if (!index) return index;

    switch (dialect.enum_unit_value) {
    case Dialect::UnitValue::Any:
        if (auto skipped = skip_value(source); !skipped) return std::unexpected(std::move(skipped.error()));
        break;
    case Dialect::UnitValue::Null:
    case Dialect::UnitValue::UnitOrEmptyMap: {
        auto value = source.peek();
        if (!value) return std::unexpected(std::move(value.error()));
        const Token& v = **value;
        const bool empty_map = dialect.enum_unit_value == Dialect::UnitValue::UnitOrEmptyMap &&
                               v.kind == TokenKind::MapStart && v.definite && v.number == 0;
        if (v.kind != TokenKind::Unit && !empty_map) return wrong_type<std::size_t>(source, {"unit", "unit"});
        if (auto skipped = skip_value(source); !skipped) return std::unexpected(std::move(skipped.error()));
        break;
    }
    }
    auto end = source.next();
    if (!end) return std::unexpected(std::move(end.error()));
    if (end->kind != TokenKind::End) return std::unexpected(single_key());
    return index;
}

namespace {

ReadStatus read_json_into(Source& source, nlohmann::json& out) {
    auto token = source.next();
    if (!token) return std::unexpected(std::move(token.error()));
    switch (token->kind) {
    case TokenKind::Unit:
    case TokenKind::Null:
    case TokenKind::Undefined: out = nullptr; return {};
    case TokenKind::Bool: out = token->boolean; return {};
    case TokenKind::Unsigned: out = token->number; return {};
    case TokenKind::Negative:
        if (token->number <= static_cast<std::uint64_t>(INT64_MAX)) {
            out = -1 - static_cast<std::int64_t>(token->number);
        } else {
            out = -1.0 - static_cast<double>(token->number);
        }
        return {};
    case TokenKind::Float:
        if (!std::isfinite(token->floating)) {
            return std::unexpected(invalid_type(source, *token, {"any valid JSON value", "any valid JSON value"}));
        }
        out = token->floating;
        return {};
    case TokenKind::Text: out = std::move(token->text); return {};
    case TokenKind::ByteString:
        return std::unexpected(invalid_type(source, *token, {"any valid JSON value", "any valid JSON value"}));
    case TokenKind::ArrayStart: {
        out = nlohmann::json::array();
        for (;;) {
            auto next = source.peek();
            if (!next) return std::unexpected(std::move(next.error()));
            if ((*next)->kind == TokenKind::End) break;
            nlohmann::json item;
            if (auto status = read_json_into(source, item); !status) return status;
            out.push_back(std::move(item));
        }
        break;
    }
    case TokenKind::MapStart: {
        out = nlohmann::json::object();
        for (;;) {
            auto key = source.next();
            if (!key) return std::unexpected(std::move(key.error()));
            if (key->kind == TokenKind::End) return {};
            if (key->kind != TokenKind::Text) {
                return std::unexpected(invalid_type(source, *key, {"a string key", "str"}));
            }
            if (out.contains(key->text)) {
                return std::unexpected(source.error_after("duplicate key `" + key->text + "`"));
            }
            nlohmann::json value;
            if (auto status = read_json_into(source, value); !status) return status;
            out[key->text] = std::move(value);
        }
    }
    case TokenKind::End: return std::unexpected(source.error_after("unexpected end of container"));
    }
    if (auto end = source.next(); !end) return std::unexpected(std::move(end.error()));
    return {};
}

}  // namespace

ReadResult<nlohmann::json> read_json_value(Source& source) {
    nlohmann::json value;
    if (auto status = read_json_into(source, value); !status) return std::unexpected(std::move(status.error()));
    return value;
}

ReadResult<FieldKey> read_field_key(Source& source) {
    auto token = source.next();
    if (!token) return std::unexpected(std::move(token.error()));
    const Dialect& dialect = source.dialect();
    FieldKey key;
    const bool scratch_ok = token->definite && token->text.size() <= dialect.scratch_limit;
    if ((token->kind == TokenKind::Text || token->kind == TokenKind::ByteString) && scratch_ok) {
        key.kind = FieldKey::Kind::Name;
        key.name = std::move(token->text);
        return key;
    }
    if (token->kind == TokenKind::Unsigned && dialect.integer_field_keys) {
        key.kind = FieldKey::Kind::Index;
        key.index = token->number;
        return key;
    }
    return std::unexpected(invalid_type(source, *token, {"field identifier", "str or bytes"}));
}

// ---------------------------------------------------------------- writing raw values

void write_json_value(Sink& sink, const nlohmann::json& root) {
    // Iterative, so that a deep value cannot exhaust the stack.
    struct Frame {
        const nlohmann::json* node;
        nlohmann::json::const_iterator next;
    };
    std::vector<Frame> stack;
    auto emit = [&](const nlohmann::json& value) {
        switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: sink.write_null(); break;
        case nlohmann::json::value_t::boolean: sink.write_bool(value.get<bool>()); break;
        case nlohmann::json::value_t::number_unsigned: sink.write_unsigned(value.get<std::uint64_t>()); break;
        case nlohmann::json::value_t::number_integer: sink.write_signed(value.get<std::int64_t>()); break;
        case nlohmann::json::value_t::number_float: sink.write_double(value.get<double>()); break;
        case nlohmann::json::value_t::string: sink.write_text(value.get_ref<const std::string&>()); break;
        case nlohmann::json::value_t::binary: {
            const auto& binary = value.get_binary();
            sink.write_bytes(ByteView(binary.data(), binary.size()));
            break;
        }
        case nlohmann::json::value_t::array:
            sink.begin_array(value.size());
            stack.push_back({&value, value.cbegin()});
            break;
        case nlohmann::json::value_t::object:
            sink.begin_map(value.size());
            stack.push_back({&value, value.cbegin()});
            break;
        }
    };
    emit(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.node->cend()) {
            const bool object = top.node->is_object();
            stack.pop_back();
            if (object)
                sink.end_map();
            else
                sink.end_array();
            continue;
        }
        const auto current = top.next++;
        if (top.node->is_object()) sink.write_key(current.key());
        emit(*current);
    }
}

// ---------------------------------------------------------------- codecs

ReadStatus Codec<std::string>::read(Source& source, std::string& out) {
    auto text = read_text(source);
    if (!text) return std::unexpected(std::move(text.error()));
    out = std::move(*text);
    return {};
}

ReadStatus Codec<bool>::read(Source& source, bool& out) {
    auto value = read_bool(source);
    if (!value) return std::unexpected(std::move(value.error()));
    out = *value;
    return {};
}

ReadStatus Codec<double>::read(Source& source, double& out) {
    auto value = read_double(source);
    if (!value) return std::unexpected(std::move(value.error()));
    out = *value;
    return {};
}

ReadStatus Codec<nlohmann::json>::read(Source& source, nlohmann::json& out) {
    auto value = read_json_value(source);
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return {};
}

ReadStatus Codec<Instant>::read(Source& source, Instant& out) {
    auto text = read_scratch_text(source, {"an RFC 3339 formatted date and time string", "str"});
    if (!text) return std::unexpected(std::move(text.error()));
    auto instant = parse_rfc3339(*text);
    if (!instant) return std::unexpected(source.error_after(std::string(rfc3339_error_text(instant.error()))));
    out = *instant;
    return {};
}

ReadStatus HexBytes::read(Source& source, Bytes& out) {
    auto text = read_text(source);
    if (!text) return std::unexpected(std::move(text.error()));
    if (text->size() % 2 != 0) return std::unexpected(source.error_after("Odd number of digits"));
    auto bytes = hex_decode(*text);
    if (!bytes) return std::unexpected(source.error_after("Invalid character in hexadecimal text"));
    out = std::move(*bytes);
    return {};
}

void HexBytes::write(Sink& sink, const Bytes& value) { sink.write_text(hex_encode(value)); }

// ---------------------------------------------------------------- buffered values

ContentSource::ContentSource(const Content& root, const Dialect& dialect) : dialect_(dialect), pending_root_(&root) {}

Token ContentSource::make_token(const Content& node) const {
    Token token;
    switch (node.kind) {
    case Content::Kind::Unit: token.kind = TokenKind::Unit; break;
    case Content::Kind::None: token.kind = TokenKind::Null; break;
    case Content::Kind::Bool:
        token.kind = TokenKind::Bool;
        token.boolean = node.boolean;
        break;
    case Content::Kind::Unsigned:
        token.kind = TokenKind::Unsigned;
        token.number = node.number;
        break;
    case Content::Kind::Negative:
        token.kind = TokenKind::Negative;
        token.number = node.number;
        break;
    case Content::Kind::Float:
        token.kind = TokenKind::Float;
        token.floating = node.floating;
        break;
    case Content::Kind::Text:
        token.kind = TokenKind::Text;
        token.text = node.text;
        break;
    case Content::Kind::ByteString:
        token.kind = TokenKind::ByteString;
        token.text = node.text;
        break;
    case Content::Kind::Seq:
        token.kind = TokenKind::ArrayStart;
        token.number = node.items.size();
        break;
    case Content::Kind::Map:
        token.kind = TokenKind::MapStart;
        token.number = node.entries.size();
        break;
    }
    return token;
}

ReadResult<const Token*> ContentSource::peek() {
    if (!peeked_) {
        const Content* node = nullptr;
        if (pending_root_ != nullptr) {
            node = pending_root_;
            pending_root_ = nullptr;
        } else if (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.node->kind == Content::Kind::Seq) {
                if (top.index < top.node->items.size()) node = &top.node->items[top.index++];
            } else if (top.index < 2 * top.node->entries.size()) {
                const auto& entry = top.node->entries[top.index / 2];
                node = top.index % 2 == 0 ? &entry.first : &entry.second;
                ++top.index;
            }
            if (node == nullptr) {
                stack_.pop_back();
                peeked_ = Token{};  // End
                return &*peeked_;
            }
        } else {
            return std::unexpected(ReadError{ReadError::Kind::Semantic, "unexpected end of buffered value", {}});
        }
        peeked_ = make_token(*node);
        if (node->kind == Content::Kind::Seq || node->kind == Content::Kind::Map) stack_.push_back({node, 0});
    }
    return &*peeked_;
}

ReadResult<Token> ContentSource::next() {
    if (auto token = peek(); !token) return std::unexpected(std::move(token.error()));
    Token token = std::move(*peeked_);
    peeked_.reset();
    return token;
}

ReadError ContentSource::error_after(std::string message) const {
    return ReadError{ReadError::Kind::Semantic, std::move(message), {}};
}

ReadError ContentSource::error_at_peek(std::string message) const {
    return ReadError{ReadError::Kind::Semantic, std::move(message), {}};
}

void ContentSource::locate(ReadError&) const {}

// ---------------------------------------------------------------- record helpers

namespace record_detail {

std::string struct_expectation(std::string_view name) { return "struct " + std::string(name); }

std::string struct_length_expectation(std::string_view name, std::size_t count) {
    return "struct " + std::string(name) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

ReadError missing_field(const Source& source, std::string_view name) {
    return source.error_after("missing field `" + std::string(name) + "`");
}

ReadError duplicate_field(const Source& source, std::string_view name) {
    return source.error_after("duplicate field `" + std::string(name) + "`");
}

ReadStatus end_positional(Source& source, std::size_t count) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    if ((*token)->kind != TokenKind::End) {
        if (source.dialect().spare_values_are_trailing) {
            return std::unexpected(source.error_at_peek("trailing characters"));
        }
        std::size_t spare = 0;
        for (;;) {
            auto next = source.peek();
            if (!next) return std::unexpected(std::move(next.error()));
            if ((*next)->kind == TokenKind::End) break;
            if (auto skipped = skip_value(source); !skipped) return skipped;
            ++spare;
        }
        return std::unexpected(
            invalid_length(source, count + spare,
                           std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence")));
    }
    if (auto end = source.next(); !end) return std::unexpected(std::move(end.error()));
    return {};
}

Content take_held(Held& held, std::span<const std::string_view> names) {
    Content members;
    members.kind = Content::Kind::Map;
    for (auto& [key, value] : held) {
        if (key.kind != Content::Kind::Text && key.kind != Content::Kind::ByteString) continue;
        bool wanted = false;
        for (const auto name : names) wanted = wanted || name == key.text;
        if (!wanted) continue;
        members.entries.emplace_back(std::move(key), std::move(value));
        key = Content{};  // taken: a unit key matches no name
    }
    return members;
}

}  // namespace record_detail

}  // namespace orvane::base
