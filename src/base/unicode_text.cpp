#include "base/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "base/utf8.hpp"

namespace orvane::base {
namespace {

// ICU's UTF-8 macros are written with C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"

// A character with its length in bytes; a negative code point for a
// malformed sequence, whose length is then the bytes that make it up.
struct CodePoint {
    UChar32 value;
    std::size_t length;
};

// A character is at most four bytes, so decoding looks at no more than that:
// the ICU macros' 32-bit indices never meet the text's full length.
constexpr std::size_t kMaxSequence = 4;

// The first character of a non-empty text.
CodePoint first_code_point(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto window = static_cast<std::int32_t>(std::min(text.size(), kMaxSequence));
    std::int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, at, window, c);
    return {c, static_cast<std::size_t>(at)};
}

// The last character of a non-empty text.
CodePoint last_code_point(std::string_view text) {
    const std::size_t window = std::min(text.size(), kMaxSequence);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + (text.size() - window));
    auto at = static_cast<std::int32_t>(window);
    UChar32 c = 0;
    U8_PREV(bytes, 0, at, c);
    return {c, window - static_cast<std::size_t>(at)};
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
    case U_SPACE_SEPARATOR: return false;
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

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const CodePoint c = first_code_point(text);
        if (!is_white_space(c.value)) break;
        text.remove_prefix(c.length);
    }
    while (!text.empty()) {
        const CodePoint c = last_code_point(text);
        if (!is_white_space(c.value)) break;
        text.remove_suffix(c.length);
    }
    return text;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string ascii_lower(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

std::string to_lower(std::string_view text) {
    // ICU counts in 32-bit lengths: a longer text goes through in pieces cut
    // at character boundaries.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    std::string out;
    while (!text.empty()) {
        std::size_t cut = std::min(text.size(), kPiece);
        for (std::size_t back = 1; back < kMaxSequence && cut < text.size() && is_trail_byte(text[cut]); ++back) {
            --cut;
        }
        icu::UnicodeString unicode =
            icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(cut)));
        unicode.toLower(icu::Locale::getRoot());
        unicode.toUTF8String(out);
        text.remove_prefix(cut);
    }
    return out;
}

std::string quoted_literal(std::string_view text, char quote) {
    std::string out(1, quote);
    while (!text.empty()) {
        const auto [c, length] = first_code_point(text);
        const std::string_view sequence = text.substr(0, length);
        text.remove_prefix(length);
        if (c == quote) {
            out += '\\';
            out += quote;
            continue;
        }
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0) {
                // A byte that is not part of any character, told apart from a code point.
                for (const char byte : sequence) append_byte_escape(out, static_cast<std::uint8_t>(byte));
            } else if (prints(c)) {
                out.append(sequence);
            } else {
                append_hex_escape(out, static_cast<std::uint32_t>(c));
            }
        }
    }
    out += quote;
    return out;
}

}  // namespace orvane::base
