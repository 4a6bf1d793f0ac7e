#pragma once

// Reading helpers: the values a codec reads from a source (scalars, text,
// enumerations, raw JSON, field keys), each failing in its format's wording.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/record/source.hpp"
#include "base/record/token.hpp"

namespace orvane::base {

// Whether a text read is a given field or variant name. Such names are short:
// compared a word at a time inline, where a call to memcmp costs more than
// the comparison.
inline bool is_name(std::string_view text, std::string_view name) {
    if (text.size() != name.size()) return false;
    const std::size_t size = text.size();
    const auto word = [](const char* at) {
        std::uint64_t value = 0;
        std::memcpy(&value, at, sizeof value);
        return value;
    };
    if (size < 8) {
        for (std::size_t i = 0; i < size; ++i) {
            if (text[i] != name[i]) return false;
        }
        return true;
    }
    for (std::size_t i = 0; i + 8 < size; i += 8) {
        if (word(text.data() + i) != word(name.data() + i)) return false;
    }
    return word(text.data() + size - 8) == word(name.data() + size - 8);  // the last eight, overlapping
}

ReadStatus skip_value(Source& source);
ReadResult<bool> read_bool(Source& source);
ReadResult<std::string> read_text(Source& source, Expect expect = {"a string", "string"});
// The same without a copy, for text the reader uses at once: valid until the
// source reads its next token.
ReadResult<std::string_view> read_text_view(Source& source, Expect expect = {"a string", "string"});
// Text that CBOR reads into its scratch area: definite, at most the scratch
// limit. Valid until the source reads its next token.
ReadResult<std::string_view> read_scratch_text(Source& source, Expect expect);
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
// a field's position where the dialect allows integer keys. The name is
// valid until the source reads its next token.
struct FieldKey {
    enum class Kind : std::uint8_t { Name, Index } kind = Kind::Name;
    std::string_view name;
    std::uint64_t index = 0;
};
ReadResult<FieldKey> read_field_key(Source& source);

}  // namespace orvane::base
