/*
 * Maps each member type to a Codec whose static read pulls tokens from a Source into an
 * out-parameter and whose static write emits the value to a Sink. Scalars delegate to reading
 * helpers and sink calls. The optional, list and text-map templates take the codec of their
 * element as Inner, so nested types compose: a list of optional integers becomes ListCodec over
 * OptionalCodec over Codec<int>. The optional, list and map reads build their result in a local
 * and move it into out only on success, so a failed read leaves out as it was. HexBytes is no
 * specialisation; a field declaration names it as its codec argument.
 */
#pragma once

// The codecs of built-in member types: text, booleans, integers, floating
// point, raw JSON values, instants, hexadecimal bytes, optional values, lists,
// text-keyed maps and enumerations. Records get theirs in record.hpp.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"
#include "base/record/content.hpp"
#include "base/record/reading.hpp"
#include "base/record/source.hpp"
#include "base/record/token.hpp"
#include "base/record/wording.hpp"
#include "base/rfc3339.hpp"

namespace orvane::base {

// The primary template is only declared, so a type with no specialisation fails to compile
// wherever its codec is used. Enable carries the enable_if conditions of the integral and
// enumeration families.
template <class T, class Enable = void>
struct Codec;

template <class T>
struct Record;  // specialised per record: name, fields

template <class E>
struct Enumeration;  // specialised per enumeration: names, indexed by the enumerator's value

// Detects a record by a fields member in its Record specialisation; the void_t partial
// specialisation is chosen only when that expression is well formed.
template <class T, class = void>
struct IsRecord : std::false_type {};
template <class T>
struct IsRecord<T, std::void_t<decltype(Record<T>::fields)>> : std::true_type {};

// The same detection for enumerations, keyed on Enumeration<T>::names; the enumeration Codec below
// is selected by it.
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

// Short name of a fixed-width integer type, handed to the reading helpers. Any integral type not
// matched above, std::int64_t included, falls through to "i64".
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

// Covers every integral type except bool, which has its own codec. Reads go through the 64-bit
// helpers, which are given this type's limits and name, for u8 a maximum of 255; the result is
// then narrowed to T.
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
    // Unsigned types go to write_unsigned and signed ones to write_signed, so a negative value
    // never passes through the unsigned path.
    static void write(Sink& sink, T value) {
        if constexpr (std::is_unsigned_v<T>)
            sink.write_unsigned(value);
        else
            sink.write_signed(value);
    }
};

// Writes a raw JSON value.
void write_json_value(Sink& sink, const nlohmann::json& value);

// Raw JSON values: reading is defined out of line, and writing walks the value through
// write_json_value.
template <>
struct Codec<nlohmann::json> {
    static ReadStatus read(Source& source, nlohmann::json& out);
    static void write(Sink& sink, const nlohmann::json& value) { write_json_value(sink, value); }
};

// Instants as RFC 3339 text ("Z", fraction of 0, 3, 6 or 9 digits).
template <>
struct Codec<Instant> {
    static ReadStatus read(Source& source, Instant& out);
    // Writing always yields text, in the form format_rfc3339 chooses.
    static void write(Sink& sink, const Instant& value) { sink.write_text(format_rfc3339(value)); }
};

// Byte strings as hexadecimal text: lowercase written, either case read.
struct HexBytes {
    static ReadStatus read(Source& source, Bytes& out);
    static void write(Sink& sink, const Bytes& value);
};

// Wraps the codec of the contained type, with null standing for an empty optional in both
// directions.
template <class Inner>
struct OptionalCodec {
    template <class M>
    static ReadStatus read(Source& source, std::optional<M>& out) {
        // read_null tells whether the next value is null; only a non-null value goes on to Inner.
        auto is_null = read_null(source);
        if (!is_null) return std::unexpected(std::move(is_null.error()));
        if (*is_null) {
            out.reset();
            return {};
        }
        // Read into a fresh value so that out keeps its previous content if Inner fails.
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
        // The first token decides the form: an array, or, in the CBOR flavour alone, a byte
        // string.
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
            // Peek rather than consume, so a token that is not End stays in place for Inner to
            // read as the item's first token.
            if ((*token)->kind == TokenKind::End) break;
            // Read in place: a record item is large, and on failure the list
            // is dropped whole.
            if (auto status = Inner::read(source, items.emplace_back()); !status) return status;
        }
        source.advance();  // the End peeked above
        out = std::move(items);
        return {};
    }
    // CBOR readers take a byte string where a list belongs as a list of its
    // bytes, each read as a small unsigned integer.
    template <class M>
    static ReadStatus read_byte_items(std::string_view bytes, std::vector<M>& out) {
        std::vector<M> items;
        for (const char byte : bytes) {
            // Each byte becomes a one-token Content replayed through a ContentSource, so Inner
            // reads it exactly like an unsigned integer token; byte 0xFF reaches a u8 item as 255.
            // element is rebuilt on each pass and lives as long as replay does.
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
        // The item count goes ahead for sinks that want lengths up front.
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
        // Only a map start opens the value; any other token is a type error that names a map.
        if (start->kind != TokenKind::MapStart) return std::unexpected(invalid_type(source, *start, {"a map", "map"}));
        std::map<std::string, M> entries;
        for (;;) {
            auto key = source.next();
            if (!key) return std::unexpected(std::move(key.error()));
            if (key->kind == TokenKind::End) break;
            // Keys must be text; a CBOR integer key, for instance, is refused here.
            if (key->kind != TokenKind::Text) {
                return std::unexpected(invalid_type(source, *key, {"a string", "string"}));
            }
            std::string name(key->text);  // the key's view lasts only until the value is read
            if (entries.contains(name)) {
                return std::unexpected(source.error_after("duplicate key `" + name + "`"));
            }
            M value{};
            if (auto status = Inner::read(source, value); !status) return status;
            entries.emplace(std::move(name), std::move(value));
        }
        out = std::move(entries);
        return {};
    }
    template <class M>
    static void write(Sink& sink, const std::map<std::string, M>& entries) {
        // std::map iterates in ascending key order, and that gives the written order.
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

// Chosen for any type with an Enumeration specialisation. Reading turns a name into its index
// through read_variant and casts the index to E; writing looks the name up by the enumerator's
// value. Both directions need names to line up with the values 0 to n-1.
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

}  // namespace orvane::base
