/*
 * Writes a JSON tree as RFC 8785 canonical text. write_value walks the tree: integers as exact
 * decimal, floats in the ECMAScript number format, strings through the shared record escaper, and
 * object members in UTF-16 code-unit order. canonicalize reserves an estimated size and runs that
 * walk. precision_hazards walks the tree separately and lists, by JSON Pointer, each integer whose
 * magnitude exceeds kMaxSafeInteger, together with its exact text.
 */
#include "base/jcs.hpp"

#include "base/record/json_record.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace orvane::base::jcs {
namespace {

// UTF-8 byte order is code-point order; RFC 8785 sorts by UTF-16 code units,
// where U+E000..U+FFFF (lead bytes 0xEE, 0xEF) come after the surrogate pairs
// of U+10000 and above (lead bytes 0xF0..0xF4). Both strings share the prefix
// before their first difference, so remapping those two lead bytes is enough.
unsigned utf16_rank(unsigned char byte) { return byte == 0xEE || byte == 0xEF ? byte + 0x10u : byte; }

// Unsigned and signed storage are written apart, so values above 2^63 - 1 and negative values both
// keep their exact digits.
void write_integer(const nlohmann::json& value, std::string& out) {
    if (value.is_number_unsigned()) {
        append_unsigned(value.get<std::uint64_t>(), out);
    } else {
        append_signed(value.get<std::int64_t>(), out);
    }
}

std::uint64_t integer_magnitude(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    const std::int64_t v = value.get<std::int64_t>();
    // Negation happens in unsigned arithmetic, so the magnitude of -2^63 fits.
    return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// Escapes a member name as a JSON Pointer token, one char at a time: ~ becomes ~0 and / becomes
// ~1, so the name a/b gives /a~1b.
void append_pointer_token(std::string_view key, std::string& pointer) {
    pointer.push_back('/');
    for (const char c : key) {
        if (c == '~') {
            pointer += "~0";
        } else if (c == '/') {
            pointer += "~1";
        } else {
            pointer.push_back(c);
        }
    }
}

void walk_hazards(const nlohmann::json& value, std::string& pointer, std::vector<Hazard>& out) {
    switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        if (integer_magnitude(value) > kMaxSafeInteger) {
            std::string text;
            write_integer(value, text);
            out.push_back({pointer, std::move(text)});
        }
        return;
    case nlohmann::json::value_t::array: {
        std::size_t index = 0;
        for (const auto& element : value) {
            // All levels share one pointer buffer. Each child appends its token and the resize
            // removes it, so siblings never see each other's tokens.
            const std::size_t mark = pointer.size();
            pointer.push_back('/');
            append_unsigned(index++, pointer);
            walk_hazards(element, pointer, out);
            pointer.resize(mark);
        }
        return;
    }
    case nlohmann::json::value_t::object:
        for (const auto& [key, member] : value.items()) {
            const std::size_t mark = pointer.size();
            append_pointer_token(key, pointer);
            walk_hazards(member, pointer, out);
            pointer.resize(mark);
        }
        return;
    default: return;
    }
}

}  // namespace

// Only the first differing byte matters; when one string is a prefix of the other, the shorter
// sorts first. Example: U+E000 (EE 80 80) against U+10000 (F0 90 80 80). Bytes put EE first, but
// the ranks 0xFE and 0xF0 put U+10000 first, as its UTF-16 lead unit 0xD800 is below 0xE000.
bool utf16_less(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    const auto [ia, ib] = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
    if (ia == a.begin() + static_cast<std::ptrdiff_t>(n)) return a.size() < b.size();
    return utf16_rank(static_cast<unsigned char>(*ia)) < utf16_rank(static_cast<unsigned char>(*ib));
}

void append_unsigned(std::uint64_t x, std::string& out) {
    constexpr std::size_t kMaxDigits = 20;
    const std::size_t start = out.size();
    // Digits straight into the text's own storage: no copy, no zero fill.
    out.resize_and_overwrite(start + kMaxDigits, [x, start](char* text, std::size_t) {
        return static_cast<std::size_t>(std::to_chars(text + start, text + start + kMaxDigits, x).ptr - text);
    });
}

void append_signed(std::int64_t x, std::string& out) {
    if (x < 0) {
        out.push_back('-');
        // Negate in unsigned arithmetic so that -2^63 does not overflow.
        append_unsigned(0 - static_cast<std::uint64_t>(x), out);
    } else {
        append_unsigned(static_cast<std::uint64_t>(x), out);
    }
}

// RFC 8785 escapes exactly what the record writers escape: the quote, the
// backslash, the five short forms and other controls as lowercase \u00xx.
void write_string(std::string_view text, std::string& out) { base::append_json_string(out, text); }

void append_es_number(double x, std::string& out) {
    // Both zeros print as 0, since -0 == 0.
    if (x == 0) {
        out.push_back('0');
        return;
    }
    if (x < 0) out.push_back('-');

    // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]xx".
    std::array<char, 32> buf{};
    // Scientific format with no precision gives the shortest digits that read back as the same
    // double.
    const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(x), std::chars_format::scientific);
    const std::string_view sci(buf.data(), static_cast<std::size_t>(result.ptr - buf.data()));
    const std::size_t e_pos = sci.find('e');
    std::array<char, 20> digit_buf{};  // at most 17 significant digits
    std::size_t k = 0;
    for (const char c : sci.substr(0, e_pos)) {
        if (c != '.') digit_buf[k++] = c;
    }
    while (k > 1 && digit_buf[k - 1] == '0') --k;
    const std::string_view digits(digit_buf.data(), k);
    int e = 0;
    const std::string_view exp_text = sci.substr(e_pos + 1);
    // Skips a '+', which from_chars does not accept.
    std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0), exp_text.data() + exp_text.size(), e);

    // n places the decimal point: the value is 0.digits times 10^n.
    const int n = e + 1;
    const int digit_count = static_cast<int>(k);
    // Example: 1e20 has digits 1 and n = 21, giving 1 followed by twenty zeros.
    if (digit_count <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - digit_count), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, static_cast<std::size_t>(n));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out.push_back(e >= 0 ? '+' : '-');
        append_unsigned(static_cast<std::uint64_t>(std::abs(e)), out);
    }
}

std::string es_number_to_string(double x) {
    std::string out;
    append_es_number(x, out);
    return out;
}

void write_value(const nlohmann::json& value, std::string& out) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: out += "null"; return;
    case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: write_integer(value, out); return;
    case nlohmann::json::value_t::number_float: append_es_number(value.get<double>(), out); return;
    case nlohmann::json::value_t::string: write_string(value.get_ref<const std::string&>(), out); return;
    case nlohmann::json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out.push_back(',');
            first = false;
            write_value(element, out);
        }
        out.push_back(']');
        return;
    }
    case nlohmann::json::value_t::object: {
        const auto& members = value.get_ref<const nlohmann::json::object_t&>();
        auto write_member = [&out, first = true](const auto& member) mutable {
            if (!first) out.push_back(',');
            first = false;
            write_string(member.first, out);
            out.push_back(':');
            write_value(member.second, out);
        };
        out.push_back('{');
        // The tree keeps byte order, which is UTF-16 order unless keys hold
        // characters on both sides of the surrogate range: sort only then.
        const bool in_order = std::is_sorted(members.begin(), members.end(),
                                             [](const auto& a, const auto& b) { return utf16_less(a.first, b.first); });
        if (in_order) {
            for (const auto& member : members) write_member(member);
        } else {
            // Sorts pointers, so members are not copied.
            std::vector<const nlohmann::json::object_t::value_type*> order;
            order.reserve(members.size());
            for (const auto& member : members) order.push_back(&member);
            std::sort(order.begin(), order.end(),
                      [](const auto* a, const auto* b) { return utf16_less(a->first, b->first); });
            for (const auto* member : order) write_member(*member);
        }
        out.push_back('}');
        return;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        // Never produced by the value conversions.
        out += "null";
        return;
    }
}

namespace {

// An upper estimate of the canonical text's length (escapes aside), so that
// the text is written into one allocation instead of a growing series.
std::size_t estimated_size(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::string: return value.get_ref<const std::string&>().size() + 2;
    case nlohmann::json::value_t::array: {
        // Brackets, plus one comma per element, which is one more than needed.
        std::size_t size = 2 + value.size();
        for (const auto& element : value) size += estimated_size(element);
        return size;
    }
    case nlohmann::json::value_t::object: {
        // Braces, plus a colon and a comma per member; key quotes are added below.
        std::size_t size = 2 + 2 * value.size();
        for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
            size += key.size() + 2 + estimated_size(member);
        }
        return size;
    }
    default: return 24;  // the longest number is 24 characters
    }
}

}  // namespace

std::string canonicalize(const nlohmann::json& value) {
    std::string out;
    // One reservation from the estimate, which ignores escapes, so a text with many escapes may
    // still grow.
    out.reserve(estimated_size(value));
    write_value(value, out);
    return out;
}

std::vector<Hazard> precision_hazards(const nlohmann::json& value) {
    std::vector<Hazard> out;
    std::string pointer;
    // The pointer starts empty, so a hazard at the root has the empty pointer.
    walk_hazards(value, pointer, out);
    return out;
}

}  // namespace orvane::base::jcs
