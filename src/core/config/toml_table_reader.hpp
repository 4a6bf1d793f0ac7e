#pragma once

// A small reader of records from TOML tables, on top of toml++'s document
// tree. It gives configuration files the rules their JSON and CBOR cousins
// follow (see base/record): keys taken in document order, unknown keys
// skipped whatever they hold, the first missing required key in declaration
// order reported once all keys are read, a record given instead as an array
// of its values in declaration order, enumerations as their exact text or as
// a table whose one key is the text and whose value is an empty table; and
// serde's wording of each fault ("missing field `x`", "invalid type: ...").
// It differs where TOML does: values beyond a positional record's fields are
// ignored unread, there is no null, and every fault carries the place in the
// document that the report points at.
//
// Only the configuration's own sources include this header: toml++ stays out
// of every other translation unit.
//
//     constexpr TomlField<Limits> kLimitFields[] = {
//         toml_field<&Limits::depth>("depth", Need::Required),
//         toml_field<&Limits::note>("note", Need::Optional),
//     };
//     std::expected<Limits, TomlFault> limits = read_toml_record(node, "Limits", kLimitFields);

#include <toml++/toml.h>

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/record/record.hpp"

namespace orvane::core {

// A fault and the part of the document it concerns.
struct TomlFault {
    std::string cause;
    toml::source_region where;
};

using TomlStatus = std::expected<void, TomlFault>;

// The whole text as a TOML document; a syntax fault carries toml++'s own
// description of what it expected.
std::expected<toml::table, TomlFault> parse_toml_document(std::string_view text);

// The report of a fault, as the error message carries it: the position line,
// the gutter, the line of the document, carets under the faulty span and the
// cause, each ending with a line break. A fault without a position is its
// cause and a line break.
std::string toml_fault_report(std::string_view text, const TomlFault& fault);

// A table's entries in the order the document wrote their keys (toml++ keeps
// them sorted by name).
std::vector<std::pair<const toml::key*, const toml::node*>> entries_in_document_order(const toml::table& table);

// What a value is, as the causes word it: "string \"x\"", "integer `5`",
// "floating point `1.5`", "boolean `true`", "map", "sequence", and the date
// and time values with their text.
std::string describe_toml_value(const toml::node& value);
// "invalid type: {what the value is}, expected {expected}", at the value.
TomlFault toml_invalid_type(const toml::node& found, std::string_view expected);

// ---------------------------------------------------------------- values

// Text: a TOML string exactly as written.
TomlStatus read_toml_value(const toml::node& value, std::string& out);

// Integers: a TOML integer from 0 to the type's maximum ("u32", "u64" name the
// expectation); TOML's own range stops at 2^63 - 1.
template <std::unsigned_integral Unsigned>
TomlStatus read_toml_value(const toml::node& value, Unsigned& out) {
    constexpr std::string_view type_name = base::integer_type_name<Unsigned>();
    const auto* integer = value.as_integer();
    if (integer == nullptr) return std::unexpected(toml_invalid_type(value, type_name));
    const std::int64_t number = integer->get();
    if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<Unsigned>::max()) {
        return std::unexpected(TomlFault{
            "invalid value: " + describe_toml_value(value) + ", expected " + std::string(type_name), value.source()});
    }
    out = static_cast<Unsigned>(number);
    return {};
}

// An enumeration: one of base::Enumeration<Kind>::names exactly, letter case
// included; `names` is that list.
TomlStatus read_toml_variant(const toml::node& value, std::span<const std::string_view> names, std::size_t& index);

template <class T>
concept TomlEnumeration = base::IsEnumeration<T>::value;

template <TomlEnumeration Kind>
TomlStatus read_toml_value(const toml::node& value, Kind& out) {
    const auto& names = base::Enumeration<Kind>::names;
    std::size_t index = 0;
    if (auto status = read_toml_variant(value, names, index); !status) return status;
    out = static_cast<Kind>(index);
    return {};
}

// TOML has no null: an optional value that appears is present.
template <class T>
TomlStatus read_toml_value(const toml::node& value, std::optional<T>& out) {
    T inner{};
    if (auto status = read_toml_value(value, inner); !status) return status;
    out = std::move(inner);
    return {};
}

// ---------------------------------------------------------------- records

enum class Need : std::uint8_t {
    Required,  // a present table must carry the key
    Optional,  // a missing key keeps the record's default
};

template <class Record>
struct TomlField {
    std::string_view name;
    Need need;
    TomlStatus (*read)(const toml::node& value, Record& out);
};

namespace toml_detail {

template <class>
struct MemberOf;
template <class R, class M>
struct MemberOf<M R::*> {
    using Record = R;
};

// "missing field `x`" at the table; "invalid length n, expected struct X with k
// elements" at the array.
TomlFault missing_field(const toml::table& table, std::string_view name);
TomlFault short_array(const toml::array& array, std::string_view record_name, std::size_t field_count);

}  // namespace toml_detail

// The field that reads `Member` under `name`.
template <auto Member>
constexpr auto toml_field(std::string_view name, Need need) {
    using Record = typename toml_detail::MemberOf<decltype(Member)>::Record;
    return TomlField<Record>{name, need,
                             [](const toml::node& value, Record& out) { return read_toml_value(value, out.*Member); }};
}

// A record from a table or from the array of its values in field order; the
// fields not given keep the values of a default-constructed record.
// `record_name` is the record as causes name it ("DelegationConfig").
template <class Record, std::size_t N>
std::expected<Record, TomlFault> read_toml_record(const toml::node& value, std::string_view record_name,
                                                  const TomlField<Record> (&fields)[N]) {
    Record record{};
    if (const auto* table = value.as_table()) {
        // Few fields: a flag each beats any lookup structure.
        std::array<bool, N> seen{};
        for (const auto& [key, entry] : entries_in_document_order(*table)) {
            for (std::size_t i = 0; i < N; ++i) {
                if (fields[i].name != key->str()) continue;
                seen[i] = true;
                if (auto status = fields[i].read(*entry, record); !status) return std::unexpected(status.error());
                break;
            }
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].need == Need::Required && !seen[i]) {
                return std::unexpected(toml_detail::missing_field(*table, fields[i].name));
            }
        }
        return record;
    }
    if (const auto* array = value.as_array()) {
        for (std::size_t i = 0; i < N; ++i) {
            if (i < array->size()) {
                if (auto status = fields[i].read(*array->get(i), record); !status) {
                    return std::unexpected(status.error());
                }
            } else if (fields[i].need == Need::Required) {
                return std::unexpected(toml_detail::short_array(*array, record_name, N));
            }
        }
        return record;
    }
    return std::unexpected(toml_invalid_type(value, base::record_detail::struct_expectation(record_name)));
}

}  // namespace orvane::core
