/*
 * Turns tokens and expectations into serde-style error texts and wraps them in ReadErrors that the
 * Source places. describe_token words a found token by dialect flavour, and expected_text picks
 * the visitor or the item wording by dialect. The invalid_* builders join these into one message
 * and pass it to error_after or error_at_peek, which set the position. format_double and
 * negative_text supply the numeric parts of those descriptions.
 */
#include "base/record/wording.hpp"

#include <charconv>
#include <cmath>

#include "base/unicode_text.hpp"

namespace orvane::base {

std::string format_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The shortest digits that round-trip, laid out the way ryu (and so
    // serde_json) lays them out: plain up to 16 integer digits, else scientific.
    char buffer[64];
    // With no precision given, to_chars writes the shortest digits that round-trip, for example
    // 100.0 as "1e+02" and 0.001 as "1e-03"; the code below lays them out again.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // signbit, not `< 0`: negative zero keeps its sign and its digit ("-0.0").
    std::string out = std::signbit(value) ? "-" : "";
    const std::size_t first = std::signbit(value) ? 1 : 0;
    const std::size_t e_at = scientific.find('e');
    std::string digits;
    // Collects the significant digits, skipping the sign and dropping the point: "1.5e+00" gives
    // "15".
    for (std::size_t i = first; i < e_at; ++i) {
        if (scientific[i] != '.') digits += scientific[i];
    }
    int exponent = 0;
    // from_chars accepts no leading '+', so it is stepped over; it reads a '-' itself.
    std::from_chars(scientific.data() + e_at + 1 + (scientific[e_at + 1] == '+' ? 1 : 0),
                    scientific.data() + scientific.size(), exponent);
    const int length = static_cast<int>(digits.size());
    const int e = exponent - (length - 1);  // value = digits x 10^e
    const int kk = length + e;              // position of the decimal point
    // Traces: "1e+02" has digits "1", e 2 and kk 3, so "100.0"; "1.5e+00" has e -1 and kk 1, so
    // "1.5"; "1e-03" has kk -2, so "0.001"; "1e+300" has kk 301, so "1e300".
    if (e >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(e), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

namespace {

std::string negative_text(std::uint64_t magnitude_minus_one) {
    // -1 - n, written exactly even below the 64-bit signed range.
    std::uint64_t magnitude = magnitude_minus_one + 1;
    // An n of UINT64_MAX wraps the magnitude to zero, so its true value 2^64, which no 64-bit type
    // holds, is written out.
    if (magnitude == 0) return "-18446744073709551616";
    return "-" + std::to_string(magnitude);
}

}  // namespace

std::string describe_token(const Token& token, const Dialect& dialect) {
    const bool cbor = dialect.flavour == Dialect::Flavour::Cbor;
    const bool buffered_cbor = dialect.flavour == Dialect::Flavour::BufferedCbor;
    // Only Unit, Null, Undefined, Text, ByteString and End are worded differently by flavour; CBOR
    // describes strings without their contents.
    switch (token.kind) {
    case TokenKind::Unit: return buffered_cbor ? "unit value" : "null";
    case TokenKind::Null: return buffered_cbor ? "Option value" : "null";
    case TokenKind::Undefined: return cbor ? "undefined" : (buffered_cbor ? "Option value" : "null");
    case TokenKind::Bool: return token.boolean ? "boolean `true`" : "boolean `false`";
    case TokenKind::Unsigned: return "integer `" + std::to_string(token.number) + "`";
    case TokenKind::Negative: return "integer `" + negative_text(token.number) + "`";
    case TokenKind::Float: return "floating point `" + format_double(token.floating) + "`";
    case TokenKind::Text: return cbor ? "string" : "string " + quoted_literal(token.text);
    case TokenKind::ByteString: return cbor ? "bytes" : "byte array";
    case TokenKind::ArrayStart: return "sequence";
    case TokenKind::MapStart: return "map";
    case TokenKind::End: return cbor ? "break" : "end of container";
    }
    // Reached only for a kind outside the enumeration.
    return "value";
}

std::string_view expected_text(const Dialect& dialect, Expect expect) {
    return dialect.expect_from_visitor ? expect.visitor : expect.item;
}

std::string expected_one_of(std::span<const std::string_view> names) {
    // An empty list words the absence of choices rather than giving an empty expectation.
    if (names.empty()) return "there are no variants";
    if (names.size() == 1) return "`" + std::string(names[0]) + "`";
    if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "`" + std::string(names[i]) + "`";
    }
    return out;
}

namespace {

std::string invalid_type_text(const Source& source, const Token& found, Expect expect) {
    std::string text = "invalid type: ";
    text += describe_token(found, source.dialect());
    text += ", expected ";
    text += expected_text(source.dialect(), expect);
    return text;
}

}  // namespace

// error_after places the failure after the last consumed token, which suits a token already
// advanced past.
ReadError invalid_type(const Source& source, const Token& found, Expect expect) {
    return source.error_after(invalid_type_text(source, found, expect));
}

// error_at_peek places the failure at the peeked token, which stays unconsumed for the caller.
ReadError invalid_type_at_peek(const Source& source, const Token& found, Expect expect) {
    return source.error_at_peek(invalid_type_text(source, found, expect));
}

ReadError invalid_value(const Source& source, const Token& found, std::string_view expected) {
    return source.error_after("invalid value: " + describe_token(found, source.dialect()) + ", expected " +
                              std::string(expected));
}

ReadError invalid_length(const Source& source, std::uint64_t length, std::string_view expected) {
    return source.error_after("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

}  // namespace orvane::base
