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
// written with the helpers of reading.hpp and wording.hpp (read_text,
// read_unsigned, invalid_type, ...).
//
// Reading follows one set of rules in every format: keys in any order, unknown
// keys skipped whatever their value, "duplicate field `x`", the first missing
// required field in declaration order, null or missing optional = absent, the
// positional array form (JSON, and buffered values), enumerations as text or a
// one-entry map. Formats differ only in how they word expectations and report
// positions (see Dialect).
//
// The layer's pieces, each in its own header (this one includes them all):
//   token.hpp    ReadError, tokens and the dialects of the formats
//   source.hpp   Source (a pull reader over one format) and Sink (a writer)
//   content.hpp  buffered values and the source that replays them
//   wording.hpp  how readers word what they found and what they wanted
//   reading.hpp  reading helpers for codecs (read_text, read_variant, ...)
//   codecs.hpp   the codecs of built-in member types
//   fields.hpp   field declarations (required, optional, defaulted, flatten)
// and here the reading and writing of records themselves.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/record/codecs.hpp"
#include "base/record/content.hpp"
#include "base/record/fields.hpp"
#include "base/record/reading.hpp"
#include "base/record/source.hpp"
#include "base/record/token.hpp"
#include "base/record/wording.hpp"

namespace orvane::base {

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

// How many fields a record's flattened sub-records have together.
template <class T>
constexpr std::size_t flattened_field_count() {
    return std::apply(
        [](const auto&... f) {
            auto one = [](const auto& field) -> std::size_t {
                using F = std::remove_cvref_t<decltype(field)>;
                if constexpr (F::is_flatten)
                    return field_count<typename F::Member>();
                else
                    return 0;
            };
            return (std::size_t{0} + ... + one(f));
        },
        Record<T>::fields);
}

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

// Reads the field at position I; a flattened one is read from the held
// members instead, and never here.
template <class T, std::size_t I>
ReadStatus read_field_at(Source& source, T& out) {
    const auto& field = std::get<I>(Record<T>::fields);
    if constexpr (std::remove_cvref_t<decltype(field)>::is_flatten) {
        return {};
    } else {
        return read_field(source, out, field);
    }
}

// A field's name; a flattened field has none of its own.
template <class F>
constexpr std::string_view field_name(const F& field) {
    if constexpr (F::is_flatten)
        return {};
    else
        return field.name;
}

template <class T>
ReadStatus read_record(Source& source, T& out);

template <class T, std::size_t... I>
ReadStatus read_map_body(Source& source, T& out, std::index_sequence<I...>) {
    constexpr std::size_t n = sizeof...(I);
    constexpr bool flat = has_flatten<T>();
    const auto& fields = Record<T>::fields;
    constexpr std::array<bool, n> is_flat{std::remove_cvref_t<decltype(std::get<I>(fields))>::is_flatten...};
    static constexpr std::array<std::string_view, n> names{field_name(std::get<I>(Record<T>::fields))...};
    static constexpr std::array<ReadStatus (*)(Source&, T&), n> readers{&read_field_at<T, I>...};
    std::array<bool, n> seen{};
    Held held;
    const auto flattened_name = [](std::string_view key) { return is_flattened_name<T>(key); };
    // Records are mostly written in declaration order: the field after the
    // last one found is tried first.
    std::size_t likely = 0;

    for (;;) {
        auto token = source.peek();
        if (!token) return std::unexpected(std::move(token.error()));
        if ((*token)->kind == TokenKind::End) break;
        auto key = read_field_key(source);
        if (!key) return std::unexpected(std::move(key.error()));
        std::size_t found = n;
        if (key->kind == FieldKey::Kind::Name) {
            if (likely < n && !is_flat[likely] && is_name(key->name, names[likely])) {
                found = likely;
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    if (!is_flat[i] && is_name(key->name, names[i])) {
                        found = i;
                        break;
                    }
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
                name.text = std::string(key->name);
                auto value = read_content(source);
                if (!value) return std::unexpected(std::move(value.error()));
                if (held.empty()) held.reserve(flattened_field_count<T>());
                held.emplace_back(std::move(name), std::move(*value));
            } else if (auto skipped = skip_value(source); !skipped) {
                return skipped;
            }
            continue;
        }
        if (seen[found]) return std::unexpected(duplicate_field(source, names[found]));
        seen[found] = true;
        likely = found + 1;
        if (auto status = readers[found](source, out); !status) return status;
    }
    source.advance();  // the End peeked above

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
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    const TokenKind kind = (*token)->kind;
    const bool positional = kind == TokenKind::ArrayStart && source.dialect().records_positional && !has_flatten<T>();
    if (kind != TokenKind::MapStart && !positional) {
        const std::string expectation = struct_expectation(Record<T>::name);
        Token found = **token;
        if (kind == TokenKind::ArrayStart || kind == TokenKind::MapStart) {
            return std::unexpected(invalid_type_at_peek(source, found, {expectation, "map"}));
        }
        if (auto consumed = source.next(); !consumed) return std::unexpected(std::move(consumed.error()));
        return std::unexpected(invalid_type(source, found, {expectation, "map"}));
    }
    source.advance();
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
