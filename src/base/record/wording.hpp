#pragma once

// How readers word what they found and what they wanted: serde's texts, as
// each format's dialect words them, and the failures built from them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/record/source.hpp"
#include "base/record/token.hpp"

namespace orvane::base {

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

}  // namespace orvane::base
