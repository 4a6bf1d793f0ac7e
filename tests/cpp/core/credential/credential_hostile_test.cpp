// Hostile input against the credential readers: every input ends in a
// credential or in an error of the format's kind, never a crash, and no
// single allocation grows beyond what the input itself could justify.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "core/credential/credential_forms.hpp"
#include "support/allocation_tracker.hpp"
#include "support/core_fixtures.hpp"

using orvane::testing::largest_allocation;

namespace {

using orvane::base::Bytes;
using orvane::base::hex_decode;
using orvane::core::credential_from_cbor;
using orvane::core::credential_from_json;
using orvane::core::credential_to_json;
using orvane::core::ErrorKind;
using orvane::core::write_credential_cbor;
using orvane::fixtures::ErrorIs;
using orvane::fixtures::full_credential;

// Bound on the largest single allocation during a campaign. Every input is either a mutated seed
// of a few kilobytes or up to 511 random bytes, so an allocation this large can only come from a
// size read out of the input rather than from the bytes actually present.
constexpr std::size_t kAllocationLimit = 64 * 1024;  // the inputs are a few kilobytes

// Canonical CBOR encoding of the full fixture credential. Mutations and truncations start from it,
// and it must itself read cleanly.
Bytes seed_cbor() {
    Bytes out;
    write_credential_cbor(out, full_credential());
    return out;
}

// Applies one to four edits to a copy of the seed, each at a fresh position. The edits are
// overwrite, insert, delete, truncate, a huge length or exponent, a run of nesting bytes, a
// duplicated slice, or a single bit flip. Edits compound, so later ones see the size and positions
// left by earlier ones. `cbor` only changes what case 4 injects.
Bytes mutate(const Bytes& seed, std::mt19937_64& rng, bool cbor) {
    Bytes out = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < edits; ++i) {
        // `at` is a valid index when the buffer is non-empty and 0 otherwise, so `where` is at
        // most end(). The empty guards below keep overwrite, erase and bit flip off end().
        const std::size_t at = out.empty() ? 0 : rng() % out.size();
        const auto where = out.begin() + static_cast<std::ptrdiff_t>(at);
        switch (rng() % 8) {
        case 0:
            if (!out.empty()) out[at] = static_cast<std::uint8_t>(rng());
            break;
        case 1: out.insert(where, static_cast<std::uint8_t>(rng())); break;
        case 2:
            if (!out.empty()) out.erase(where);
            break;
        // Since at < size, this always drops at least the last byte. On an empty buffer it changes
        // nothing.
        case 3: out.resize(at); break;
        case 4:
            if (cbor) {
                // A head declaring 2^63 or more of some major type.
                out.insert(where, {static_cast<std::uint8_t>(0x1B | (rng() % 8) << 5), 0x7F, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF});
            } else {
                // JSON counterpart: a number whose exponent is far beyond any double, spliced into
                // the text.
                out.insert(where, {'1', 'e', '9', '9', '9', '9'});
            }
            break;
        case 5: {
            static constexpr std::uint8_t kNesting[] = {0x81, 0x9F, 0xA1, 0xC7, '[', '{'};
            // Inserts between 64 and 319 copies of one byte picked from kNesting. The same table
            // serves both formats, so CBOR inputs may get JSON brackets and the reverse.
            out.insert(where, 64 + rng() % 256, kNesting[rng() % 6]);
            break;
        }
        case 6: {
            // A copy of a slice elsewhere: repeated keys and misplaced members.
            if (out.size() < 2) break;
            const std::size_t from = rng() % out.size();
            // Clamped so the slice ends inside the buffer: with size 10 and from 8, a drawn length
            // of 40 becomes 2.
            const std::size_t length = std::min<std::size_t>(1 + rng() % 64, out.size() - from);
            const Bytes slice(out.begin() + static_cast<std::ptrdiff_t>(from),
                              out.begin() + static_cast<std::ptrdiff_t>(from + length));
            // The slice is first copied out into its own vector, because inserting a range taken
            // from `out` into `out` itself is not allowed. The insertion point is drawn before the
            // insert, so it never lands after the last byte.
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(rng() % out.size()), slice.begin(), slice.end());
            break;
        }
        default:
            // Draw 7: flips one bit of the byte at `at`.
            if (!out.empty()) out[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        }
    }
    return out;
}

// One reader under random bytes (one input in eight, drawn from `alphabet`
// three times in four) and mutations of a valid seed: each input gives a
// credential or an error of `kind`.
struct Campaign {
    // The only error kind a failing read may report; a failure of any other kind stops the
    // campaign.
    ErrorKind kind;
    // Returns no value on success and the error's kind on failure, so one run() drives both
    // readers.
    std::optional<ErrorKind> (*read)(const Bytes&);
    // With an empty alphabet, every random byte is raw.
    std::string_view alphabet;  // empty: any byte
    // Picks the CBOR or JSON form of mutation case 4.
    bool cbor;
};

// Reduces the CBOR reader's result to the kind Campaign::read expects, discarding the decoded
// credential.
std::optional<ErrorKind> read_cbor(const Bytes& input) {
    auto read = credential_from_cbor(input);
    return read ? std::nullopt : std::optional(read.error().kind());
}

std::optional<ErrorKind> read_json(const Bytes& input) {
    // Same reduction for the JSON reader, which is handed the bytes as text.
    auto read = credential_from_json(orvane::base::as_text(input));
    return read ? std::nullopt : std::optional(read.error().kind());
}

// Feeds `inputs` inputs to the reader. Every eighth one (i = 0, 8, 16, …) is 0 to 511 random
// bytes; the rest are mutations of `seed`. A fixed rng_seed replays the same inputs on every run,
// and a failing input is printed as hex.
void run(const Campaign& campaign, const Bytes& seed, int inputs, std::uint64_t rng_seed) {
    // The untouched seed must read successfully, or later failures would say nothing about the
    // mutations.
    ASSERT_FALSE(campaign.read(seed));
    std::mt19937_64 rng(rng_seed);
    // Reset so the check at the end covers only this campaign's reads.
    largest_allocation = 0;
    for (int i = 0; i < inputs; ++i) {
        Bytes input;
        if (i % 8 == 0) {
            input.resize(rng() % 512);
            for (auto& byte : input) {
                // With an alphabet, three bytes in four come from it and one in four is any byte.
                const bool from_alphabet = !campaign.alphabet.empty() && rng() % 4 != 0;
                byte = from_alphabet ? static_cast<std::uint8_t>(campaign.alphabet[rng() % campaign.alphabet.size()])
                                     : static_cast<std::uint8_t>(rng());
            }
        } else {
            input = mutate(seed, rng, campaign.cbor);
        }
        const auto kind = campaign.read(input);
        // A successful read is accepted; only the kind of a failure is checked.
        if (kind) {
            ASSERT_EQ(*kind, campaign.kind) << orvane::base::hex_encode(input);
        }
    }
    // A single check after all inputs: no allocation seen during the campaign may reach
    // kAllocationLimit.
    EXPECT_LT(largest_allocation.load(), kAllocationLimit);
}

TEST(CredentialHostile, RandomAndMutatedCbor) {
    // 200,000 CBOR inputs with no alphabet, so the random inputs are raw bytes.
    run({ErrorKind::Cbor, &read_cbor, "", true}, seed_cbor(), 200'000, 0xC0FFEE);
}

TEST(CredentialHostile, RandomAndMutatedJson) {
    // The seed is the credential's own JSON text. The alphabet holds the structural characters,
    // digits, number signs and the letters of true, false and null.
    const std::string text = credential_to_json(full_credential());
    run({ErrorKind::Json, &read_json, "{}[]\":,0123456789-+.eE truefalsnul\\\n", false},
        Bytes(text.begin(), text.end()), 100'000, 0x15047);
}

// Every strict prefix of a valid encoding, from the empty input up to size − 1 bytes, must fail.
// CBOR must fail with the exact end-of-input message; JSON may fail with any JSON error.
TEST(CredentialHostile, EveryTruncationIsInputEndingEarly) {
    const Bytes full = seed_cbor();
    for (std::size_t n = 0; n < full.size(); ++n) {
        ASSERT_THAT(credential_from_cbor(orvane::base::ByteView(full.data(), n)),
                    ErrorIs(ErrorKind::Cbor, "CBOR error: Io(unexpected end of input)"))
            << n;
    }
    const std::string text = credential_to_json(full_credential());
    for (std::size_t n = 0; n < text.size(); ++n) {
        ASSERT_THAT(credential_from_json(std::string_view(text).substr(0, n)), ErrorIs(ErrorKind::Json)) << n;
    }
}

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The credential's entries up to the subject's key, then `subject_hex`.
std::string with_subject_hex(const std::string& subject_hex) {
    // Works in hex. It finds the first occurrence of the hex of the CBOR-encoded key and keeps
    // everything through it, so the result is the map cut off right after that key, followed by
    // `subject_hex`.
    const std::string hex = orvane::base::hex_encode(seed_cbor());
    const std::string key = orvane::base::hex_encode(orvane::base::to_cbor(std::string("credential_subject")));
    return hex.substr(0, hex.find(key) + key.size()) + subject_hex;
}

TEST(CredentialHostile, LyingLengthsDeepNestingLongKeys) {
    const std::string huge = "7fffffffffffffff";  // 2^63 - 1
    // A CBOR text string of 5000 'k' characters in hex, used as an over-long map key.
    const std::string long_key = orvane::base::hex_encode(orvane::base::to_cbor(std::string(5000, 'k')));
    struct Case {
        std::string hex;
        std::string message;
    };
    // Each case declares a length or count near 2^63 over only a few real bytes, nests 10,000
    // levels deep, or uses the 5000-byte key. Each must give exactly its message.
    const Case cases[] = {
        {"bb" + huge + "6269646161", "CBOR error: Io(unexpected end of input)"},
        {"a9" + std::string("7b") + huge + "6162", "CBOR error: Io(unexpected end of input)"},
        {"a9" + std::string("5b") + huge + "6162", "CBOR error: Io(unexpected end of input)"},
        {"a1" + std::string("6178") + "9b" + huge + "00", "CBOR error: Io(unexpected end of input)"},
        {"a1" + std::string("6178") + "5f5b" + huge + "00", "CBOR error: Io(unexpected end of input)"},
        {with_subject_hex("bb" + huge + "626964"), "CBOR error: Io(unexpected end of input)"},
        {with_subject_hex("a1" + std::string("6178") + "bb" + huge), "CBOR error: Io(unexpected end of input)"},
        // Refused at its first byte: a record is never an array.
        {repeat("81", 10'000) + "00", "CBOR error: Semantic(None, \"invalid type: sequence, expected map\")"},
        {"a1" + std::string("6178") + repeat("81", 10'000) + "00", "CBOR error: RecursionLimitExceeded"},
        {"a1" + std::string("6178") + repeat("9f", 10'000), "CBOR error: RecursionLimitExceeded"},
        {repeat("a16178", 10'000) + "00", "CBOR error: RecursionLimitExceeded"},
        {"a1" + std::string("6178") + repeat("c7", 10'000) + repeat("81", 10'000) + "00",
         "CBOR error: RecursionLimitExceeded"},
        {with_subject_hex("bf" + std::string("6178") + repeat("81", 10'000) + "00"),
         "CBOR error: RecursionLimitExceeded"},
        {with_subject_hex("bf" + long_key + "00ff"),
         "CBOR error: Semantic(None, \"invalid type: string, expected str or bytes\")"},
        {"b9ffff" + long_key + "00", "CBOR error: Semantic(None, \"invalid type: string, expected str or bytes\")"},
    };
    for (const Case& c : cases) {
        auto bytes = hex_decode(c.hex);
        // Guards the table itself: a malformed hex string would otherwise test nothing. Only the
        // first 80 hex characters are printed.
        ASSERT_TRUE(bytes) << c.hex.substr(0, 80);
        largest_allocation = 0;
        auto read = credential_from_cbor(*bytes);
        // The bound grows with the input. For example, repeat("81", 10,000) + "00" is 10,001
        // bytes, which allows 20,002 + 65,536 = 85,538.
        EXPECT_LT(largest_allocation.load(), 2 * bytes->size() + kAllocationLimit) << c.hex.substr(0, 80);
        EXPECT_THAT(read, ErrorIs(ErrorKind::Cbor, c.message)) << c.hex.substr(0, 80);
    }

    // Unterminated texts nested about 10,000 deep (5,000 object–array pairs in the first). Each
    // must hit the recursion limit; the message may or may not carry a position.
    const std::string json_cases[] = {
        "{\"@context\":[\"c\"],\"x\":" + repeat("{\"a\":[", 5'000),
        "{\"x\":" + repeat("[", 10'000),
        "{\"credential_subject\":{\"x\":" + repeat("{\"a\":", 10'000),
    };
    for (const std::string& text : json_cases) {
        largest_allocation = 0;
        auto read = credential_from_json(text);
        EXPECT_LT(largest_allocation.load(), 2 * text.size() + kAllocationLimit);
        EXPECT_THAT(read, ErrorIs(ErrorKind::Json,
                                  ::testing::MatchesRegex("JSON error: recursion limit exceeded( at line .*)?")));
    }
}

}  // namespace
