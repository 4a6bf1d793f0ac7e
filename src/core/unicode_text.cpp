#include "core/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace orvane::core {
namespace {

// ICU's UTF-8 macros are written with C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"

// The code point starting at byte `at`, and where the next one starts; a
// negative code point for a malformed sequence.
UChar32 next_code_point(std::string_view text, std::int32_t& at) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, static_cast<std::int32_t>(text.size()), c);
    return c;
}

UChar32 previous_code_point(std::string_view text, std::int32_t& at) {
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, at, c);
    return c;
}

bool is_trail_byte(char c) { return U8_IS_TRAIL(static_cast<std::uint8_t>(c)); }

#pragma GCC diagnostic pop

bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

bool prints(UChar32 c) {
    if (c == ' ') return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            // A combining mark shown bare would attach itself to the quote.
            return !u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
    }
}

constexpr char kHex[] = "0123456789abcdef";

void append_hex_escape(std::string& out, std::uint32_t value) {
    out += "\\u{";
    int shift = 28;
    while (shift > 0 && (value >> shift) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0x0F];
    out += '}';
}

// A byte that is not part of any character, told apart from a code point.
void append_byte_escape(std::string& out, std::uint8_t byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    // Lengths beyond the ICU macros' 32-bit indices are not identifiers; leave them alone.
    if (text.size() > INT32_MAX) return text;
    std::int32_t begin = 0;
    const auto size = static_cast<std::int32_t>(text.size());
    while (begin < size) {
        std::int32_t next = begin;
        if (!is_white_space(next_code_point(text, next))) break;
        begin = next;
    }
    std::int32_t end = size;
    while (end > begin) {
        std::int32_t previous = end;
        if (!is_white_space(previous_code_point(text, previous))) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string to_lower(std::string_view text) {
    // ICU counts in 32-bit lengths: a longer text goes through in pieces cut
    // at character boundaries.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    std::string out;
    while (!text.empty()) {
        std::size_t cut = std::min(text.size(), kPiece);
        while (cut < text.size() && is_trail_byte(text[cut])) --cut;
        icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
            icu::StringPiece(text.data(), static_cast<std::int32_t>(cut)));
        unicode.toLower(icu::Locale::getRoot());
        unicode.toUTF8String(out);
        text.remove_prefix(cut);
    }
    return out;
}

std::string quoted_literal(std::string_view text) {
    std::string out = "\"";
    if (text.size() > INT32_MAX) text = text.substr(0, INT32_MAX);
    const auto size = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < size) {
        const std::int32_t start = at;
        const UChar32 c = next_code_point(text, at);
        if (c < 0) {
            for (std::int32_t i = start; i < at; ++i) {
                append_byte_escape(out, static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]));
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (prints(c)) {
                    out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
                } else {
                    append_hex_escape(out, static_cast<std::uint32_t>(c));
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace orvane::core
