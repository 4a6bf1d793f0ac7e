// Random and mutated inputs against the record readers: every input ends in
// a value or an error, never a crash, and no single allocation grows beyond
// what the input itself could justify.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "base/record/cbor_record.hpp"
#include "base/record/json_record.hpp"
#include "record_fixtures.hpp"
#include "support/allocation_tracker.hpp"

using orvane::testing::largest_allocation;

namespace {

using namespace fixtures;
using orvane::base::from_cbor;
using orvane::base::from_json_text;
using orvane::base::JsonStyle;
using orvane::base::parse_json_value;
using orvane::base::to_cbor;
using orvane::base::to_json_text;

// Compared with largest_allocation: no read may request a block of 65536 bytes or more, even when
// mutated heads declare far larger lengths.
constexpr std::size_t kLimit = 64 * 1024;  // inputs are a few kilobytes at most

// Applies one to four random edits to a copy of seed: overwrite, insert, delete, truncate, insert
// a nine-byte long-length head, insert 64 copies of a container opener, or flip one bit.
Bytes mutate(const Bytes& seed, std::mt19937_64& rng) {
    Bytes out = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < edits; ++i) {
        // On an empty buffer at is 0, which is still a valid insert or truncate point, while the
        // edits that index a byte are skipped.
        const std::size_t at = out.empty() ? 0 : rng() % out.size();
        switch (rng() % 7) {
        case 0:
            if (!out.empty()) out[at] = static_cast<std::uint8_t>(rng());
            break;
        case 1: out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
        case 2:
            if (!out.empty()) out.erase(out.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        // resize(at) only shrinks, because at is below the size or 0 on empty input.
        case 3: out.resize(at); break;
        case 4:
            // Heads that declare huge lengths or nesting.
            out.insert(
                out.begin() + static_cast<std::ptrdiff_t>(at),
                {static_cast<std::uint8_t>(0x1B | (rng() % 8) << 5), 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
            break;
        case 5:
            // Inserts 64 copies of one byte, either '[' or 0x81, to build deep nesting at a random
            // point.
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), 64,
                       static_cast<std::uint8_t>(rng() % 2 ? 0x81 : '['));
            break;
        default:
            if (!out.empty()) out[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        }
    }
    return out;
}

// Fills every optional field and sets non-default enumerators, so omitted, flattened and nested
// paths all appear in the mutated inputs. The seeds come as CBOR and as compact and pretty JSON.
std::vector<Bytes> seeds() {
    Subject s = sample_subject();
    s.claims.on_behalf_of = sample_principal();
    s.claims.required_gates = {Gate{"approval", "mail"}, Gate{"approval-key", "pay"}};
    s.claims.resources = std::vector<std::string>{"db"};
    s.claims.accountability_source = Origin::Attested;
    Document doc;
    doc.context = {"https://www.w3.org/ns/did/v1"};
    doc.id = "did:web:example";
    doc.created = Instant{1'700'000'000, 123'000'000};
    doc.status = Status{"u#7", "OAuthStatusListEntry", "revocation", 7, "u"};
    doc.format = Format::SdJwt;
    std::vector<Bytes> out{to_cbor(s), to_cbor(doc), to_cbor(Gate{"approval", "x"}),
                           to_cbor(Key{Algorithm::P256, {1, 2}})};
    for (const auto& text : {to_json_text(s), to_json_text(doc, JsonStyle::Pretty), to_json_text(Gate{"a", "b"})}) {
        out.emplace_back(text.begin(), text.end());
    }
    return out;
}

// Results are discarded, so a read passes by returning at all. The JSON reader gets the same bytes
// as text, so invalid UTF-8 reaches it too.
template <class T>
void read_everywhere(const Bytes& input) {
    (void)from_cbor<T>(input);
    (void)from_json_text<T>(orvane::base::as_text(input));
}

TEST(RecordHostileInput, RandomAndMutatedInputsOnlyFail) {
    // A fixed seed makes a crash reproduce on every run.
    std::mt19937_64 rng(20'260'501);
    const std::vector<Bytes> corpus = seeds();
    // Reset after seeds() so allocations made while building the corpus are not counted.
    largest_allocation = 0;
    std::size_t values = 0;
    for (int round = 0; round < 300'000; ++round) {
        Bytes input;
        // Every fifth round is pure noise of up to 47 bytes. Since 5 and 4 share no factor, such
        // rounds reach every reader chosen below.
        if (round % 5 == 0) {
            input.resize(rng() % 48);
            for (auto& byte : input) byte = static_cast<std::uint8_t>(rng());
        } else {
            input = mutate(corpus[rng() % corpus.size()], rng);
        }
        switch (round % 4) {
        case 0: read_everywhere<Subject>(input); break;
        case 1: read_everywhere<Document>(input); break;
        case 2: read_everywhere<Key>(input); break;
        default:
            // The generic readers have no record shape to refuse input, so these successes are
            // what keeps values above zero.
            values += from_cbor<nlohmann::json>(input).has_value();
            values += parse_json_value(orvane::base::as_text(input)).has_value();
        }
    }
    // Failing here means a reader sized a buffer from a declared length rather than from the bytes
    // actually present.
    EXPECT_LT(largest_allocation.load(), kLimit);
    EXPECT_GT(values, 0u);  // the mutations leave some inputs readable
}

}  // namespace
