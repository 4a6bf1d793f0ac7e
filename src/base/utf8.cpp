/*
 * Checks and repairs UTF-8. utf8_character_length decodes one character under the strict rules,
 * and well_formed_prefix scans with it behind an eight-byte ASCII fast path. is_valid_utf8 and
 * escape_malformed_utf8 both rest on that prefix length, and append_utf8 encodes in the other
 * direction.
 */
#include "base/utf8.hpp"

#include <cstring>

namespace orvane::base {

std::size_t utf8_character_length(ByteView bytes) {
    if (bytes.empty()) return 0;
    const std::uint8_t b = bytes[0];
    if (b < 0x80) return 1;
    std::size_t extra = 0;
    std::uint32_t code = 0;
    std::uint32_t min = 0;
    // Lead bytes 110xxxxx, 1110xxxx and 11110xxx start two-, three- and four-byte forms; a
    // continuation byte 10xxxxxx or a byte F8 to FF reaches the final branch and gives 0.
    if ((b & 0xE0) == 0xC0) {
        extra = 1;
        code = b & 0x1F;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        code = b & 0x0F;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        code = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // For example, the lead E2 followed by only one byte has size 2, which is not above its 2
    // extra bytes, so the cut-short sequence gives 0.
    if (bytes.size() <= extra) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        const std::uint8_t c = bytes[k];
        if ((c & 0xC0) != 0x80) return 0;
        code = (code << 6) | (c & 0x3F);
    }
    // C0 80 decodes to 0, below min 0x80, so it is overlong; ED A0 80 decodes to 0xD800, a
    // surrogate; F4 90 80 80 decodes to 0x110000, past the range.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return extra + 1;
}

namespace {

// The length of the longest prefix of the bytes that is well-formed UTF-8.
std::size_t well_formed_prefix(ByteView bytes) {
    const std::uint8_t* data = bytes.data();
    const std::size_t length = bytes.size();
    std::size_t i = 0;
    while (i < length) {
        // Runs of ASCII, the common case, eight bytes at a time.
        while (length - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, data + i, sizeof word);
            // A byte with its top bit set ends the fast path, and that word is then decoded
            // character by character.
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i == length) break;
        const std::size_t character = utf8_character_length(bytes.subspan(i));
        if (character == 0) return i;
        i += character;
    }
    return length;
}

}  // namespace

bool is_valid_utf8(ByteView bytes) { return well_formed_prefix(bytes) == bytes.size(); }

void append_byte_escape(std::string& out, std::uint8_t byte) {
    constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

std::string escape_malformed_utf8(std::string text) {
    const ByteView bytes = as_bytes(text);
    std::size_t good = well_formed_prefix(bytes);
    if (good == bytes.size()) return text;
    // Past a malformed byte the next one is looked at afresh, so a broken
    // sequence costs only its own bytes and the characters after it survive.
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t at = 0;
    while (true) {
        // Each round appends the well-formed run, escapes the single byte that broke it and
        // rescans from the byte after; the bytes a, FF, b come out as a\xffb.
        out.append(text, at, good);
        at += good;
        if (at == bytes.size()) break;
        append_byte_escape(out, bytes[at]);
        ++at;
        good = well_formed_prefix(bytes.subspan(at));
    }
    return out;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
    const auto byte = [&out](std::uint32_t value) { out += static_cast<char>(value); };
    if (code_point < 0x80) {
        byte(code_point);
    } else if (code_point < 0x800) {
        byte(0xC0 | (code_point >> 6));
        byte(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        byte(0xE0 | (code_point >> 12));
        byte(0x80 | ((code_point >> 6) & 0x3F));
        byte(0x80 | (code_point & 0x3F));
    } else {
        byte(0xF0 | (code_point >> 18));
        byte(0x80 | ((code_point >> 12) & 0x3F));
        byte(0x80 | ((code_point >> 6) & 0x3F));
        byte(0x80 | (code_point & 0x3F));
    }
}

}  // namespace orvane::base
