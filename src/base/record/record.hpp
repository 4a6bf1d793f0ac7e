#pragma once

// Records declared once, read and written in every format.
//
// A record lists its fields in one table; the JSON writer (compact or pretty,
// json_record.hpp), the JSON value writer, the CBOR writer (cbor_record.hpp)
// and the readers of both formats all work from that table, so the formats can
// never drift apart. Example:
//
//     struct Gate { std::string kind; std::string tool; };
//
//     template <> struct orvane::base::Record<Gate> {
//         static constexpr std::string_view name = "Gate";   // "struct Gate" in messages
//         static constexpr auto fields = std::make_tuple(
//             required("kind", &Gate::kind),
//             required("tool", &Gate::tool));
//     };
//
//     std::string text = base::to_json_text(gate, base::JsonStyle::Pretty);
//     std::expected<Gate, base::JsonError> back = base::from_json_text<Gate>(text);
//     base::Bytes cbor = base::to_cbor(gate);
//     std::expected<Gate, base::CborError> again = base::from_cbor<Gate>(cbor);
//     nlohmann::json tree = base::to_json_value(gate);     // members ordered by key
//
// Inside an enclosing reader (a presentation holding a credential) a field of
// record type is simply read from the same source: Codec<Credential>::read.
// Failures: core::json_error() turns a JsonError into the Json error kind;
// CborError maps one to one onto core::cbor_decode_*_error.
//
// Field forms (the codec of a field follows from its member type; a codec type
// given first overrides it, e.g. required<HexBytes>("bytes", &PublicKey::bytes)):
//   required(name, &T::m)                 missing key: "missing field `name`"
//   optional(name, &T::opt)               std::optional member; missing or null: absent;
//                                         written as null when absent (.omit_when_absent()
//                                         leaves it out); must be present in the array form
//   defaulted(name, &T::m, make_default)  missing key, or missing at the end of the array
//                                         form: make_default() (nullptr: a value-initialised
//                                         member); .omit_when_default() leaves the default out;
//                                         on a std::optional member null is absent too
//   .omit_when_absent()                   optional members: not written when absent
//   .skip_if(predicate)                   any field: not written when predicate(value)
//   flatten(&T::sub)                      the sub-record's fields stand in this record's
//                                         object; written in CBOR as an indefinite-length map
// Member types with built-in codecs: std::string, bool, integers, double,
// std::vector<T>, std::map<std::string, T>, std::optional<T>, records (a
// Record<T> specialisation), enumerations (an Enumeration<E> specialisation
// whose `names` array is indexed by the enumerator's value), nlohmann::json (a
// raw value), Instant (RFC 3339 text). A flattened record holds plain fields
// only (no flattening of its own). A codec is a type with
//     static ReadStatus read(Source&, M&);
//     static void write(Sink&, const M&);
// written with the helpers below (read_text, read_unsigned, invalid_type, ...).
//
// Reading follows one set of rules in every format: keys in any order, unknown
// keys skipped whatever their value, "duplicate field `x`", the first missing
// required field in declaration order, null or missing optional = absent, the
// positional array form (JSON, and buffered values), enumerations as text or a
// one-entry map. Formats differ only in how they word expectations and report
// positions (see Dialect).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"
#include "base/rfc3339.hpp"

namespace orvane::base {

// ---------------------------------------------------------------- failures

// A reading failure before the format's front end words it. `offset` is a byte
// offset into the input: for JSON the number of bytes consumed when the fault
// was seen (turned into line and column), for CBOR the offset of the item at
// fault; record-level CBOR failures carry none.
struct ReadError {
    enum class Kind : std::uint8_t { Semantic, Syntax, Io, RecursionLimit };
    Kind kind = Kind::Semantic;
    std::string message;
    std::optional<std::uint64_t> offset;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;
using ReadStatus = std::expected<void, ReadError>;

// ---------------------------------------------------------------- tokens

enum class TokenKind : std::uint8_t {
    Unit,       // JSON null
    Null,       // CBOR null, and a buffered CBOR null or undefined
    Undefined,  // CBOR undefined
    Bool,
    Unsigned,
    Negative,  // the value is -1 - number
    Float,
    Text,
    ByteString,
    ArrayStart,
    MapStart,
    End,  // closes the innermost array or map
};

struct Token {
    TokenKind kind = TokenKind::End;
    bool boolean = false;
    std::uint64_t number = 0;  // Unsigned: the value; Negative: -1 - value
    double floating = 0;
    std::string text;         // Text (UTF-8) or Bytes
    bool definite = true;     // strings: one definite chunk; containers: a declared length
    std::uint64_t start = 0;  // offset of the token's first byte
    std::uint64_t end = 0;    // offset just past the token
};

// How a format words what it found and what it wanted, and the few places
// where the formats' rules differ.
struct Dialect {
    enum class Flavour : std::uint8_t { Json, Cbor, BufferedJson, BufferedCbor };
    Flavour flavour;
    // Expectations named by the value sought ("a string", "struct Gate") rather
    // than by the item kind the reader asked for ("string", "map").
    bool expect_from_visitor;
    // Records may come as an array of their values in field order.
    bool records_positional;
    // A positional record with values to spare: "trailing characters" (JSON
    // text) or "invalid length n, expected k elements in sequence".
    bool spare_values_are_trailing;
    // An unsigned-integer key names a field by its position.
    bool integer_field_keys;
    // The longest key (and scratch-read text) accepted; CBOR's scratch area.
    std::size_t scratch_limit;
    // The value of the one-entry map form of an enumeration.
    enum class UnitValue : std::uint8_t { Null, Any, UnitOrEmptyMap };
    UnitValue enum_unit_value;
    // The one-entry map form of an enumeration must declare its length as 1.
    bool enum_map_needs_definite_one;
};

extern const Dialect kJsonDialect;
extern const Dialect kBufferedJsonDialect;
extern const Dialect kBufferedCborDialect;
Dialect cbor_dialect(std::size_t scratch_limit);

// What a reader wanted: the visitor's wording and the CBOR reader's item kind.
struct Expect {
    std::string_view visitor;
    std::string_view item;
};

// ---------------------------------------------------------------- sources

// A pull reader over one format. Tokens come in document order; tags are
// skipped; nesting is bounded by the source.
class Source {
public:
    virtual ~Source() = default;
    virtual const Dialect& dialect() const = 0;
    // The next token without consuming it; the pointer lives until next().
    virtual ReadResult<const Token*> peek() = 0;
    virtual ReadResult<Token> next() = 0;
    // A record-level failure seen after the last consumed token.
    virtual ReadError error_after(std::string message) const = 0;
    // A record-level failure at the token that peek() returned.
    virtual ReadError error_at_peek(std::string message) const = 0;
    // Gives a failure raised over a buffered value this source's position.
    virtual void locate(ReadError& error) const = 0;
};

// ---------------------------------------------------------------- buffered values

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
    ContentSource(const Content& root, const Dialect& dialect);
    const Dialect& dialect() const override { return dialect_; }
    ReadResult<const Token*> peek() override;
    ReadResult<Token> next() override;
    ReadError error_after(std::string message) const override;
    ReadError error_at_peek(std::string message) const override;
    void locate(ReadError& error) const override;

private:
    struct Frame {
        const Content* node;
        std::size_t index;  // next item, or next half-entry (key, value) for maps
    };
    Token make_token(const Content& node) const;
    void advance();

    const Dialect& dialect_;
    const Content* pending_root_;
    std::vector<Frame> stack_;
    std::optional<Token> peeked_;
};

// The buffered dialect of a source's format.
const Dialect& buffered_dialect(const Dialect& of);

// ---------------------------------------------------------------- sinks

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write_null() = 0;
    virtual void write_bool(bool value) = 0;
    virtual void write_unsigned(std::uint64_t value) = 0;
    virtual void write_signed(std::int64_t value) = 0;
    virtual void write_double(double value) = 0;
    virtual void write_text(std::string_view text) = 0;
    virtual void write_bytes(ByteView bytes) = 0;
    virtual void begin_array(std::size_t count) = 0;
    virtual void end_array() = 0;
    // No count: CBOR writes an indefinite-length map.
    virtual void begin_map(std::optional<std::size_t> count) = 0;
    virtual void write_key(std::string_view key) = 0;
    virtual void end_map() = 0;
};

// ---------------------------------------------------------------- reading helpers

// serde's wording of a value found, as the source's format words it.
std::string describe_token(const Token& token, const Dialect& dialect);
std::string_view expected_text(const Dialect& dialect, Expect expect);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_one_of(std::span<const std::string_view> names);
// Floating-point numbers as serde writes them ("1.0", "1e300").
std::string format_double(double value);

// "invalid type: {found}, expected {...}" for a consumed token.
ReadError invalid_type(const Source& source, const Token& found, Expect expect);
// The same for the token peek() returned, left unconsumed.
ReadError invalid_type_at_peek(const Source& source, const Token& found, Expect expect);
ReadError invalid_value(const Source& source, const Token& found, std::string_view expected);
ReadError invalid_length(const Source& source, std::uint64_t length, std::string_view expected);

ReadStatus skip_value(Source& source);
ReadResult<bool> read_bool(Source& source);
ReadResult<std::string> read_text(Source& source, Expect expect = {"a string", "string"});
// Text that CBOR reads into its scratch area: definite, at most the scratch limit.
ReadResult<std::string> read_scratch_text(Source& source, Expect expect);
// Integers: `type_name` is "u8", "u32", "u64", "i64"...
ReadResult<std::uint64_t> read_unsigned(Source& source, std::uint64_t max, std::string_view type_name);
ReadResult<std::int64_t> read_signed(Source& source, std::int64_t min, std::int64_t max, std::string_view type_name);
ReadResult<double> read_double(Source& source);
// True when the next value is null (JSON null, CBOR null or undefined), consuming it.
ReadResult<bool> read_null(Source& source);
// An enumeration: its text, or a one-entry map whose key is its text.
ReadResult<std::size_t> read_variant(Source& source, std::span<const std::string_view> names);
// A raw JSON value, objects refusing repeated keys.
ReadResult<nlohmann::json> read_json_value(Source& source);

// A map key as a record sees it: a name (text, or a byte string in CBOR), or
// a field's position where the dialect allows integer keys.
struct FieldKey {
    enum class Kind : std::uint8_t { Name, Index } kind = Kind::Name;
    std::string name;
    std::uint64_t index = 0;
};
ReadResult<FieldKey> read_field_key(Source& source);

// Writes a raw JSON value.
void write_json_value(Sink& sink, const nlohmann::json& value);

// ---------------------------------------------------------------- codecs

template <class T, class Enable = void>
struct Codec;

template <class T>
struct Record;  // specialised per record: name, fields

template <class E>
struct Enumeration;  // specialised per enumeration: names, indexed by the enumerator's value

template <class T, class = void>
struct IsRecord : std::false_type {};
template <class T>
struct IsRecord<T, std::void_t<decltype(Record<T>::fields)>> : std::true_type {};

template <class T, class = void>
struct IsEnumeration : std::false_type {};
template <class T>
struct IsEnumeration<T, std::void_t<decltype(Enumeration<T>::names)>> : std::true_type {};

template <>
struct Codec<std::string> {
    static ReadStatus read(Source& source, std::string& out);
    static void write(Sink& sink, const std::string& value) { sink.write_text(value); }
};

template <>
struct Codec<bool> {
    static ReadStatus read(Source& source, bool& out);
    static void write(Sink& sink, bool value) { sink.write_bool(value); }
};

template <>
struct Codec<double> {
    static ReadStatus read(Source& source, double& out);
    static void write(Sink& sink, double value) { sink.write_double(value); }
};

template <class T>
constexpr std::string_view integer_type_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return "i32";
    else
        return "i64";
}

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static ReadStatus read(Source& source, T& out) {
        if constexpr (std::is_unsigned_v<T>) {
            auto value = read_unsigned(source, std::numeric_limits<T>::max(), integer_type_name<T>());
            if (!value) return std::unexpected(std::move(value.error()));
            out = static_cast<T>(*value);
        } else {
            auto value = read_signed(source, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                     integer_type_name<T>());
            if (!value) return std::unexpected(std::move(value.error()));
            out = static_cast<T>(*value);
        }
        return {};
    }
    static void write(Sink& sink, T value) {
        if constexpr (std::is_unsigned_v<T>)
            sink.write_unsigned(value);
        else
            sink.write_signed(value);
    }
};

template <>
struct Codec<nlohmann::json> {
    static ReadStatus read(Source& source, nlohmann::json& out);
    static void write(Sink& sink, const nlohmann::json& value) { write_json_value(sink, value); }
};

// Instants as RFC 3339 text ("Z", fraction of 0, 3, 6 or 9 digits).
template <>
struct Codec<Instant> {
    static ReadStatus read(Source& source, Instant& out);
    static void write(Sink& sink, const Instant& value) { sink.write_text(format_rfc3339(value)); }
};

// Byte strings as hexadecimal text: lowercase written, either case read.
struct HexBytes {
    static ReadStatus read(Source& source, Bytes& out);
    static void write(Sink& sink, const Bytes& value);
};

template <class Inner>
struct OptionalCodec {
    template <class M>
    static ReadStatus read(Source& source, std::optional<M>& out) {
        auto is_null = read_null(source);
        if (!is_null) return std::unexpected(std::move(is_null.error()));
        if (*is_null) {
            out.reset();
            return {};
        }
        M value{};
        if (auto status = Inner::read(source, value); !status) return status;
        out = std::move(value);
        return {};
    }
    template <class M>
    static void write(Sink& sink, const std::optional<M>& value) {
        if (value)
            Inner::write(sink, *value);
        else
            sink.write_null();
    }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<Codec<T>> {};

template <class Inner>
struct ListCodec {
    template <class M>
    static ReadStatus read(Source& source, std::vector<M>& out) {
        auto start = source.next();
        if (!start) return std::unexpected(std::move(start.error()));
        if (start->kind == TokenKind::ByteString && source.dialect().flavour == Dialect::Flavour::Cbor) {
            return read_byte_items<M>(start->text, out);
        }
        if (start->kind != TokenKind::ArrayStart) {
            return std::unexpected(invalid_type(source, *start, {"a sequence", "array"}));
        }
        std::vector<M> items;
        for (;;) {
            auto token = source.peek();
            if (!token) return std::unexpected(std::move(token.error()));
            if ((*token)->kind == TokenKind::End) break;
            M item{};
            if (auto status = Inner::read(source, item); !status) return status;
            items.push_back(std::move(item));
        }
        if (auto end = source.next(); !end) return std::unexpected(std::move(end.error()));
        out = std::move(items);
        return {};
    }
    // CBOR readers take a byte string where a list belongs as a list of its
    // bytes, each read as a small unsigned integer.
    template <class M>
    static ReadStatus read_byte_items(std::string_view bytes, std::vector<M>& out) {
        std::vector<M> items;
        for (const char byte : bytes) {
            Content element;
            element.kind = Content::Kind::Unsigned;
            element.number = static_cast<unsigned char>(byte);
            ContentSource replay(element, kBufferedCborDialect);
            M item{};
            if (auto status = Inner::read(replay, item); !status) return status;
            items.push_back(std::move(item));
        }
        out = std::move(items);
        return {};
    }

    template <class M>
    static void write(Sink& sink, const std::vector<M>& items) {
        sink.begin_array(items.size());
        for (const auto& item : items) Inner::write(sink, item);
        sink.end_array();
    }
};

template <class T>
struct Codec<std::vector<T>> : ListCodec<Codec<T>> {};

// Maps with text keys, written in key order. A key given twice is refused
// rather than silently replaced.
template <class Inner>
struct TextMapCodec {
    template <class M>
    static ReadStatus read(Source& source, std::map<std::string, M>& out) {
        auto start = source.next();
        if (!start) return std::unexpected(std::move(start.error()));
        if (start->kind != TokenKind::MapStart) return std::unexpected(invalid_type(source, *start, {"a map", "map"}));
        std::map<std::string, M> entries;
        for (;;) {
            auto key = source.next();
            if (!key) return std::unexpected(std::move(key.error()));
            if (key->kind == TokenKind::End) break;
            if (key->kind != TokenKind::Text) {
                return std::unexpected(invalid_type(source, *key, {"a string", "string"}));
            }
            if (entries.contains(key->text)) {
                return std::unexpected(source.error_after("duplicate key `" + key->text + "`"));
            }
            M value{};
            if (auto status = Inner::read(source, value); !status) return status;
            entries.emplace(std::move(key->text), std::move(value));
        }
        out = std::move(entries);
        return {};
    }
    template <class M>
    static void write(Sink& sink, const std::map<std::string, M>& entries) {
        sink.begin_map(entries.size());
        for (const auto& [key, value] : entries) {
            sink.write_key(key);
            Inner::write(sink, value);
        }
        sink.end_map();
    }
};

template <class T>
struct Codec<std::map<std::string, T>> : TextMapCodec<Codec<T>> {};

template <class E>
struct Codec<E, std::enable_if_t<IsEnumeration<E>::value>> {
    static ReadStatus read(Source& source, E& out) {
        const auto& names = Enumeration<E>::names;
        auto index = read_variant(source, std::span<const std::string_view>(names.data(), names.size()));
        if (!index) return std::unexpected(std::move(index.error()));
        out = static_cast<E>(*index);
        return {};
    }
    static void write(Sink& sink, E value) { sink.write_text(Enumeration<E>::names[static_cast<std::size_t>(value)]); }
};

// ---------------------------------------------------------------- field declarations

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

template <class T, class M, class C>
struct Field {
    using Owner = T;
    using Member = M;
    using CodecType = C;
    static constexpr bool is_flatten = false;

    std::string_view name;
    M T::*member;
    Presence presence = Presence::Required;
    M (*make_default)() = nullptr;
    bool (*skip_when)(const M&) = nullptr;
    bool omit_default = false;

    constexpr Field skip_if(bool (*predicate)(const M&)) const {
        Field copy = *this;
        copy.skip_when = predicate;
        return copy;
    }
    constexpr Field omit_when_absent() const {
        Field copy = *this;
        copy.skip_when = [](const M& value) { return !value.has_value(); };
        return copy;
    }
    constexpr Field omit_when_default() const {
        Field copy = *this;
        copy.omit_default = true;
        return copy;
    }

    M default_value() const { return make_default ? make_default() : M{}; }
    bool skipped(const M& value) const {
        if (skip_when && skip_when(value)) return true;
        if constexpr (std::equality_comparable<M>) {
            if (omit_default) return value == default_value();
        }
        return false;
    }
};

template <class T, class S>
struct FlattenField {
    using Owner = T;
    using Member = S;
    static constexpr bool is_flatten = true;
    S T::*member;
};

template <class C = void, class T, class M>
constexpr auto required(std::string_view name, M T::*member) {
    using Chosen = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
    return Field<T, M, Chosen>{name, member, Presence::Required};
}

template <class C = void, class T, class M>
constexpr auto optional(std::string_view name, std::optional<M> T::*member) {
    using Inner = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
    return Field<T, std::optional<M>, OptionalCodec<Inner>>{name, member, Presence::Optional};
}

template <class C = void, class T, class M>
constexpr auto defaulted(std::string_view name, M T::*member, M (*make_default)() = nullptr) {
    using Chosen = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
    return Field<T, M, Chosen>{name, member, Presence::Defaulted, make_default};
}

template <class T, class S>
constexpr auto flatten(S T::*member) {
    return FlattenField<T, S>{member};
}

// ---------------------------------------------------------------- record reading and writing

namespace record_detail {

template <class T>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

template <class T>
constexpr bool has_flatten() {
    return std::apply([](const auto&... f) { return (std::remove_cvref_t<decltype(f)>::is_flatten || ...); },
                      Record<T>::fields);
}

// "struct Gate", "struct Gate with 2 elements".
std::string struct_expectation(std::string_view name);
std::string struct_length_expectation(std::string_view name, std::size_t count);
ReadError missing_field(const Source& source, std::string_view name);
ReadError duplicate_field(const Source& source, std::string_view name);
// After a positional record's values: the array must end here.
ReadStatus end_positional(Source& source, std::size_t count);

// Buffered members of a record with flattened fields.
using Held = std::vector<std::pair<Content, Content>>;
// Takes the held members whose text (or byte-string) key is one of `names`,
// in input order, as a map.
Content take_held(Held& held, std::span<const std::string_view> names);

// The field names of a record's flattened sub-records.
template <class T>
bool is_flattened_name(std::string_view key) {
    bool found = false;
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& field) {
                using F = std::remove_cvref_t<decltype(field)>;
                if constexpr (F::is_flatten) {
                    std::apply([&](const auto&... g) { ((found = found || g.name == key), ...); },
                               Record<typename F::Member>::fields);
                }
            };
            (one(f), ...);
        },
        Record<T>::fields);
    return found;
}

template <class T, class F>
ReadStatus read_field(Source& source, T& out, const F& field) {
    return F::CodecType::read(source, out.*(field.member));
}

template <class T>
ReadStatus read_record(Source& source, T& out);

template <class T, std::size_t... I>
ReadStatus read_map_body(Source& source, T& out, std::index_sequence<I...>) {
    constexpr std::size_t n = sizeof...(I);
    constexpr bool flat = has_flatten<T>();
    const auto& fields = Record<T>::fields;
    constexpr std::array<bool, n> is_flat{std::remove_cvref_t<decltype(std::get<I>(fields))>::is_flatten...};
    std::array<std::string_view, n> names{};
    ((names[I] =
          [&] {
              const auto& f = std::get<I>(fields);
              if constexpr (std::remove_cvref_t<decltype(f)>::is_flatten)
                  return std::string_view{};
              else
                  return f.name;
          }()),
     ...);
    std::array<bool, n> seen{};
    Held held;
    const auto flattened_name = [](std::string_view key) { return is_flattened_name<T>(key); };

    for (;;) {
        auto token = source.peek();
        if (!token) return std::unexpected(std::move(token.error()));
        if ((*token)->kind == TokenKind::End) break;
        auto key = read_field_key(source);
        if (!key) return std::unexpected(std::move(key.error()));
        std::size_t found = n;
        if (key->kind == FieldKey::Kind::Name) {
            for (std::size_t i = 0; i < n; ++i) {
                if (!is_flat[i] && names[i] == key->name) {
                    found = i;
                    break;
                }
            }
        } else if (key->kind == FieldKey::Kind::Index && !flat && key->index < n) {
            found = static_cast<std::size_t>(key->index);
        }
        if (found == n) {
            // Only members a flattened record will take are held; the rest
            // would be dropped unread, so they are skipped at once and cost
            // no memory.
            if (flat && key->kind == FieldKey::Kind::Name && flattened_name(key->name)) {
                Content name;
                name.kind = Content::Kind::Text;
                name.text = std::move(key->name);
                auto value = read_content(source);
                if (!value) return std::unexpected(std::move(value.error()));
                held.emplace_back(std::move(name), std::move(*value));
            } else if (auto skipped = skip_value(source); !skipped) {
                return skipped;
            }
            continue;
        }
        if (seen[found]) return std::unexpected(duplicate_field(source, names[found]));
        seen[found] = true;
        ReadStatus status;
        auto dispatch = [&](const auto& f, std::size_t i) -> bool {
            if constexpr (!std::remove_cvref_t<decltype(f)>::is_flatten) {
                if (i == found) {
                    status = read_field(source, out, f);
                    return true;
                }
            }
            return false;
        };
        (void)(dispatch(std::get<I>(fields), I) || ...);
        if (!status) return status;
    }
    if (auto end = source.next(); !end) return std::unexpected(std::move(end.error()));

    // Declaration order decides which failure is reported first.
    ReadStatus result;
    auto finish = [&](const auto& f, std::size_t i) -> bool {
        using F = std::remove_cvref_t<decltype(f)>;
        if constexpr (F::is_flatten) {
            using S = typename F::Member;
            constexpr auto sub_names = [] {
                constexpr std::size_t m = field_count<S>();
                std::array<std::string_view, m> out_names{};
                std::size_t k = 0;
                std::apply([&](const auto&... g) { ((out_names[k++] = g.name), ...); }, Record<S>::fields);
                return out_names;
            }();
            Content members = take_held(held, sub_names);
            ContentSource replay(members, buffered_dialect(source.dialect()));
            if (auto status = read_record(replay, out.*(f.member)); !status) {
                ReadError error = std::move(status.error());
                source.locate(error);
                result = std::unexpected(std::move(error));
                return false;
            }
        } else {
            if (seen[i]) return true;
            if (f.presence == Presence::Required) {
                result = std::unexpected(missing_field(source, f.name));
                return false;
            }
            out.*(f.member) = f.default_value();
        }
        return true;
    };
    (void)(finish(std::get<I>(fields), I) && ...);
    return result;
}

template <class T, std::size_t... I>
ReadStatus read_positional_body(Source& source, T& out, std::index_sequence<I...>) {
    constexpr std::size_t n = sizeof...(I);
    const auto& fields = Record<T>::fields;
    bool ended = false;
    ReadStatus result;
    auto one = [&](const auto& f, std::size_t i) -> bool {
        if (!ended) {
            auto token = source.peek();
            if (!token) {
                result = std::unexpected(std::move(token.error()));
                return false;
            }
            if ((*token)->kind == TokenKind::End) {
                ended = true;
                if (auto end = source.next(); !end) {
                    result = std::unexpected(std::move(end.error()));
                    return false;
                }
            }
        }
        if (ended) {
            if (f.presence != Presence::Defaulted) {
                result = std::unexpected(invalid_length(source, i, struct_length_expectation(Record<T>::name, n)));
                return false;
            }
            out.*(f.member) = f.default_value();
            return true;
        }
        if (auto status = read_field(source, out, f); !status) {
            result = std::move(status);
            return false;
        }
        return true;
    };
    if (!(one(std::get<I>(fields), I) && ...)) return result;
    if (ended) return {};
    return end_positional(source, n);
}

template <class T>
ReadStatus read_record(Source& source, T& out) {
    constexpr std::size_t n = field_count<T>();
    const std::string expectation = struct_expectation(Record<T>::name);
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    const TokenKind kind = (*token)->kind;
    const bool positional = kind == TokenKind::ArrayStart && source.dialect().records_positional && !has_flatten<T>();
    if (kind != TokenKind::MapStart && !positional) {
        Token found = **token;
        if (kind == TokenKind::ArrayStart || kind == TokenKind::MapStart) {
            return std::unexpected(invalid_type_at_peek(source, found, {expectation, "map"}));
        }
        if (auto consumed = source.next(); !consumed) return std::unexpected(std::move(consumed.error()));
        return std::unexpected(invalid_type(source, found, {expectation, "map"}));
    }
    if (auto start = source.next(); !start) return std::unexpected(std::move(start.error()));
    if constexpr (!has_flatten<T>()) {
        if (positional) return read_positional_body(source, out, std::make_index_sequence<n>{});
    }
    return read_map_body(source, out, std::make_index_sequence<n>{});
}

template <class T, std::size_t... I>
std::size_t written_count(const T& value, std::index_sequence<I...>) {
    const auto& fields = Record<T>::fields;
    std::size_t count = 0;
    auto one = [&](const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        if constexpr (!F::is_flatten) {
            if (!f.skipped(value.*(f.member))) ++count;
        }
    };
    (one(std::get<I>(fields)), ...);
    return count;
}

template <class T>
void write_members(Sink& sink, const T& value) {
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& field) {
                using F = std::remove_cvref_t<decltype(field)>;
                if constexpr (F::is_flatten) {
                    write_members(sink, value.*(field.member));
                } else if (!field.skipped(value.*(field.member))) {
                    sink.write_key(field.name);
                    F::CodecType::write(sink, value.*(field.member));
                }
            };
            (one(f), ...);
        },
        Record<T>::fields);
}

}  // namespace record_detail

template <class T>
struct Codec<T, std::enable_if_t<IsRecord<T>::value>> {
    static ReadStatus read(Source& source, T& out) { return record_detail::read_record(source, out); }
    static void write(Sink& sink, const T& value) {
        if constexpr (record_detail::has_flatten<T>()) {
            sink.begin_map(std::nullopt);
        } else {
            sink.begin_map(
                record_detail::written_count(value, std::make_index_sequence<record_detail::field_count<T>()>{}));
        }
        record_detail::write_members(sink, value);
        sink.end_map();
    }
};

// Reads one value of type T (record, list, text...) from a source.
template <class T, class C = Codec<T>>
ReadResult<T> read_value(Source& source) {
    T value{};
    if (auto status = C::read(source, value); !status) return std::unexpected(std::move(status.error()));
    return value;
}

template <class T, class C = Codec<T>>
void write_value(Sink& sink, const T& value) {
    C::write(sink, value);
}

}  // namespace orvane::base
