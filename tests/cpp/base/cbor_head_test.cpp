/*
 * Checks that the record layer's CBOR source reads the first head of an input exactly as libcbor's
 * streaming decoder does. libcbor reports its item through callbacks that record the kind,
 * argument or payload and the bytes read into a Decoded. The source's first token, or its error,
 * is then compared against that record. Tags are compared by reading again just past the tag,
 * invalid UTF-8 text must be refused, and inputs cut short must fail at offset zero.
 */
#include <gtest/gtest.h>

#include <cbor.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "base/record/cbor_record.hpp"
#include "base/utf8.hpp"

// The CBOR source decodes the heads records are made of itself and leaves the
// rest to libcbor; whatever it decodes must come out as libcbor decodes it,
// whole or cut short anywhere.

namespace orvane::base {
namespace {

// Holds the last item libcbor reported through a callback, together with the decoder's status and
// how many bytes it consumed.
struct Decoded {
    enum class Type : std::uint8_t { None, Unsigned, Negative, Bytes, Text, Array, Map, Tag, Bool, Null, Undefined };
    // Stays at ERROR until libcbor_head copies in the real status.
    cbor_decoder_status status = CBOR_DECODER_ERROR;
    Type type = Type::None;
    std::uint64_t value = 0;
    std::string data;
    std::size_t read = 0;
};

// Each callback receives the Decoded it writes to as the opaque context pointer given to
// cbor_stream_decode.
Decoded& decoded(void* context) { return *static_cast<Decoded*>(context); }

void number(void* context, Decoded::Type type, std::uint64_t value) {
    decoded(context).type = type;
    decoded(context).value = value;
}

void string(void* context, Decoded::Type type, cbor_data data, std::size_t length) {
    decoded(context).type = type;
    decoded(context).data.assign(reinterpret_cast<const char*>(data), length);
}

cbor_callbacks make_callbacks() {
    // Starting from the empty callback set means any item without a handler below leaves Decoded
    // at None.
    cbor_callbacks callbacks = cbor_empty_callbacks;
    callbacks.uint8 = [](void* c, std::uint8_t v) { number(c, Decoded::Type::Unsigned, v); };
    callbacks.uint16 = [](void* c, std::uint16_t v) { number(c, Decoded::Type::Unsigned, v); };
    callbacks.uint32 = [](void* c, std::uint32_t v) { number(c, Decoded::Type::Unsigned, v); };
    callbacks.uint64 = [](void* c, std::uint64_t v) { number(c, Decoded::Type::Unsigned, v); };
    callbacks.negint8 = [](void* c, std::uint8_t v) { number(c, Decoded::Type::Negative, v); };
    callbacks.negint16 = [](void* c, std::uint16_t v) { number(c, Decoded::Type::Negative, v); };
    callbacks.negint32 = [](void* c, std::uint32_t v) { number(c, Decoded::Type::Negative, v); };
    callbacks.negint64 = [](void* c, std::uint64_t v) { number(c, Decoded::Type::Negative, v); };
    callbacks.byte_string = [](void* c, cbor_data d, std::size_t n) { string(c, Decoded::Type::Bytes, d, n); };
    callbacks.string = [](void* c, cbor_data d, std::size_t n) { string(c, Decoded::Type::Text, d, n); };
    callbacks.array_start = [](void* c, std::size_t n) { number(c, Decoded::Type::Array, n); };
    callbacks.map_start = [](void* c, std::size_t n) { number(c, Decoded::Type::Map, n); };
    callbacks.tag = [](void* c, std::uint64_t v) { number(c, Decoded::Type::Tag, v); };
    // Booleans are stored as 1 or 0 in value, and the comparison turns them back into a bool.
    callbacks.boolean = [](void* c, bool v) { number(c, Decoded::Type::Bool, v ? 1 : 0); };
    callbacks.null = [](void* c) { number(c, Decoded::Type::Null, 0); };
    callbacks.undefined = [](void* c) { number(c, Decoded::Type::Undefined, 0); };
    return callbacks;
}

Decoded libcbor_head(ByteView input) {
    // Built once and kept, because cbor_stream_decode takes a pointer to the callback table.
    static const cbor_callbacks callbacks = make_callbacks();
    Decoded out;
    // cbor_stream_decode reads a single item head, and a definite string together with its
    // payload. It reports FINISHED with the bytes used, or NEDATA when the input ends too soon.
    const cbor_decoder_result result = cbor_stream_decode(input.data(), input.size(), &callbacks, &out);
    out.status = result.status;
    out.read = result.read;
    return out;
}

// The first token the source reads from `input`, or its failure, with every
// offset moved by `shift`: a tag is skipped, so what follows it reads as if
// it stood alone.
struct Outcome {
    std::optional<Token> token;
    std::optional<ReadError> error;
};

// Exactly one of token and error is set. The shift puts a token read from a later slice into the
// coordinates of the full input.
Outcome read_first(ByteView input, std::uint64_t shift = 0) {
    CborSource source(input);
    auto token = source.next();
    Outcome outcome;
    if (token) {
        token->start += shift;
        token->end += shift;
        outcome.token = std::move(*token);
    } else {
        outcome.error = std::move(token.error());
        // The offset is optional, so it is moved only when the error carries one.
        if (outcome.error->offset) *outcome.error->offset += shift;
    }
    return outcome;
}

TokenKind token_kind(Decoded::Type type) {
    switch (type) {
    case Decoded::Type::Unsigned: return TokenKind::Unsigned;
    case Decoded::Type::Negative: return TokenKind::Negative;
    case Decoded::Type::Bytes: return TokenKind::ByteString;
    case Decoded::Type::Text: return TokenKind::Text;
    case Decoded::Type::Array: return TokenKind::ArrayStart;
    case Decoded::Type::Map: return TokenKind::MapStart;
    case Decoded::Type::Bool: return TokenKind::Bool;
    case Decoded::Type::Null: return TokenKind::Null;
    case Decoded::Type::Undefined: return TokenKind::Undefined;
    // Neither of these reaches the kind comparison: tags are handled before it, and None means no
    // callback fired.
    case Decoded::Type::None:
    case Decoded::Type::Tag: break;
    }
    return TokenKind::End;
}

void expect_as_libcbor(ByteView input, const std::string& label) {
    const Decoded expected = libcbor_head(input);
    const Outcome outcome = read_first(input);
    // When libcbor needs more bytes, the source must report an I/O failure at the very start of
    // the input, not a partial token.
    if (expected.status == CBOR_DECODER_NEDATA) {
        ASSERT_TRUE(outcome.error) << label;
        EXPECT_EQ(outcome.error->kind, ReadError::Kind::Io) << label;
        EXPECT_EQ(outcome.error->offset, 0u) << label;
        return;
    }
    ASSERT_EQ(expected.status, CBOR_DECODER_FINISHED) << label;
    if (expected.type == Decoded::Type::Tag) {
        // libcbor stops after the tag head, so expected.read is the head's length. The rest is
        // read alone and shifted by that length, and the source's own result must match it. This
        // shows the source skips the tag.
        const Outcome after = read_first(input.subspan(expected.read), expected.read);
        ASSERT_EQ(outcome.error.has_value(), after.error.has_value()) << label;
        if (after.error) {
            EXPECT_EQ(outcome.error->kind, after.error->kind) << label;
            EXPECT_EQ(outcome.error->offset, after.error->offset) << label;
            return;
        }
        EXPECT_EQ(outcome.token->kind, after.token->kind) << label;
        EXPECT_EQ(outcome.token->number, after.token->number) << label;
        EXPECT_EQ(outcome.token->text, after.token->text) << label;
        EXPECT_EQ(outcome.token->end, after.token->end) << label;
        return;
    }
    // libcbor accepts any bytes as text, but the source must refuse text that is not valid UTF-8
    // and report a syntax error at offset zero.
    if (expected.type == Decoded::Type::Text && !is_valid_utf8(as_bytes(expected.data))) {
        ASSERT_TRUE(outcome.error) << label;
        EXPECT_EQ(outcome.error->kind, ReadError::Kind::Syntax) << label;
        EXPECT_EQ(outcome.error->offset, 0u) << label;
        return;
    }
    // If no token came back, read_first set the error, so its message is printed to explain the
    // failure.
    ASSERT_TRUE(outcome.token) << label << ": " << outcome.error->message;
    const Token& token = *outcome.token;
    EXPECT_EQ(token.kind, token_kind(expected.type)) << label;
    EXPECT_EQ(token.start, 0u) << label;
    EXPECT_EQ(token.end, expected.read) << label;
    // Every head tested carries a definite length or none, so no token here may be indefinite.
    EXPECT_TRUE(token.definite) << label;
    switch (expected.type) {
    case Decoded::Type::Bytes:
    case Decoded::Type::Text: EXPECT_EQ(token.text, expected.data) << label; break;
    case Decoded::Type::Bool: EXPECT_EQ(token.boolean, expected.value == 1) << label; break;
    case Decoded::Type::Null:
    case Decoded::Type::Undefined: break;
    default: EXPECT_EQ(token.number, expected.value) << label; break;
    }
}

// Every head with a value argument (major types 0 to 6, the one-byte tags
// libcbor refuses aside) and false, true, null and undefined; arguments of
// every width from several byte patterns, followed by string bytes, cut
// short at every length.
TEST(CborHeads, DecodeAsLibcborDoesWholeOrCutShort) {
    const Bytes patterns[] = {
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x03},
        {0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68},
    };
    std::size_t compared = 0;
    for (unsigned initial = 0; initial < 0x100; ++initial) {
        // The top three bits of the first byte give the major type, and the low five bits give the
        // additional information. Values 24 to 27 call for a 1, 2, 4 or 8 byte argument, and
        // higher values are left out.
        const unsigned major = initial >> 5;
        const unsigned info = initial & 31u;
        const bool value_head = major < 7 && info <= 27 && !(initial >= 0xC6 && initial <= 0xD4);
        const bool simple = initial >= 0xF4 && initial <= 0xF7;
        if (!value_head && !simple) continue;
        for (const auto& pattern : patterns) {
            // That gives 49 bytes: the initial byte, eight pattern bytes as the argument, then 40
            // 'a' bytes for string heads to use as payload.
            Bytes item(1 + pattern.size() + 40, 'a');
            item[0] = static_cast<std::uint8_t>(initial);
            std::copy(pattern.begin(), pattern.end(), item.begin() + 1);
            // Every prefix from the lone initial byte to the whole item is tried, so each cut
            // point inside the argument and the payload is reached.
            for (std::size_t length = 1; length <= item.size(); ++length) {
                const ByteView input(item.data(), length);
                expect_as_libcbor(input, "initial " + std::to_string(initial) + " pattern " +
                                             std::to_string(&pattern - patterns) + " length " +
                                             std::to_string(length));
                ++compared;
            }
        }
    }
    // The loop runs 185 first bytes (181 value heads plus 4 simple values) times 6 patterns times
    // 49 lengths, which is 54390 comparisons. The bound catches a loop that quietly skips most of
    // its cases.
    EXPECT_GT(compared, 40000u);
}

}  // namespace
}  // namespace orvane::base
