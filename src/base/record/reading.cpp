/*
 * Reads scalars, text, enumerations, raw JSON values and map keys from a Source by peeking at the
 * next token, checking its kind against what is wanted, and only then consuming it with advance()
 * or next(). A token of the wrong kind goes through wrong_type, which reports a container at its
 * start without entering it but consumes a scalar first. Integers arrive as Unsigned or Negative
 * tokens carrying a magnitude, a Negative n standing for -1 - n. Dialect flags decide which token
 * kinds count as text or keys, how long a name may be, and how out-of-range values are worded.
 */
#include "base/record/reading.hpp"

#include <cmath>

#include "base/record/wording.hpp"
#include "base/utf8.hpp"

namespace orvane::base {

namespace {

// Only the two opening kinds count; skip_value and wrong_type use this to tell a nested value from
// a scalar.
bool is_container_start(TokenKind kind) { return kind == TokenKind::ArrayStart || kind == TokenKind::MapStart; }

// Reports a wrong value where a scalar was wanted. Containers are reported
// where they start and left unconsumed, scalars after they are consumed.
template <class T>
ReadResult<T> wrong_type(Source& source, Expect expect) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    // Copied out before next(), since the error is worded from this token after the source has
    // moved past it.
    Token found = **token;
    // A container is reported at its start and not entered, so the source still stands on the
    // opening token.
    if (is_container_start(found.kind)) return std::unexpected(invalid_type_at_peek(source, found, expect));
    if (auto consumed = source.next(); !consumed) return std::unexpected(std::move(consumed.error()));
    return std::unexpected(invalid_type(source, found, expect));
}

}  // namespace

// Consumes one whole value by counting depth: each opening token adds one, each End takes one
// away, and the loop stops when depth is back at zero. A scalar leaves depth at zero after its one
// token; for [1,[2]] the tokens ArrayStart, 1, ArrayStart, 2, End, End take depth to 1, 1, 2, 2,
// 1, 0.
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

ReadResult<bool> read_bool(Source& source) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    if ((*token)->kind != TokenKind::Bool) return wrong_type<bool>(source, {"a boolean", "bool"});
    source.advance();
    return (*token)->boolean;
}

ReadResult<std::string_view> read_text_view(Source& source, Expect expect) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    const TokenKind kind = (*token)->kind;
    // A buffered CBOR byte string stands for text when it holds UTF-8.
    const bool text_bytes = kind == TokenKind::ByteString && source.dialect().flavour == Dialect::Flavour::BufferedCbor;
    if (kind != TokenKind::Text && !text_bytes) return wrong_type<std::string_view>(source, expect);
    source.advance();
    const Token& consumed = **token;
    // The UTF-8 check runs after advance(), so an invalid byte string is reported as an invalid
    // value just past itself, worded with the expectation's visitor text.
    if (text_bytes && !is_valid_utf8(as_bytes(consumed.text))) {
        return std::unexpected(invalid_value(source, consumed, expect.visitor));
    }
    return consumed.text;
}

// Copies read_text_view's view so the text outlives the source's next token.
ReadResult<std::string> read_text(Source& source, Expect expect) {
    auto text = read_text_view(source, expect);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::string(*text);
}

ReadResult<std::string_view> read_scratch_text(Source& source, Expect expect) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    const Token& t = **token;
    // Text that is indefinite or longer than the dialect's scratch limit is refused as a wrong
    // type, not as a wrong value.
    if (t.kind != TokenKind::Text || !t.definite || t.text.size() > source.dialect().scratch_limit) {
        return wrong_type<std::string_view>(source, expect);
    }
    source.advance();
    return t.text;
}

// A value fits only when it is Unsigned and at most `max`: a u8 read with max 255 takes 200 but
// refuses 300, and refuses every Negative token. Dialects without expect_from_visitor word both
// cases as "integer too large" just past the token; the others word them as an invalid value of
// `type_name`.
ReadResult<std::uint64_t> read_unsigned(Source& source, std::uint64_t max, std::string_view type_name) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    const TokenKind kind = (*token)->kind;
    if (kind != TokenKind::Unsigned && kind != TokenKind::Negative) {
        return wrong_type<std::uint64_t>(source, {type_name, "integer"});
    }
    source.advance();
    const Token& consumed = **token;
    if (kind == TokenKind::Unsigned && consumed.number <= max) return consumed.number;
    if (!source.dialect().expect_from_visitor) return std::unexpected(source.error_after("integer too large"));
    return std::unexpected(invalid_value(source, consumed, type_name));
}

ReadResult<std::int64_t> read_signed(Source& source, std::int64_t min, std::int64_t max, std::string_view type_name) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    const TokenKind kind = (*token)->kind;
    if (kind != TokenKind::Unsigned && kind != TokenKind::Negative) {
        return wrong_type<std::int64_t>(source, {type_name, "integer"});
    }
    source.advance();
    const Token& consumed = **token;
    const std::uint64_t n = consumed.number;
    // Compared unsigned, since an Unsigned magnitude can exceed INT64_MAX.
    if (kind == TokenKind::Unsigned && n <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n);
    // A Negative n means -1 - n. Bounding n first keeps the cast from overflowing: n = INT64_MAX
    // gives INT64_MIN, and anything larger is refused. For an i8 with min -128, n = 127 gives -128
    // and fits, while n = 128 gives -129 and fails.
    if (kind == TokenKind::Negative && n <= static_cast<std::uint64_t>(INT64_MAX)) {
        const std::int64_t value = -1 - static_cast<std::int64_t>(n);
        if (value >= min) return value;
    }
    if (!source.dialect().expect_from_visitor) return std::unexpected(source.error_after("integer too large"));
    return std::unexpected(invalid_value(source, consumed, type_name));
}

ReadResult<double> read_double(Source& source) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    const TokenKind kind = (*token)->kind;
    if (kind != TokenKind::Float && kind != TokenKind::Unsigned && kind != TokenKind::Negative) {
        return wrong_type<double>(source, {"f64", "float"});
    }
    source.advance();
    const Token& consumed = **token;
    // Integers are taken as doubles too: a Negative n becomes -1.0 - n, so n = 0 gives -1.0;
    // magnitudes above 2^53 lose precision.
    if (kind == TokenKind::Float) return consumed.floating;
    if (kind == TokenKind::Unsigned) return static_cast<double>(consumed.number);
    return -1.0 - static_cast<double>(consumed.number);
}

ReadResult<bool> read_null(Source& source) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    const TokenKind kind = (*token)->kind;
    // Any other kind is not an error here: false is returned and the token is left for the caller
    // to read.
    if (kind != TokenKind::Unit && kind != TokenKind::Null && kind != TokenKind::Undefined) return false;
    source.advance();
    return true;
}

// Takes either a bare name or a one-entry map whose key names the variant and whose value is
// checked by the dialect's enum_unit_value; the result is the index into `names`.
ReadResult<std::size_t> read_variant(Source& source, std::span<const std::string_view> names) {
    const Dialect& dialect = source.dialect();
    const Expect expect_enum{"string or map", "enum"};
    // A linear search with is_name; an unmatched text fails just past itself, listing every name.
    auto find = [&](std::string_view text) -> ReadResult<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (is_name(text, names[i])) return i;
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
    // The map form: dialects with enum_map_needs_definite_one also require a definite count of
    // exactly one, refusing other maps as a wrong type before they are entered.
    if (first.kind != TokenKind::MapStart ||
        (dialect.enum_map_needs_definite_one && (!first.definite || first.number != 1))) {
        return wrong_type<std::size_t>(source, expect_enum);
    }
    // Buffered flavours carry the map's entry count, so a count other than one is refused as soon
    // as the map is entered, before its key is read.
    const bool counted =
        dialect.flavour == Dialect::Flavour::BufferedJson || dialect.flavour == Dialect::Flavour::BufferedCbor;
    // Copied before next(), since single_key() words its error from the map's start token after
    // the source has moved past it.
    Token map = first;
    if (auto start = source.next(); !start) return std::unexpected(std::move(start.error()));
    const auto single_key = [&] { return invalid_value(source, map, "map with a single key"); };
    if (counted && map.number != 1) return std::unexpected(single_key());

    auto key = source.next();
    if (!key) return std::unexpected(std::move(key.error()));
    ReadResult<std::size_t> index;
    // The key may be an End (an empty map), a definite name within the scratch limit (text, or a
    // byte string outside plain JSON), or, with integer_field_keys, a variant position; anything
    // else is refused as a wrong type.
    if (key->kind == TokenKind::End) {
        return std::unexpected(single_key());
    } else if ((key->kind == TokenKind::Text ||
                (key->kind == TokenKind::ByteString && dialect.flavour != Dialect::Flavour::Json)) &&
               key->definite && key->text.size() <= dialect.scratch_limit) {
        index = find(key->text);
    } else if (key->kind == TokenKind::Unsigned && dialect.integer_field_keys) {
        // A position must be below the number of names: with three names, 3 fails and 2 selects
        // the last.
        if (key->number >= names.size()) {
            return std::unexpected(
                invalid_value(source, *key, "variant index 0 <= i < " + std::to_string(names.size())));
        }
        index = static_cast<std::size_t>(key->number);
    } else {
        return std::unexpected(invalid_type(source, *key, {"variant identifier", "str or bytes"}));
    }
    // An unknown name stops here with find's error, before the value is touched.
    if (!index) return index;

    // Any accepts whatever value follows and skips it; Null and UnitOrEmptyMap demand a Unit
    // token, UnitOrEmptyMap also allowing an empty map with a definite count of zero.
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
    // A second key where End should be means the map held more than one entry.
    if (end->kind != TokenKind::End) return std::unexpected(single_key());
    return index;
}

namespace {

// Builds a JSON value, recursing into nested containers. Every case consumes its first token; an
// array's End is consumed by the shared next() after the switch, and a map's End when it comes in
// place of a key.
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
        // A Negative n is -1 - n: it stays an int64 while n is at most INT64_MAX and becomes a
        // double past that, so n = 2^63 yields the nearest double to -2^63 - 1.
        if (token->number <= static_cast<std::uint64_t>(INT64_MAX)) {
            out = -1 - static_cast<std::int64_t>(token->number);
        } else {
            out = -1.0 - static_cast<double>(token->number);
        }
        return {};
    case TokenKind::Float:
        // JSON holds no NaN or infinity, so a non-finite float is refused as a wrong type.
        if (!std::isfinite(token->floating)) {
            return std::unexpected(invalid_type(source, *token, {"any valid JSON value", "any valid JSON value"}));
        }
        out = token->floating;
        return {};
    case TokenKind::Text: out = std::string(token->text); return {};
    // Byte strings have no JSON form and are refused.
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
            std::string name(key->text);  // the key's view lasts only until the value is read
            // Checked before the value is read, so a repeated key fails just past itself with its
            // second value unread.
            if (out.contains(name)) return std::unexpected(source.error_after("duplicate key `" + name + "`"));
            nlohmann::json value;
            if (auto status = read_json_into(source, value); !status) return status;
            out[std::move(name)] = std::move(value);
        }
    }
    // An End where a value should start, such as straight after a map's key.
    case TokenKind::End: return std::unexpected(source.error_after("unexpected end of container"));
    }
    // Only the array case reaches here: this consumes the End that stopped its loop.
    if (auto end = source.next(); !end) return std::unexpected(std::move(end.error()));
    return {};
}

}  // namespace

ReadResult<nlohmann::json> read_json_value(Source& source) {
    nlohmann::json value;
    if (auto status = read_json_into(source, value); !status) return std::unexpected(std::move(status.error()));
    return value;
}

// The key is consumed before it is classified, so a refused key is reported just past itself.
// Unlike read_variant, a byte string counts as a name in every flavour here.
ReadResult<FieldKey> read_field_key(Source& source) {
    auto peeked = source.peek();
    if (!peeked) return std::unexpected(std::move(peeked.error()));
    source.advance();
    const Token* token = *peeked;
    const Dialect& dialect = source.dialect();
    FieldKey key;
    // Applies to text and byte strings alike; a longer or indefinite key falls through to the
    // wrong-type error.
    const bool scratch_ok = token->definite && token->text.size() <= dialect.scratch_limit;
    if ((token->kind == TokenKind::Text || token->kind == TokenKind::ByteString) && scratch_ok) {
        key.kind = FieldKey::Kind::Name;
        key.name = token->text;
        return key;
    }
    // An Unsigned key gives a field position only where the dialect allows integer keys; elsewhere
    // it is refused as a wrong type.
    if (token->kind == TokenKind::Unsigned && dialect.integer_field_keys) {
        key.kind = FieldKey::Kind::Index;
        key.index = token->number;
        return key;
    }
    return std::unexpected(invalid_type(source, *token, {"field identifier", "str or bytes"}));
}

}  // namespace orvane::base
