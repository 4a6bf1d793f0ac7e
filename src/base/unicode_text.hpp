#pragma once

#include <string>
#include <string_view>

namespace orvane::base {

// Text rules that follow Unicode rather than ASCII, so that identifiers typed
// with exotic spaces or letters are treated the same everywhere. Texts are
// UTF-8; a malformed sequence is never white space and is never changed by
// trimming.

// Removes the characters with the White_Space property from both ends.
std::string_view trim_white_space(std::string_view text);

// Empty, or white space only.
bool is_blank(std::string_view text);

// Full, locale-independent lower-casing (one character may become several,
// a final sigma takes its final form). A malformed sequence becomes U+FFFD.
std::string to_lower(std::string_view text);

// Only A to Z folded to a to z: any other byte stays as given, so no locale
// or case rule can turn an unknown name into a known one. For matching
// names from fixed tables.
std::string ascii_lower(std::string_view text);

// The text as a double-quoted literal for messages: double quotes and
// backslashes escaped, \n \r \t \0 for those characters, \u{hex} for any
// other character that does not print (controls, format characters,
// separators other than the space, unassigned and private-use code points,
// combining marks), and \x with two hex digits for each byte of a malformed
// sequence, so the message shows exactly what was given. With `quote` '\''
// the literal is single-quoted instead, single quotes escaped and double
// quotes shown as they are.
std::string quoted_literal(std::string_view text, char quote = '"');

// A list of texts as debug output writes it: "['a', 'b']", each one a quoted
// literal, so that a text holding a quote or a control character cannot
// forge the list's shape.
template <class Texts>
std::string quoted_literal_list(const Texts& texts) {
    std::string out = "[";
    bool first = true;
    for (const auto& text : texts) {
        if (!first) out += ", ";
        first = false;
        out += quoted_literal(text);
    }
    return out + "]";
}

}  // namespace orvane::base
