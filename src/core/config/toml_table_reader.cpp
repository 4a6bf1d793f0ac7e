/*
 * Turns toml++ results into TomlFault values worded as serde words them, and renders a fault as a
 * report that quotes the faulty line with carets beneath it. parse_toml_document turns toml++'s
 * syntax exception into a fault, and toml_fault_report draws that fault or any other with line_of
 * and character_count. entries_in_document_order gives records their key order, and
 * read_toml_variant takes an enumeration in either of its forms. missing_field and short_array
 * build the record faults that read_toml_record in the header returns.
 */
#include "core/config/toml_table_reader.hpp"

#include <algorithm>
#include <sstream>

#include "base/record/wording.hpp"
#include "base/unicode_text.hpp"

namespace orvane::core {
namespace {

std::string_view line_of(std::string_view text, std::size_t line_number) {
    std::size_t start = 0;
    for (std::size_t line = 1; line < line_number; ++line) {
        const std::size_t newline = text.find('\n', start);
        if (newline == std::string_view::npos) return {};  // past the end: an empty line
        start = newline + 1;
    }
    std::string_view line = text.substr(start);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// toml++ counts columns in characters, not bytes.
std::size_t character_count(std::string_view text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", two bytes,
    // counts as one character.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Writes the value with its operator<<, which is how the date and time cases get their text.
template <class Value>
std::string with_text(std::string_view what, const Value& value) {
    std::ostringstream out;
    out << what << " `" << value << '`';
    return out.str();
}

}  // namespace

std::expected<toml::table, TomlFault> parse_toml_document(std::string_view text) {
    // toml++ reports a syntax fault by exception; nothing past this point sees one.
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& fault) {
        // The fault keeps toml++'s description and the region it reported, so the report can point
        // at the failure.
        return std::unexpected(TomlFault{std::string(fault.description()), fault.source()});
    }
}

std::string toml_fault_report(std::string_view text, const TomlFault& fault) {
    const toml::source_position begin = fault.where.begin;
    // Positions start at 1, so a zero line or column means toml++ gave no place, and only the
    // cause is reported.
    if (begin.line == 0 || begin.column == 0) return fault.cause + "\n";
    const std::string number = std::to_string(begin.line);
    const std::string gutter(number.size() + 1, ' ');
    const std::string_view line = line_of(text, begin.line);

    // One caret per character of the span on this line, at least one.
    const toml::source_position end = fault.where.end;
    // The span's end column is exclusive: columns 5 to 9 on one line give 4 carets.
    std::size_t carets = 1;
    if (end.line == begin.line && end.column > begin.column) {
        carets = end.column - begin.column;
    } else if (end.line > begin.line) {
        const std::size_t length = character_count(line);
        if (length >= begin.column) carets = length - begin.column + 1;
    }

    std::string report = "TOML parse error at line " + number + ", column " + std::to_string(begin.column) + "\n";
    report += gutter + "|\n";
    report += number + " | ";
    report += line;
    // The padding is begin.column - 1 spaces, so the first caret stands under the span's first
    // character.
    report += "\n" + gutter + "| " + std::string(begin.column - 1, ' ') + std::string(carets, '^') + "\n";
    report += fault.cause + "\n";
    return report;
}

// toml++ iterates a table by key name, so the entries are sorted by the start position of each key
// in the source text.
std::vector<std::pair<const toml::key*, const toml::node*>> entries_in_document_order(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    entries.reserve(table.size());
    for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first->source().begin < b.first->source().begin; });
    return entries;
}

std::string describe_toml_value(const toml::node& value) {
    switch (value.type()) {
    case toml::node_type::string: return "string " + base::quoted_literal(value.as_string()->get());
    case toml::node_type::integer: return "integer `" + std::to_string(value.as_integer()->get()) + "`";
    case toml::node_type::floating_point:
        return "floating point `" + base::format_double(value.as_floating_point()->get()) + "`";
    case toml::node_type::boolean: return value.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::date: return with_text("date", value.as_date()->get());
    case toml::node_type::time: return with_text("time", value.as_time()->get());
    case toml::node_type::date_time: return with_text("datetime", value.as_date_time()->get());
    case toml::node_type::table: return "map";
    case toml::node_type::array: return "sequence";
    // A node of type none falls through to the plain word "value".
    case toml::node_type::none: break;
    }
    return "value";
}

TomlFault toml_invalid_type(const toml::node& found, std::string_view expected) {
    return {"invalid type: " + describe_toml_value(found) + ", expected " + std::string(expected), found.source()};
}

TomlStatus read_toml_value(const toml::node& value, std::string& out) {
    const auto* text = value.as_string();
    if (text == nullptr) return std::unexpected(toml_invalid_type(value, "a string"));
    out = text->get();
    return {};
}

// Accepts "p256" or { p256 = {} }. An unknown text is reported at the string itself, or at the key
// in the tagged form. { p256 = 1 } expects an empty table, and {} fails as invalid length 0.
TomlStatus read_toml_variant(const toml::node& value, std::span<const std::string_view> names, std::size_t& index) {
    const auto find = [&](std::string_view text, const toml::source_region& where) -> TomlStatus {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == text) {
                index = i;
                return {};
            }
        }
        return std::unexpected(
            TomlFault{"unknown variant `" + std::string(text) + "`, expected " + base::expected_one_of(names), where});
    };
    if (const auto* text = value.as_string()) return find(text->get(), value.source());
    const auto* table = value.as_table();
    if (table == nullptr) return std::unexpected(toml_invalid_type(value, "string or table"));
    // The tagged form: { p256 = {} }.
    if (table->size() != 1) {
        return std::unexpected(TomlFault{
            "invalid length " + std::to_string(table->size()) + ", expected a table with one key", value.source()});
    }
    // toml++ hands out entries as pairs of references.
    const auto entry = *table->begin();
    const toml::key& key = entry.first;
    const toml::node& inner = entry.second;
    if (auto found = find(key.str(), key.source()); !found) return found;
    const auto* unit = inner.as_table();
    if (unit == nullptr) return std::unexpected(toml_invalid_type(inner, "an empty table"));
    if (!unit->empty()) {
        return std::unexpected(
            TomlFault{"invalid length " + std::to_string(unit->size()) + ", expected an empty table", inner.source()});
    }
    return {};
}

namespace toml_detail {

// The key is absent, so the fault points at the whole table.
TomlFault missing_field(const toml::table& table, std::string_view name) {
    return {"missing field `" + std::string(name) + "`", table.source()};
}

// The count given is the record's full field count, not the number of required fields: a
// one-element IdpConfig array expects a struct with 5 elements.
TomlFault short_array(const toml::array& array, std::string_view record_name, std::size_t field_count) {
    return {"invalid length " + std::to_string(array.size()) + ", expected " +
                base::record_detail::struct_length_expectation(record_name, field_count),
            array.source()};
}

}  // namespace toml_detail

}  // namespace orvane::core
