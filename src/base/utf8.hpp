#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bytes.hpp"

namespace orvane::base {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(ByteView bytes);

// The length, 1 to 4, of the well-formed character the bytes start with; 0
// when they start with none (no bytes, a stray or overlong byte, a
// surrogate, a value past U+10FFFF, or a sequence cut short).
std::size_t utf8_character_length(ByteView bytes);

// The text with every byte that is not part of a well-formed character
// written as \x and two lowercase hex digits; well-formed text, multi-byte
// characters included, comes back byte for byte. Messages quote what a
// reader was given, which may stop inside a character or not be UTF-8 at
// all, and whoever shows a message (Python among them) needs it to be text.
std::string escape_malformed_utf8(std::string text);

// Appends one byte as \x and two lowercase hex digits.
void append_byte_escape(std::string& out, std::uint8_t byte);

// Appends a code point (at most U+10FFFF, not a surrogate) in UTF-8.
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace orvane::base
