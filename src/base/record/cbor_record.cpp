/*
 * Decodes CBOR into the record reader's token stream and encodes record values back into CBOR.
 * CborSource::produce pulls one head at a time through decode_head, which reads common heads
 * directly and hands the rest to libcbor's streaming decoder, whose callbacks fill a Head. A stack
 * of Frame entries counts the items still due in each open array or map so that their ends can be
 * reported. CborSink appends shortest-form heads to the caller's buffer and keeps a stack that
 * tells end_map whether a break byte is due.
 */
#include "base/record/cbor_record.hpp"

#include <cbor.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/utf8.hpp"

namespace orvane::base {

// One decoded CBOR head: type says which of the other fields carry meaning, and start is the input
// offset where the head began, used for error offsets and token spans.
struct CborSource::Head {
    enum class Type : std::uint8_t {
        None,
        Unsigned,
        Negative,
        ByteString,
        BytesStart,
        Text,
        TextStart,
        Array,
        ArrayIndefinite,
        Map,
        MapIndefinite,
        Tag,
        Float,
        Undefined,
        Null,
        Bool,
        Break,
    };
    Type type = Type::None;
    std::uint64_t value = 0;  // integers, lengths, tags
    // For definite strings, a window into the input holding the payload, usable only while the
    // input is.
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    double floating = 0;
    bool boolean = false;
    std::uint64_t start = 0;
};

namespace {

using Head = CborSource::Head;

// libcbor passes the context pointer given to cbor_stream_decode back to each callback;
// decode_head always passes a Head.
Head& head_of(void* context) { return *static_cast<Head*>(context); }

void set_number(void* context, Head::Type type, std::uint64_t value) {
    head_of(context).type = type;
    head_of(context).value = value;
}

void set_string(void* context, Head::Type type, cbor_data data, std::size_t length) {
    head_of(context).type = type;
    head_of(context).data = data;
    head_of(context).length = length;
}

std::uint64_t load_big_endian(const std::uint8_t* p, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | p[i];
    return value;
}

// The heads records are made of (integers, definite strings, arrays and maps,
// tags, false, true, null, undefined), decoded without the callback round
// trip, when the whole item is present. Everything else (floats, indefinite
// lengths, breaks, reserved values, truncated items) is left to libcbor,
// which decides what it is; the heads taken here are the ones it accepts and
// decode to the same values.
bool decode_common_head(const std::uint8_t* p, std::size_t available, Head& head, std::size_t& read) {
    const std::uint8_t initial = p[0];
    // Major type in the top three bits, additional information in the low five: 0x19 gives major
    // 0, info 25.
    const unsigned major = initial >> 5;
    const unsigned info = initial & 31u;
    if (major == 7) {
        switch (initial) {
        case 0xF4:
        case 0xF5:
            head.type = Head::Type::Bool;
            head.boolean = initial == 0xF5;
            break;
        case 0xF6: head.type = Head::Type::Null; break;
        case 0xF7: head.type = Head::Type::Undefined; break;
        default: return false;
        }
        read = 1;
        return true;
    }
    // 28 to 30 are reserved and 31 means indefinite length; libcbor judges those.
    if (info > 27) return false;
    // Info 24 to 27 means 1, 2, 4 or 8 argument bytes follow: info 25 gives size 2, so 19 01 00
    // reads as 256 with read = 3.
    const std::size_t size = info < 24 ? 0 : std::size_t{1} << (info - 24);
    // available is at least 1 here, since decode_head checks there is a byte, so the subtraction
    // cannot wrap.
    if (available - 1 < size) return false;
    const std::uint64_t value = info < 24 ? info : load_big_endian(p + 1, size);
    read = 1 + size;
    switch (major) {
    case 0: head.type = Head::Type::Unsigned; break;
    case 1: head.type = Head::Type::Negative; break;
    case 2:
    case 3:
        // The whole payload must be present; comparing against the bytes left after the head
        // avoids adding a 64-bit length to an offset.
        if (value > available - read) return false;
        head.type = major == 2 ? Head::Type::ByteString : Head::Type::Text;
        head.data = p + read;
        head.length = static_cast<std::size_t>(value);
        read += head.length;
        return true;
    case 4: head.type = Head::Type::Array; break;
    case 5: head.type = Head::Type::Map; break;
    default: head.type = Head::Type::Tag; break;
    }
    head.value = value;
    return true;
}

// libcbor reports each head through one of these, and each records into the Head passed as
// context, so after one cbor_stream_decode call the Head describes the item just read.
const cbor_callbacks kCallbacks = {
    .uint8 = [](void* c, std::uint8_t v) { set_number(c, Head::Type::Unsigned, v); },
    .uint16 = [](void* c, std::uint16_t v) { set_number(c, Head::Type::Unsigned, v); },
    .uint32 = [](void* c, std::uint32_t v) { set_number(c, Head::Type::Unsigned, v); },
    .uint64 = [](void* c, std::uint64_t v) { set_number(c, Head::Type::Unsigned, v); },
    .negint64 = [](void* c, std::uint64_t v) { set_number(c, Head::Type::Negative, v); },
    .negint32 = [](void* c, std::uint32_t v) { set_number(c, Head::Type::Negative, v); },
    .negint16 = [](void* c, std::uint16_t v) { set_number(c, Head::Type::Negative, v); },
    .negint8 = [](void* c, std::uint8_t v) { set_number(c, Head::Type::Negative, v); },
    .byte_string_start = [](void* c) { set_number(c, Head::Type::BytesStart, 0); },
    .byte_string = [](void* c, cbor_data d, std::size_t n) { set_string(c, Head::Type::ByteString, d, n); },
    .string = [](void* c, cbor_data d, std::size_t n) { set_string(c, Head::Type::Text, d, n); },
    .string_start = [](void* c) { set_number(c, Head::Type::TextStart, 0); },
    .indef_array_start = [](void* c) { set_number(c, Head::Type::ArrayIndefinite, 0); },
    .array_start = [](void* c, std::size_t n) { set_number(c, Head::Type::Array, n); },
    .indef_map_start = [](void* c) { set_number(c, Head::Type::MapIndefinite, 0); },
    .map_start = [](void* c, std::size_t n) { set_number(c, Head::Type::Map, n); },
    .tag = [](void* c, std::uint64_t v) { set_number(c, Head::Type::Tag, v); },
    .float2 =
        [](void* c, float v) {
            head_of(c).type = Head::Type::Float;
            head_of(c).floating = v;
        },
    .float4 =
        [](void* c, float v) {
            head_of(c).type = Head::Type::Float;
            head_of(c).floating = v;
        },
    .float8 =
        [](void* c, double v) {
            head_of(c).type = Head::Type::Float;
            head_of(c).floating = v;
        },
    .undefined = [](void* c) { set_number(c, Head::Type::Undefined, 0); },
    .null = [](void* c) { set_number(c, Head::Type::Null, 0); },
    .boolean =
        [](void* c, bool v) {
            head_of(c).type = Head::Type::Bool;
            head_of(c).boolean = v;
        },
    .indef_break = [](void* c) { set_number(c, Head::Type::Break, 0); },
};

}  // namespace

CborSource::CborSource(ByteView input, CborLimits limits)
    : Source(cbor_dialect(limits.scratch)), input_(input), limits_(limits) {}

ReadError CborSource::syntax(std::uint64_t at) const { return ReadError{ReadError::Kind::Syntax, {}, at}; }

// Running out of input is an Io error at the current position, not a syntax error, so callers can
// tell truncation from malformed bytes.
ReadError CborSource::end_of_input() const { return ReadError{ReadError::Kind::Io, "unexpected end of input", pos_}; }

ReadStatus CborSource::decode_head(Head& head) {
    // Resetting makes a Head that no callback touched show as None, which is rejected below.
    head = Head{};
    head.start = pos_;
    if (pos_ >= input_.size()) return std::unexpected(end_of_input());
    const std::size_t available = input_.size() - pos_;
    // Simple values other than false, true, null and undefined are well-formed
    // but stand for nothing a record holds.
    const std::uint8_t initial = input_[pos_];
    // 0xE0 to 0xF3 are simple values 0 to 19 held in the initial byte.
    if (initial >= 0xE0 && initial <= 0xF3) {
        return std::unexpected(ReadError{ReadError::Kind::Semantic, "unknown simple value", pos_});
    }
    if (initial == 0xF8) {
        if (available < 2) return std::unexpected(end_of_input());
        // A two-byte simple value below 32 is not well-formed under RFC 8949, so it is a syntax
        // error rather than a semantic one.
        if (input_[pos_ + 1] < 32) return std::unexpected(syntax(pos_));
        return std::unexpected(ReadError{ReadError::Kind::Semantic, "unknown simple value", pos_});
    }
    // libcbor 0.8 takes the one-byte heads of tags 6 to 20 (unassigned when
    // it was written) for malformed input; they are well-formed, and tags are
    // skipped whatever their number.
    if (initial >= 0xC6 && initial <= 0xD4) {
        head.type = Head::Type::Tag;
        head.value = initial - 0xC0u;
        pos_ += 1;
        return {};
    }
    if (std::size_t read = 0; decode_common_head(input_.data() + pos_, available, head, read)) {
        pos_ += read;
        return {};
    }
    const cbor_decoder_result result = cbor_stream_decode(input_.data() + pos_, available, &kCallbacks, &head);
    switch (result.status) {
    case CBOR_DECODER_NEDATA: return std::unexpected(end_of_input());
    case CBOR_DECODER_ERROR: return std::unexpected(syntax(pos_));
    case CBOR_DECODER_FINISHED: break;
    }
    // A finished decode that filled nothing, consumed nothing or claims more than was given is
    // treated as malformed, so pos_ never passes the end of the input.
    if (head.type == Head::Type::None || result.read == 0 || result.read > available) {
        return std::unexpected(syntax(pos_));
    }
    if (head.type == Head::Type::ByteString || head.type == Head::Type::Text) {
        // The decoder hands out a window of our buffer; make sure it is one.
        const std::uint8_t* end = input_.data() + input_.size();
        if (head.data < input_.data() + pos_ || head.length > static_cast<std::size_t>(end - head.data)) {
            return std::unexpected(syntax(pos_));
        }
    }
    pos_ += result.read;
    return {};
}

// Joins the chunks of an indefinite-length string up to its break into chunks_, so the token's
// text is valid only until the next such string is gathered. Each chunk must be a definite string
// of the same kind; anything else, a nested indefinite start included, is a syntax error at that
// chunk.
ReadStatus CborSource::gather_chunks(bool text, std::uint64_t start, Token& token) {
    token.kind = text ? TokenKind::Text : TokenKind::ByteString;
    token.definite = false;
    token.start = start;
    chunks_.clear();
    for (;;) {
        Head chunk;
        if (auto status = decode_head(chunk); !status) return status;
        if (chunk.type == Head::Type::Break) break;
        const Head::Type wanted = text ? Head::Type::Text : Head::Type::ByteString;
        if (chunk.type != wanted) return std::unexpected(syntax(chunk.start));
        // Each text chunk is checked on its own, so a character split across two chunks is
        // rejected.
        if (text && !is_valid_utf8(ByteView(chunk.data, chunk.length))) {
            return std::unexpected(syntax(chunk.start));
        }
        chunks_.append(reinterpret_cast<const char*>(chunk.data), chunk.length);
    }
    token.text = chunks_;
    // The span runs from the start head through the break.
    token.end = pos_;
    return {};
}

// Yields the next token. Each call first checks whether the innermost definite array or map has
// received all its items; if so it is popped and its end reported with a zero-width span at pos_,
// reading no bytes. Tags are read and discarded until a real item appears.
ReadStatus CborSource::produce(Token& token) {
    bool tagged = false;
    for (;;) {
        if (!stack_.empty()) {
            Frame& top = stack_.back();
            // A map whose key has been read but whose value has not is not finished, even at
            // remaining 0.
            if (top.definite && !top.in_value && top.remaining == 0) {
                stack_.pop_back();
                token.start = token.end = pos_;
                return {};
            }
        }
        Head head;
        if (auto status = decode_head(head); !status) return status;
        if (head.type == Head::Type::Tag) {
            // Remembered only so that a tag followed by a break can be refused.
            tagged = true;
            continue;
        }
        if (head.type == Head::Type::Break) {
            // A break closes only an indefinite container that is not waiting for a map value, and
            // never follows a tag.
            if (tagged || stack_.empty() || stack_.back().definite || stack_.back().in_value) {
                return std::unexpected(syntax(head.start));
            }
            stack_.pop_back();
            token.start = head.start;
            token.end = pos_;
            return {};
        }

        // One item more in the enclosing array or map.
        if (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.map && top.in_value) {
                top.in_value = false;
            } else {
                if (top.definite) --top.remaining;
                if (top.map) top.in_value = true;
            }
        }

        token.start = head.start;
        switch (head.type) {
        case Head::Type::Unsigned:
            token.kind = TokenKind::Unsigned;
            token.number = head.value;
            break;
        case Head::Type::Negative:
            token.kind = TokenKind::Negative;
            token.number = head.value;
            break;
        case Head::Type::Float:
            token.kind = TokenKind::Float;
            token.floating = head.floating;
            break;
        case Head::Type::Bool:
            token.kind = TokenKind::Bool;
            token.boolean = head.boolean;
            break;
        case Head::Type::Null: token.kind = TokenKind::Null; break;
        case Head::Type::Undefined: token.kind = TokenKind::Undefined; break;
        case Head::Type::Text:
            if (!is_valid_utf8(ByteView(head.data, head.length))) return std::unexpected(syntax(head.start));
            [[fallthrough]];
        case Head::Type::ByteString:
            token.kind = head.type == Head::Type::Text ? TokenKind::Text : TokenKind::ByteString;
            token.text = std::string_view(reinterpret_cast<const char*>(head.data), head.length);
            break;
        case Head::Type::TextStart:
        case Head::Type::BytesStart: return gather_chunks(head.type == Head::Type::TextStart, head.start, token);
        case Head::Type::Array:
        case Head::Type::ArrayIndefinite:
        case Head::Type::Map:
        case Head::Type::MapIndefinite: {
            // Depth counts open containers: with max_depth 256, the 257th nested array or map
            // fails before its frame is pushed.
            if (stack_.size() >= limits_.max_depth) {
                return std::unexpected(ReadError{ReadError::Kind::RecursionLimit, {}, head.start});
            }
            const bool map = head.type == Head::Type::Map || head.type == Head::Type::MapIndefinite;
            const bool definite = head.type == Head::Type::Array || head.type == Head::Type::Map;
            stack_.push_back({map, definite, head.value, false});
            token.kind = map ? TokenKind::MapStart : TokenKind::ArrayStart;
            token.definite = definite;
            token.number = head.value;
            break;
        }
        case Head::Type::None:
        case Head::Type::Tag:
        case Head::Type::Break: return std::unexpected(syntax(head.start));
        }
        token.end = pos_;
        return {};
    }
}

// Both semantic error forms leave the offset empty, and locate adds none, so such a CborError
// carries no position.
ReadError CborSource::error_after(std::string message) const {
    return ReadError{ReadError::Kind::Semantic, std::move(message), {}};
}

ReadError CborSource::error_at_peek(std::string message) const {
    return ReadError{ReadError::Kind::Semantic, std::move(message), {}};
}

// Syntax keeps only its offset, the recursion limit keeps neither offset nor message, and Io and
// Semantic keep both.
CborError to_cbor_error(const ReadError& error) {
    switch (error.kind) {
    case ReadError::Kind::Io: return {CborError::Kind::Io, error.offset, error.message};
    case ReadError::Kind::Syntax: return {CborError::Kind::Syntax, error.offset, {}};
    case ReadError::Kind::RecursionLimit: return {CborError::Kind::RecursionLimitExceeded, {}, {}};
    case ReadError::Kind::Semantic: break;
    }
    return {CborError::Kind::Semantic, error.offset, error.message};
}

// ---------------------------------------------------------------- writer

void CborSink::head(std::uint8_t major, std::uint64_t argument) {
    // The argument is either stored in the initial byte when below 24, or follows as 1, 2, 4 or 8
    // big-endian bytes marked by info 24 to 27; head(0, 500) writes 19 01 F4.
    const auto initial = static_cast<std::uint8_t>(major << 5);
    if (argument < 24) {
        out_.push_back(static_cast<std::uint8_t>(initial | argument));
        return;
    }
    int bytes = 8;
    std::uint8_t info = 27;
    if (argument <= 0xFF) {
        bytes = 1;
        info = 24;
    } else if (argument <= 0xFFFF) {
        bytes = 2;
        info = 25;
    } else if (argument <= 0xFFFF'FFFFu) {
        bytes = 4;
        info = 26;
    }
    out_.push_back(static_cast<std::uint8_t>(initial | info));
    for (int i = bytes - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(argument >> (8 * i)));
}

// A negative n is encoded as major 1 with argument -1 - n; adding 1 before negating keeps
// INT64_MIN from overflowing, so -1 gives 0x20 and INT64_MIN gives argument INT64_MAX.
void CborSink::write_signed(std::int64_t value) {
    if (value >= 0)
        head(0, static_cast<std::uint64_t>(value));
    else
        head(1, static_cast<std::uint64_t>(-(value + 1)));
}

void CborSink::write_text(std::string_view text) {
    head(3, text.size());
    const ByteView bytes = as_bytes(text);
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void CborSink::write_bytes(ByteView bytes) {
    head(2, bytes.size());
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

// Every begin_map pushes onto indefinite_ and every end_map pops it, so the calls must pair and
// nest; 0xBF opens an indefinite map whose end writes the break 0xFF.
void CborSink::begin_map(std::optional<std::size_t> count) {
    if (count) {
        head(5, *count);
    } else {
        out_.push_back(0xBF);
    }
    indefinite_.push_back(!count.has_value());
}

void CborSink::end_map() {
    if (indefinite_.back()) out_.push_back(0xFF);
    indefinite_.pop_back();
}

namespace {

// The half-precision form of a float, when it holds the value exactly.
std::optional<std::uint16_t> exact_half(float value) {
    // Rebuilds the IEEE half encoding from the float's sign, 8-bit exponent and 23-bit mantissa,
    // giving nothing when bits would be lost.
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    const std::uint32_t exponent = (bits >> 23) & 0xFF;
    const std::uint32_t mantissa = bits & 0x7FFFFF;
    // Infinity keeps its sign as 0x7C00; every NaN becomes the quiet NaN 0x7E00 with its sign, so
    // any payload is dropped.
    if (exponent == 0xFF) return static_cast<std::uint16_t>(sign | (mantissa ? 0x7E00 : 0x7C00));
    if (exponent == 0 && mantissa == 0) return sign;
    const int e = static_cast<int>(exponent) - 127;
    // Normal halves cover exponents -14 to 15 and keep 10 mantissa bits, so the low 13 float bits
    // must be zero; 1.0f has e = 0 and gives 0x3C00.
    if (exponent != 0 && e >= -14 && e <= 15 && (mantissa & 0x1FFF) == 0) {
        return static_cast<std::uint16_t>(sign | ((e + 15) << 10) | (mantissa >> 13));
    }
    // Exponents -24 to -15 fit only as half subnormals: the significand with its hidden bit is
    // shifted right by -(e + 1), which may drop only zeros; 2^-24 gives shift 23 and 0x0001. Float
    // subnormals, with exponent 0, fall through.
    if (exponent != 0 && e < -14 && e >= -24) {
        const std::uint32_t significand = 0x800000 | mantissa;
        const int shift = -(e + 1);
        if ((significand & ((1u << shift) - 1)) == 0) {
            return static_cast<std::uint16_t>(sign | (significand >> shift));
        }
    }
    return std::nullopt;
}

}  // namespace

void CborSink::write_double(double value) {
    // The shortest of the three widths that holds the value exactly.
    // Converting a finite double beyond float's range is undefined, so such a
    // value goes straight to the double width.
    const bool in_float_range = !std::isfinite(value) || std::fabs(value) <= std::numeric_limits<float>::max();
    const float narrow = in_float_range ? static_cast<float>(value) : 0.0f;
    // NaN compares unequal to itself, so it is let through explicitly; 1.5 survives narrowing and
    // becomes F9 3E 00, while 0.1 does not and takes the eight-byte form.
    if (in_float_range && (std::isnan(value) || static_cast<double>(narrow) == value)) {
        if (const auto half = exact_half(narrow)) {
            out_.push_back(0xF9);
            out_.push_back(static_cast<std::uint8_t>(*half >> 8));
            out_.push_back(static_cast<std::uint8_t>(*half));
            return;
        }
        const auto bits = std::bit_cast<std::uint32_t>(narrow);
        out_.push_back(0xFA);
        for (int i = 3; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        return;
    }
    const auto bits = std::bit_cast<std::uint64_t>(value);
    out_.push_back(0xFB);
    for (int i = 7; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

}  // namespace orvane::base
