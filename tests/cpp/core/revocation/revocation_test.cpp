#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/deflate.hpp"
#include "base/p256.hpp"
#include "core/identity/anchor.hpp"
#include "core/revocation/revocation.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using base::Bytes;
using fixtures::base64url_text;
using fixtures::did_key_anchor;
using fixtures::ErrorIs;
using fixtures::Succeeds;

RevocationList make_list(const TrustAnchor& anchor, std::optional<std::uint64_t> size = std::nullopt,
                         std::string id = "https://issuer.example/status/1") {
    auto list = RevocationList::create(std::move(id), anchor, size);
    EXPECT_THAT(list, Succeeds());
    return std::move(*list);
}

// The bitstring as an outside reader sees it in `encoded_list`.
Bytes published_bits(const RevocationList& list) {
    const auto compressed = base::base64url_decode(list.encoded_list());
    EXPECT_TRUE(compressed);
    const auto bits = base::inflate_raw(*compressed, 1u << 26);
    EXPECT_TRUE(bits);
    return *bits;
}

std::string encoded(const Bytes& bits) {
    const auto stream = base::deflate_raw(bits, 6);
    EXPECT_TRUE(stream);
    return base::base64url_encode(*stream);
}

// Signs as a software anchor would, or refuses with the error given.
class ScriptedSigner final : public AnchorSigner {
public:
    ScriptedSigner(const TrustAnchor& anchor, std::optional<Error> failure)
        : anchor_(anchor), failure_(std::move(failure)) {}
    KeyAlgorithm algorithm() const override { return anchor_.algorithm(); }
    const PublicKey& public_key() const override { return anchor_.public_key(); }
    std::expected<Bytes, Error> sign(base::ByteView message) const override {
        if (failure_) return std::unexpected(*failure_);
        return anchor_.sign(message);
    }

private:
    const TrustAnchor& anchor_;
    std::optional<Error> failure_;
};

TEST(RevocationList, NewListOfTheDefaultSize) {
    for (const auto algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
        SCOPED_TRACE(std::string(key_algorithm_text(algorithm)));
        const TrustAnchor anchor = did_key_anchor(algorithm);
        const RevocationList list = make_list(anchor);
        EXPECT_EQ(list.size(), 131'072u);
        EXPECT_EQ(list.bits(), 1u);
        EXPECT_EQ(list.issuer(), anchor.did());
        EXPECT_EQ(list.alg(), algorithm == KeyAlgorithm::P256 ? "ES256" : "EdDSA");
        EXPECT_EQ(list.revocation_count(), 0u);
        EXPECT_EQ(published_bits(list), Bytes(16'384, 0));
        for (const std::uint64_t index : {0, 65'536, 131'071}) EXPECT_EQ(list.is_revoked(index), false);
        EXPECT_THAT(list.is_revoked(131'072), ErrorIs(ErrorKind::RevocationIndexOutOfBounds,
                                                      "revocation index 131072 out of bounds (list size: 131072)"));
        EXPECT_TRUE(list.verify(anchor));
    }
}

TEST(RevocationList, EntriesAreMostSignificantBitFirst) {
    const TrustAnchor anchor = did_key_anchor();
    struct Case {
        std::uint64_t size;
        std::uint64_t index;
        std::size_t byte;
        std::uint8_t mask;
    };
    const Case cases[] = {
        {131'072, 0, 0, 0x80},
        {131'072, 7, 0, 0x01},
        {10, 9, 1, 0x40},
        {131'072, 12, 1, 0x08},
        {131'072, 131'071, 16'383, 0x01},
        {1, 0, 0, 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " index " << c.index);
        RevocationList list = make_list(anchor, c.size);
        ASSERT_TRUE(list.revoke(c.index, anchor));
        Bytes expected((c.size + 7) / 8, 0);
        expected[c.byte] = c.mask;
        EXPECT_EQ(published_bits(list), expected);
        EXPECT_EQ(list.is_revoked(c.index), true);
        if (c.index > 0) {
            EXPECT_EQ(list.is_revoked(c.index - 1), false);
        }
        if (c.index + 1 < c.size) {
            EXPECT_EQ(list.is_revoked(c.index + 1), false);
        }
        EXPECT_EQ(list.revocation_count(), 1u);
        EXPECT_TRUE(list.verify(anchor));
        ASSERT_TRUE(list.unrevoke(c.index, anchor));
        EXPECT_EQ(published_bits(list), Bytes((c.size + 7) / 8, 0));
        EXPECT_EQ(list.is_revoked(c.index), false);
        EXPECT_TRUE(list.verify(anchor));
    }
}

TEST(RevocationList, EmptyListRefusesEveryIndex) {
    const TrustAnchor anchor = did_key_anchor();
    RevocationList list = make_list(anchor, 0);
    EXPECT_EQ(published_bits(list), Bytes{});
    for (const std::uint64_t index : {std::uint64_t{0}, std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max()}) {
        const std::string message = "revocation index " + std::to_string(index) + " out of bounds (list size: 0)";
        EXPECT_THAT(list.is_revoked(index), ErrorIs(ErrorKind::RevocationIndexOutOfBounds, message));
        EXPECT_THAT(list.revoke(index, anchor), ErrorIs(ErrorKind::RevocationIndexOutOfBounds, message));
    }
    EXPECT_EQ(list.revocation_count(), 0u);
    EXPECT_TRUE(list.verify(anchor));
}

TEST(RevocationList, RevokingTwiceRestampsWithoutCountingTwice) {
    const TrustAnchor anchor = did_key_anchor();
    RevocationList list = make_list(anchor, 64);
    ASSERT_TRUE(list.revoke(5, anchor));
    const base::Instant first = list.updated();
    ASSERT_TRUE(list.revoke(5, anchor));
    EXPECT_GT(list.updated(), first);
    EXPECT_EQ(list.revocation_count(), 1u);
    EXPECT_TRUE(list.verify(anchor));
    ASSERT_TRUE(list.unrevoke(6, anchor));  // already clear: still restamped and signed
    EXPECT_EQ(list.revocation_count(), 1u);
    EXPECT_TRUE(list.verify(anchor));
}

TEST(RevocationList, FailedSigningLeavesTheListAsItWas) {
    const TrustAnchor anchor = did_key_anchor();
    auto verify_only = TrustAnchor::from_did_key(anchor.did());
    ASSERT_TRUE(verify_only);
    const ScriptedSigner no_entropy(anchor, Error::entropy_unavailable());

    RevocationList list = make_list(anchor, 32);
    ASSERT_TRUE(list.revoke(3, anchor));
    const std::string before = list.to_json();

    struct Case {
        const char* name;
        bool revoke;
        const AnchorSigner& signer;
        ErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {"revoke, verify-only anchor", true, verify_only->signer(), ErrorKind::Crypto,
         "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign"},
        {"unrevoke, verify-only anchor", false, verify_only->signer(), ErrorKind::Crypto,
         "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign"},
        {"revoke, random source down", true, no_entropy, ErrorKind::EntropyUnavailable, "entropy source unavailable"},
        {"unrevoke, random source down", false, no_entropy, ErrorKind::EntropyUnavailable,
         "entropy source unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t index = c.revoke ? 9 : 3;
        EXPECT_THAT(c.revoke ? list.revoke(index, c.signer) : list.unrevoke(index, c.signer),
                    ErrorIs(c.kind, c.message));
        EXPECT_EQ(list.to_json(), before);
        EXPECT_EQ(list.is_revoked(9), false);
        EXPECT_EQ(list.is_revoked(3), true);
        EXPECT_EQ(list.revocation_count(), 1u);
        EXPECT_TRUE(list.verify(anchor));
    }

    EXPECT_THAT(RevocationList::create("x", anchor.did(), no_entropy),
                ErrorIs(ErrorKind::EntropyUnavailable, "entropy source unavailable"));
    EXPECT_THAT(RevocationList::create("x", *verify_only),
                ErrorIs(ErrorKind::Crypto,
                        "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign"));
}

TEST(RevocationList, SizesBeyondTheBoundAreRefused) {
    const TrustAnchor anchor = did_key_anchor();
    const std::string message = "value out of bounds for field 'size': must be at most 134217728";
    for (const std::uint64_t size : {kMaxRevocationListEntries + 1, std::uint64_t{1} << 60, std::uint64_t{1} << 61,
                                     std::numeric_limits<std::uint64_t>::max()}) {
        SCOPED_TRACE(size);
        EXPECT_THAT(RevocationList::create("x", anchor, size), ErrorIs(ErrorKind::OutOfBounds, message));
    }
    RevocationList largest = make_list(anchor, kMaxRevocationListEntries);
    ASSERT_TRUE(largest.revoke(kMaxRevocationListEntries - 1, anchor));
    EXPECT_EQ(largest.is_revoked(kMaxRevocationListEntries - 1), true);
    const auto back = RevocationList::from_status_list_token(largest.to_status_list_token());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), kMaxRevocationListEntries);
    EXPECT_EQ(back->revocation_count(), 1u);
}

// The cache of inflated bits must always say what `encoded_list` says.
TEST(RevocationList, QueriesAgreeWithThePublishedBitsAfterEveryChange) {
    const TrustAnchor anchor = did_key_anchor();
    auto verify_only = TrustAnchor::from_did_key(anchor.did());
    ASSERT_TRUE(verify_only);
    RevocationList list = make_list(anchor, 200);
    std::mt19937 rng(11);
    for (int step = 0; step < 60; ++step) {
        const std::uint64_t index = rng() % 200;
        const bool revoke = rng() % 3 != 0;
        const TrustAnchor& signer = step % 7 == 3 ? *verify_only : anchor;  // some changes fail
        (void)(revoke ? list.revoke(index, signer) : list.unrevoke(index, signer));
        const auto reread = RevocationList::from_json(list.to_json());
        ASSERT_TRUE(reread);
        for (std::uint64_t i = 0; i < 200; ++i) ASSERT_EQ(*list.is_revoked(i), *reread->is_revoked(i)) << i;
        ASSERT_EQ(*list.revocation_count(), *reread->revocation_count());
    }
}

TEST(RevocationList, TokenRoundTripWithBothKeyAlgorithms) {
    for (const auto algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
        SCOPED_TRACE(std::string(key_algorithm_text(algorithm)));
        const TrustAnchor anchor = did_key_anchor(algorithm);
        RevocationList list = make_list(anchor, 10, "https://example.com/lists/\"7\"");
        ASSERT_TRUE(list.revoke(9, anchor));
        const std::string token = list.to_status_list_token();

        const auto back = RevocationList::from_status_list_token(token);
        ASSERT_THAT(back, Succeeds());
        EXPECT_TRUE(back->verify(anchor));
        EXPECT_EQ(back->id(), list.id());
        EXPECT_EQ(back->issuer(), anchor.did());
        EXPECT_EQ(back->alg(), list.alg());
        EXPECT_EQ(back->updated(), (base::Instant{list.updated().unix_seconds, 0}));
        EXPECT_EQ(back->size(), 16u);  // two bytes of bits; size itself is not published
        EXPECT_EQ(back->encoded_list(), list.encoded_list());
        EXPECT_EQ(back->is_revoked(9), true);
        EXPECT_EQ(back->to_status_list_token(), token);

        const auto signature = base::base64url_decode(list.signature());
        ASSERT_TRUE(signature);
        if (algorithm == KeyAlgorithm::Ed25519) continue;
        // JOSE r||s is written; the DER form is read as well.
        ASSERT_EQ(signature->size(), 64u);
        base::p256::FixedSignature fixed{};
        std::copy(signature->begin(), signature->end(), fixed.begin());
        const std::string der_token =
            list.signing_input() + "." + base::base64url_encode(base::p256::fixed_to_der(fixed));
        const auto der = RevocationList::from_status_list_token(der_token);
        ASSERT_TRUE(der);
        EXPECT_TRUE(der->verify(anchor));
    }
}

TEST(RevocationList, VerifyFailsWithAnyOtherAnchor) {
    for (const auto signing : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
        const TrustAnchor anchor = did_key_anchor(signing);
        const RevocationList list = make_list(anchor, 16);
        for (const auto other : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
            SCOPED_TRACE(testing::Message()
                         << key_algorithm_text(signing) << " list, " << key_algorithm_text(other) << " anchor");
            EXPECT_THAT(list.verify(did_key_anchor(other)),
                        ErrorIs(ErrorKind::RevocationListSignatureInvalid, "revocation list signature invalid"));
        }
    }
}

// A key signs whatever issuer its holder writes: a list is verified as its
// issuer's only under that issuer's own anchor.
TEST(RevocationList, VerifyHoldsTheIssuerToTheAnchor) {
    const TrustAnchor issuer = did_key_anchor();
    for (const auto algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
        SCOPED_TRACE(std::string(key_algorithm_text(algorithm)));
        const TrustAnchor signer = did_key_anchor(algorithm);
        const std::string names_both = "revocation list signature invalid: the list's issuer " + issuer.did() +
                                       " is not the anchor's DID " + signer.did();
        const auto claimed =
            RevocationList::create("https://issuer.example/status/1", issuer.did(), signer.signer(), 16);
        ASSERT_THAT(claimed, Succeeds());
        const auto token = RevocationList::from_status_list_token(claimed->to_status_list_token());
        const auto json = RevocationList::from_json(claimed->to_json());
        ASSERT_TRUE(token && json);
        for (const RevocationList* read : {&*claimed, &*token, &*json}) {
            EXPECT_THAT(read->verify(signer), ErrorIs(ErrorKind::RevocationListSignatureInvalid, names_both));
            EXPECT_THAT(read->verify(issuer),
                        ErrorIs(ErrorKind::RevocationListSignatureInvalid, "revocation list signature invalid"));
        }

        // A signer alone signs under the issuer the list names, so the list verifies under neither anchor.
        RevocationList own = make_list(issuer, 16);
        ASSERT_TRUE(own.revoke(3, signer.signer()));
        EXPECT_EQ(own.issuer(), issuer.did());
        EXPECT_EQ(own.alg(), "EdDSA");
        EXPECT_THAT(own.verify(signer), ErrorIs(ErrorKind::RevocationListSignatureInvalid, names_both));
        EXPECT_THAT(own.verify(issuer),
                    ErrorIs(ErrorKind::RevocationListSignatureInvalid, "revocation list signature invalid"));
    }
    // Lists of anchors of every kind carry their anchor's DID and verify under it.
    for (const TrustAnchor& anchor : {did_key_anchor(), did_key_anchor(KeyAlgorithm::P256), fixtures::web_anchor()}) {
        SCOPED_TRACE(anchor.did());
        RevocationList list = make_list(anchor, 16);
        ASSERT_TRUE(list.revoke(3, anchor));
        EXPECT_THAT(list.verify(anchor), Succeeds());
        const auto back = RevocationList::from_status_list_token(list.to_status_list_token());
        ASSERT_TRUE(back);
        EXPECT_THAT(back->verify(anchor), Succeeds());
    }
}

// An issuer that rotates its key (and with a did:key, its DID) keeps its
// lists: a change under the new anchor moves the list to it, bits and all,
// and the list then verifies under that anchor and no longer under the old.
TEST(RevocationList, ChangingUnderAnotherAnchorMovesTheListToIt) {
    const TrustAnchor ed25519 = did_key_anchor();
    const TrustAnchor p256 = did_key_anchor(KeyAlgorithm::P256);
    const TrustAnchor web = fixtures::web_anchor();
    const TrustAnchor web_p256 = fixtures::web_anchor(KeyAlgorithm::P256);  // the same DID under a new key
    struct Case {
        const char* name;
        const TrustAnchor& from;
        const TrustAnchor& to;
        bool revoke;
        std::string alg;
    };
    const Case cases[] = {
        {"did:key Ed25519 to a new Ed25519 key, revoke", ed25519, did_key_anchor(), true, "EdDSA"},
        {"did:key Ed25519 to P-256, revoke", ed25519, p256, true, "ES256"},
        {"did:key P-256 to Ed25519, unrevoke", p256, ed25519, false, "EdDSA"},
        {"did:key to did:web, unrevoke", ed25519, web, false, "EdDSA"},
        {"did:web keeping its DID under a P-256 key, revoke", web, web_p256, true, "ES256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RevocationList list = make_list(c.from, 16);
        ASSERT_TRUE(list.revoke(3, c.from));
        ASSERT_TRUE(list.revoke(9, c.from));
        const std::uint64_t index = c.revoke ? 12 : 9;
        Bytes expected = published_bits(list);
        expected[1] = c.revoke ? static_cast<std::uint8_t>(expected[1] | 0x08) : static_cast<std::uint8_t>(0x00);

        ASSERT_THAT(c.revoke ? list.revoke(index, c.to) : list.unrevoke(index, c.to), Succeeds());
        EXPECT_EQ(list.issuer(), c.to.did());
        EXPECT_EQ(list.alg(), c.alg);
        EXPECT_EQ(published_bits(list), expected);
        const RevocationList& moved = list;
        const auto token = RevocationList::from_status_list_token(moved.to_status_list_token());
        ASSERT_TRUE(token);
        for (const RevocationList* read : {&moved, &*token}) {
            EXPECT_THAT(read->verify(c.to), Succeeds());
            EXPECT_THAT(read->verify(c.from),
                        ErrorIs(ErrorKind::RevocationListSignatureInvalid, "revocation list signature invalid"));
        }
    }
}

TEST(RevocationList, AFailedChangeUnderAnotherAnchorLeavesTheListAsItWas) {
    const TrustAnchor issuer = did_key_anchor();
    const TrustAnchor next = did_key_anchor(KeyAlgorithm::P256);
    auto verify_only = TrustAnchor::from_did_key(next.did());
    ASSERT_TRUE(verify_only);
    RevocationList list = make_list(issuer, 16);
    ASSERT_TRUE(list.revoke(3, issuer));
    const std::string json = list.to_json();
    const std::string token = list.to_status_list_token();

    struct Case {
        const char* name;
        bool revoke;
        std::uint64_t index;
        const TrustAnchor& anchor;
        ErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {"revoke beyond the size", true, 16, next, ErrorKind::RevocationIndexOutOfBounds,
         "revocation index 16 out of bounds (list size: 16)"},
        {"unrevoke beyond the size", false, 16, next, ErrorKind::RevocationIndexOutOfBounds,
         "revocation index 16 out of bounds (list size: 16)"},
        {"an anchor that cannot sign", false, 3, *verify_only, ErrorKind::Crypto,
         "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(c.revoke ? list.revoke(c.index, c.anchor) : list.unrevoke(c.index, c.anchor),
                    ErrorIs(c.kind, c.message));
        EXPECT_EQ(list.to_json(), json);  // issuer, alg, updated, bits and signature
        EXPECT_EQ(list.to_status_list_token(), token);
        EXPECT_THAT(list.verify(issuer), Succeeds());
    }
}

TEST(RevocationList, SignatureCoversEverythingButSizeAndSubSeconds) {
    const TrustAnchor anchor = did_key_anchor();
    RevocationList list = make_list(anchor, 64);
    ASSERT_TRUE(list.revoke(2, anchor));
    const nlohmann::json original = nlohmann::json::parse(list.to_json());
    const std::string other_bits = make_list(anchor, 64).encoded_list();
    const base::Instant updated = list.updated();
    const std::string same_second = base::format_rfc3339({updated.unix_seconds, (updated.nanos + 1) % 1'000'000'000});
    const std::string next_second = base::format_rfc3339({updated.unix_seconds + 1, updated.nanos});
    struct Case {
        const char* member;
        nlohmann::json value;
        bool verifies;
    };
    const Case cases[] = {
        {"size", 60, true},
        {"updated", same_second, true},
        {"updated", next_second, false},
        {"encoded_list", other_bits, false},
        {"id", "https://issuer.example/status/2", false},
        {"issuer", "did:key:z6Mkother", false},
        {"alg", "ES256", false},
        {"bits", 2, false},
        {"signature", "", false},
        {"signature", "not base64!", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.member << " = " << c.value.dump());
        nlohmann::json edited = original;
        edited[c.member] = c.value;
        const auto read = RevocationList::from_json(edited.dump());
        ASSERT_THAT(read, Succeeds());
        if (c.verifies) {
            EXPECT_TRUE(read->verify(anchor));
        } else {
            EXPECT_THAT(read->verify(anchor),
                        ErrorIs(ErrorKind::RevocationListSignatureInvalid, "revocation list signature invalid"));
        }
    }
}

TEST(RevocationList, JsonFormAndItsReader) {
    const TrustAnchor anchor = did_key_anchor();
    RevocationList list = make_list(anchor, 16, "urn:list");
    const std::string json = list.to_json();
    EXPECT_EQ(
        json.rfind("{\"id\":\"urn:list\",\"issuer\":\"" + anchor.did() + "\",\"alg\":\"EdDSA\",\"updated\":\"", 0), 0u);
    EXPECT_NE(json.find("\",\"size\":16,\"bits\":1,\"encoded_list\":\"" + list.encoded_list() + "\",\"signature\":\"" +
                        list.signature() + "\"}"),
              std::string::npos);
    const auto back = RevocationList::from_json(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->to_json(), json);

    const nlohmann::json object = nlohmann::json::parse(json);
    const nlohmann::json positional = {object["id"],   object["issuer"], object["alg"],          object["updated"],
                                       object["size"], object["bits"],   object["encoded_list"], object["signature"]};
    const auto from_array = RevocationList::from_json(positional.dump());
    ASSERT_TRUE(from_array);
    EXPECT_EQ(from_array->to_json(), json);

    nlohmann::json offset = object;
    offset["updated"] = "2024-05-01T14:00:00+02:00";
    const auto converted = RevocationList::from_json(offset.dump());
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->updated(), (base::Instant{1'714'564'800, 0}));

    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    nlohmann::json without_signature = object;
    without_signature.erase("signature");
    without_signature.erase("alg");
    nlohmann::json wide_bits = object;
    wide_bits["bits"] = 256;
    nlohmann::json negative_size = object;
    negative_size["size"] = -1;
    nlohmann::json numeric_list = object;
    numeric_list["encoded_list"] = 5;
    const Case cases[] = {
        {"first missing member in field order", without_signature.dump(), "missing field `alg`"},
        {"bits beyond u8", wide_bits.dump(), "invalid value: integer `256`, expected u8"},
        {"negative size", negative_size.dump(), "invalid value: integer `-1`, expected u64"},
        {"encoded_list of the wrong type", numeric_list.dump(), "invalid type: integer `5`, expected a string"},
        {"not a record", "7", "invalid type: integer `7`, expected struct RevocationList"},
        {"repeated member", R"({"id":"a","id":"b"})", "duplicate field `id`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(RevocationList::from_json(c.text), ErrorIs(ErrorKind::Json, ::testing::HasSubstr(c.message)));
    }
}

// Faults in `encoded_list` are not the reader's business: they surface in the
// queries, which inflate no further than the list's declared size.
TEST(RevocationList, QueriesReportFaultsOfTheEncodedList) {
    const TrustAnchor anchor = did_key_anchor();
    RevocationList list = make_list(anchor, 16);
    ASSERT_TRUE(list.revoke(12, anchor));
    const nlohmann::json original = nlohmann::json::parse(list.to_json());
    const std::string bomb = encoded(Bytes(std::size_t{20} << 20, 0));

    struct Case {
        const char* name;
        std::string encoded_list;
        std::uint64_t size;
        ErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {"padded Base64", list.encoded_list() + "=", 16, ErrorKind::RevocationListSignatureInvalid,
         "revocation list signature invalid"},
        {"standard alphabet", "+/+/", 16, ErrorKind::RevocationListSignatureInvalid,
         "revocation list signature invalid"},
        {"not DEFLATE", base64url_text("not deflate"), 16, ErrorKind::Crypto,
         "cryptographic operation failed: corrupt deflate stream"},
        {"longer than the declared size", list.encoded_list(), 8, ErrorKind::OutOfBounds,
         "value out of bounds for field 'encoded_list': inflates to more than 1 bytes"},
        {"a bomb under the largest size", bomb, std::numeric_limits<std::uint64_t>::max(), ErrorKind::OutOfBounds,
         "value out of bounds for field 'encoded_list': inflates to more than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json edited = original;
        edited["encoded_list"] = c.encoded_list;
        edited["size"] = c.size;
        auto read = RevocationList::from_json(edited.dump());
        ASSERT_THAT(read, Succeeds());
        const std::string before = read->to_json();
        EXPECT_THAT(read->is_revoked(0), ErrorIs(c.kind, c.message));
        EXPECT_THAT(read->revocation_count(), ErrorIs(c.kind, c.message));
        EXPECT_THAT(read->revoke(0, anchor), ErrorIs(c.kind, c.message));
        EXPECT_EQ(read->to_json(), before);
    }
}

TEST(RevocationList, DeclaredSizeAndBitstringDisagree) {
    const TrustAnchor anchor = did_key_anchor();
    RevocationList list = make_list(anchor, 16);
    ASSERT_TRUE(list.revoke(12, anchor));
    nlohmann::json edited = nlohmann::json::parse(list.to_json());

    // Shorter declared size, same bytes: the count still sees entry 12.
    edited["size"] = 10;
    const auto shorter = RevocationList::from_json(edited.dump());
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->revocation_count(), 1u);
    EXPECT_THAT(shorter->is_revoked(12),
                ErrorIs(ErrorKind::RevocationIndexOutOfBounds, "revocation index 12 out of bounds (list size: 10)"));
    EXPECT_TRUE(shorter->verify(anchor));

    // Longer declared size: entries past the bitstring read as clear and cannot be changed.
    edited["size"] = 1000;
    auto longer = RevocationList::from_json(edited.dump());
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->is_revoked(12), true);
    EXPECT_EQ(longer->is_revoked(999), false);
    EXPECT_THAT(longer->revoke(16, anchor),
                ErrorIs(ErrorKind::RevocationIndexOutOfBounds, "revocation index 16 out of bounds (list size: 1000)"));
    ASSERT_TRUE(longer->revoke(15, anchor));
    EXPECT_EQ(longer->revocation_count(), 2u);
}

struct TokenParts {
    std::string header = R"({"alg":"EdDSA","kid":"did:key:z6Mk","typ":"statuslist+jwt"})";
    std::string payload;
    std::string signature = "c2ln";
    std::string text() const { return base64url_text(header) + "." + base64url_text(payload) + "." + signature; }
};

std::string payload_with(std::string_view iat, std::string_view status_list, std::string_view sub = R"("urn:l")") {
    return "{\"iat\":" + std::string(iat) + ",\"status_list\":" + std::string(status_list) +
           ",\"sub\":" + std::string(sub) + "}";
}

TEST(RevocationList, TokensAreReadUnverified) {
    const std::string lst = encoded(Bytes{0xa0, 0x00});
    const std::string status = R"({"bits":1,"lst":")" + lst + "\"}";
    struct Case {
        const char* name;
        std::string token;
        std::uint64_t size;
        std::uint8_t bits;
        std::string signature;
    };
    auto with_status = [&](std::string_view status_list) {
        TokenParts parts;
        parts.payload = payload_with("1714564800", status_list);
        return parts.text();
    };
    TokenParts extra;
    extra.header = R"({"alg":"EdDSA","kid":"did:key:z6Mk","typ":"statuslist+jwt","x5c":[1]})";
    extra.payload =
        R"({"exp":1,"iat":1714564800,"status_list":{"bits":1,"lst":")" + lst + R"(","idx":3},"sub":"urn:l"})";
    const Case cases[] = {
        {"one bit per entry", with_status(status), 16, 1, "c2ln"},
        {"two bits per entry halve the size", with_status(R"({"bits":2,"lst":")" + lst + "\"}"), 8, 2, "c2ln"},
        {"zero bits divide by one", with_status(R"({"bits":0,"lst":")" + lst + "\"}"), 16, 0, "c2ln"},
        {"bits keep their low eight bits", with_status(R"({"bits":258,"lst":")" + lst + "\"}"), 8, 2, "c2ln"},
        {"negative bits mean one", with_status(R"({"bits":-4,"lst":")" + lst + "\"}"), 16, 1, "c2ln"},
        {"text bits mean one", with_status(R"({"bits":"2","lst":")" + lst + "\"}"), 16, 1, "c2ln"},
        {"missing bits mean one", with_status(R"({"lst":")" + lst + "\"}"), 16, 1, "c2ln"},
        {"members nobody asked for", extra.text(), 16, 1, "c2ln"},
        {"a fourth segment belongs to the signature", with_status(status) + ".more", 16, 1, "c2ln.more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = RevocationList::from_status_list_token(c.token);
        ASSERT_THAT(list, Succeeds());
        EXPECT_EQ(list->size(), c.size);
        EXPECT_EQ(list->bits(), c.bits);
        EXPECT_EQ(list->signature(), c.signature);
        EXPECT_EQ(list->id(), "urn:l");
        EXPECT_EQ(list->issuer(), "did:key:z6Mk");
        EXPECT_EQ(list->updated(), (base::Instant{1'714'564'800, 0}));
        // One bit per entry whatever `bits` says.
        EXPECT_EQ(list->is_revoked(0), true);
        EXPECT_EQ(list->is_revoked(1), false);
        EXPECT_EQ(list->is_revoked(2), true);
        EXPECT_EQ(list->revocation_count(), 2u);
    }

    // Members the signing input does not hold make the rebuilt input differ.
    const TrustAnchor anchor = did_key_anchor();
    RevocationList signed_list = make_list(anchor, 16);
    const std::string token = signed_list.to_status_list_token();
    const auto dot = token.find('.');
    const auto header = base::base64url_decode(token.substr(0, dot));
    ASSERT_TRUE(header);
    nlohmann::json header_json = nlohmann::json::parse(base::as_text(*header));
    header_json["cty"] = "x";
    const std::string input = base64url_text(header_json.dump()) + token.substr(dot, token.rfind('.') - dot);
    const auto signature = anchor.sign(base::as_bytes(input));
    ASSERT_TRUE(signature);
    const auto widened = RevocationList::from_status_list_token(input + "." + base::base64url_encode(*signature));
    ASSERT_TRUE(widened);
    EXPECT_THAT(widened->verify(anchor),
                ErrorIs(ErrorKind::RevocationListSignatureInvalid, "revocation list signature invalid"));
}

TEST(RevocationList, HostileTokensAreRefused) {
    const std::string lst = encoded(Bytes{0x80});
    const std::string status = R"({"bits":1,"lst":")" + lst + "\"}";
    const std::string good_payload = payload_with("1714564800", status);
    auto token = [](std::string header, std::string payload, std::string signature = "c2ln") {
        TokenParts parts;
        if (!header.empty()) parts.header = std::move(header);
        parts.payload = std::move(payload);
        parts.signature = std::move(signature);
        return parts.text();
    };
    auto with_status = [&](std::string_view status_list) { return token("", payload_with("1", status_list)); };
    const std::string bomb = encoded(Bytes(std::size_t{20} << 20, 0));
    Bytes trailing_stream = *base::deflate_raw(Bytes{0x80}, 6);
    trailing_stream.push_back(0x00);

    const std::string invalid = "revocation list signature invalid";
    struct Case {
        const char* name;
        std::string token;
        ErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {"empty", "", ErrorKind::RevocationListSignatureInvalid, invalid},
        {"one segment", base64url_text("{}"), ErrorKind::RevocationListSignatureInvalid, invalid},
        {"two segments", base64url_text("{}") + "." + base64url_text(good_payload),
         ErrorKind::RevocationListSignatureInvalid, invalid},
        {"empty signature", token("", good_payload, ""), ErrorKind::RevocationListSignatureInvalid, invalid},
        {"empty header", "." + base64url_text(good_payload) + ".c2ln", ErrorKind::RevocationListSignatureInvalid,
         invalid},
        {"empty payload", base64url_text(TokenParts{}.header) + "..c2ln", ErrorKind::RevocationListSignatureInvalid,
         invalid},
        {"header with padding", base64url_text(TokenParts{}.header) + "=." + base64url_text(good_payload) + ".c2ln",
         ErrorKind::RevocationListSignatureInvalid, invalid},
        {"header in the standard alphabet", "e+/." + base64url_text(good_payload) + ".c2ln",
         ErrorKind::RevocationListSignatureInvalid, invalid},
        {"header not JSON", token("{alg:1", good_payload), ErrorKind::RevocationListSignatureInvalid, invalid},
        {"header an array", token("[1]", good_payload), ErrorKind::RevocationListSignatureInvalid, invalid},
        {"header with a repeated member",
         token(R"({"alg":"EdDSA","kid":"k","typ":"statuslist+jwt","typ":"statuslist+jwt"})", good_payload),
         ErrorKind::RevocationListSignatureInvalid, invalid},
        {"header nested too deep", token(std::string(200, '[') + std::string(200, ']'), good_payload),
         ErrorKind::RevocationListSignatureInvalid, invalid},
        {"wrong typ", token(R"({"alg":"EdDSA","kid":"k","typ":"JWT"})", good_payload),
         ErrorKind::RevocationListSignatureInvalid, invalid},
        {"no typ", token(R"({"alg":"EdDSA","kid":"k"})", good_payload), ErrorKind::RevocationListSignatureInvalid,
         invalid},
        {"kid a number", token(R"({"alg":"EdDSA","kid":7,"typ":"statuslist+jwt"})", good_payload),
         ErrorKind::RevocationListSignatureInvalid, invalid},
        {"no alg", token(R"({"kid":"k","typ":"statuslist+jwt"})", good_payload),
         ErrorKind::RevocationListSignatureInvalid, invalid},
        {"payload not an object", token("", "\"x\""), ErrorKind::RevocationListSignatureInvalid, invalid},
        {"sub a number", token("", payload_with("1", status, "5")), ErrorKind::RevocationListSignatureInvalid, invalid},
        {"no sub", token("", R"({"iat":1,"status_list":)" + status + "}"), ErrorKind::RevocationListSignatureInvalid,
         invalid},
        {"iat text", token("", payload_with("\"1\"", status)), ErrorKind::RevocationListSignatureInvalid, invalid},
        {"iat fractional", token("", payload_with("1.5", status)), ErrorKind::RevocationListSignatureInvalid, invalid},
        {"iat beyond i64", token("", payload_with("9223372036854775808", status)),
         ErrorKind::RevocationListSignatureInvalid, invalid},
        {"iat beyond any calendar", token("", payload_with("9223372036854775807", status)),
         ErrorKind::RevocationListSignatureInvalid, invalid},
        {"no status_list", token("", R"({"iat":1,"sub":"s"})"), ErrorKind::RevocationListSignatureInvalid, invalid},
        {"status_list an array", with_status("[1]"), ErrorKind::RevocationListSignatureInvalid, invalid},
        {"lst a number", with_status(R"({"bits":1,"lst":3})"), ErrorKind::RevocationListSignatureInvalid, invalid},
        {"lst with padding", with_status(R"({"lst":")" + lst + "==\"}"), ErrorKind::RevocationListSignatureInvalid,
         invalid},
        {"lst not DEFLATE", with_status(R"({"lst":")" + base64url_text("garbage!") + "\"}"), ErrorKind::Crypto,
         "cryptographic operation failed: corrupt deflate stream"},
        {"lst empty", with_status(R"({"lst":""})"), ErrorKind::Crypto,
         "cryptographic operation failed: corrupt deflate stream"},
        {"lst with bytes after the stream",
         with_status(R"({"lst":")" + base::base64url_encode(trailing_stream) + "\"}"), ErrorKind::Crypto,
         "cryptographic operation failed: corrupt deflate stream"},
        {"lst a DEFLATE bomb", with_status(R"({"lst":")" + bomb + "\"}"), ErrorKind::OutOfBounds,
         "value out of bounds for field 'encoded_list': inflates to more than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(RevocationList::from_status_list_token(c.token), ErrorIs(c.kind, c.message));
    }
}

constexpr std::int64_t kSigned = 1'800'000'000;  // 2027-01-15T08:00:00Z

// Signed by `anchor` under `id` with the given entries revoked, then stamped
// at `at`: the registry judges address, instant and bits, and leaves the
// signature to the caller's verify().
RevocationList list_stamped(const TrustAnchor& anchor, const std::string& id, base::Instant at,
                            const std::vector<std::uint64_t>& revoked, std::uint64_t size = 8) {
    RevocationList list = make_list(anchor, size, id);
    for (const std::uint64_t index : revoked) {
        EXPECT_TRUE(list.revoke(index, anchor));
    }
    nlohmann::json edited = nlohmann::json::parse(list.to_json());
    edited["updated"] = base::format_rfc3339(at);
    auto stamped = RevocationList::from_json(edited.dump());
    EXPECT_THAT(stamped, Succeeds());
    return std::move(*stamped);
}

TEST(RevocationRegistry, LooksUpByExactIdAndKeepsOneListPerId) {
    const TrustAnchor anchor = did_key_anchor();
    RevocationRegistry registry;
    ASSERT_TRUE(registry.register_list(list_stamped(anchor, "urn:list", {kSigned, 0}, {1}, 16)));
    const RevocationList second = list_stamped(anchor, "urn:list", {kSigned + 1, 0}, {2}, 32);
    ASSERT_TRUE(registry.register_list(second));

    ASSERT_NE(registry.get("urn:list"), nullptr);
    EXPECT_EQ(registry.get("urn:list")->size(), 32u);
    EXPECT_EQ(registry.get("URN:list"), nullptr);
    EXPECT_EQ(registry.get_mut("urn:list "), nullptr);

    struct Case {
        const char* name;
        std::string list_id;
        std::uint64_t index;
        std::optional<ErrorKind> kind;
        std::string message;
    };
    const Case cases[] = {
        {"clear entry", "urn:list", 1, std::nullopt, ""},
        {"revoked entry", "urn:list", 2, ErrorKind::CredentialRevoked, "credential urn:cred:9 has been revoked"},
        {"index at the size", "urn:list", 32, ErrorKind::RevocationIndexOutOfBounds,
         "revocation index 32 out of bounds (list size: 32)"},
        {"unknown list", "urn:other", 2, ErrorKind::DidResolution,
         "DID resolution failed for urn:other: revocation list not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = registry.is_revoked(c.list_id, c.index, "urn:cred:9");
        if (!c.kind) {
            EXPECT_TRUE(result);
        } else {
            EXPECT_THAT(result, ErrorIs(*c.kind, c.message));
        }
    }

    RevocationList* held = registry.get_mut("urn:list");
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(held->revoke(1, anchor));
    EXPECT_THAT(registry.is_revoked("urn:list", 1, "c"),
                ErrorIs(ErrorKind::CredentialRevoked, "credential c has been revoked"));
    EXPECT_EQ(second.is_revoked(1), false);  // the registry holds its own copy
}

TEST(RevocationRegistry, EntriesPastTheBitstringAreNotRevoked) {
    const TrustAnchor anchor = did_key_anchor();
    nlohmann::json edited = nlohmann::json::parse(make_list(anchor, 8, "urn:l").to_json());
    edited["size"] = 100;
    auto list = RevocationList::from_json(edited.dump());
    ASSERT_TRUE(list);
    RevocationRegistry registry;
    ASSERT_TRUE(registry.register_list(std::move(*list)));
    EXPECT_TRUE(registry.is_revoked("urn:l", 50, "c"));
}

// What each entry of the list registered under `id` answers.
std::vector<std::string> answers(const RevocationRegistry& registry, const std::string& id, std::uint64_t entries) {
    std::vector<std::string> out;
    for (std::uint64_t index = 0; index < entries; ++index) {
        const auto answer = registry.is_revoked(id, index, "c");
        out.push_back(answer ? "clear" : answer.error().message());
    }
    return out;
}

constexpr char kListId[] = "https://issuer.example/status/1";

std::string same_second_refusal(std::uint64_t dropped) {
    return "value out of bounds for field 'updated': 2027-01-15T08:00:00Z is the second the list registered under '" +
           std::string(kListId) + "' was signed, and that list revokes entry " + std::to_string(dropped) +
           ", which the offered one does not";
}

// An issuer that rotates its key signs its next lists under another DID: the
// registry files lists by address and time, and whose list may answer for an
// address is what the caller's verify() decides.
TEST(RevocationRegistry, ReplacesByAddressAndTimeWhateverTheIssuer) {
    const TrustAnchor issuer = did_key_anchor();
    const TrustAnchor other = did_key_anchor(KeyAlgorithm::P256);
    const std::string earlier =
        "value out of bounds for field 'updated': 2027-01-15T07:59:59Z is earlier than 2027-01-15T08:00:00Z, "
        "when the list registered under '" +
        std::string(kListId) + "' was signed";
    struct Case {
        const char* name;
        const TrustAnchor& offered_by;
        base::Instant offered_at;
        std::vector<std::uint64_t> revoked;
        std::optional<std::string> refusal;  // none: the offered list replaces the registered one
    };
    const Case cases[] = {
        {"another DID's list a second later, entry 3 cleared", other, {kSigned + 1, 0}, {}, std::nullopt},
        {"another DID's list of the same second keeping entry 3", other, {kSigned, 0}, {3, 5}, std::nullopt},
        {"another DID's list of the same second dropping entry 3", other, {kSigned, 0}, {5}, same_second_refusal(3)},
        {"another DID's list a second earlier", other, {kSigned - 1, 999'999'999}, {3}, earlier},
        {"the issuer's list a second earlier", issuer, {kSigned - 1, 999'999'999}, {3}, earlier},
        {"the issuer's list a second later, entry 3 cleared", issuer, {kSigned + 1, 0}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RevocationRegistry registry;
        ASSERT_TRUE(registry.register_list(list_stamped(issuer, kListId, {kSigned, 500'000'000}, {3})));
        const std::string before = registry.get(kListId)->to_json();

        const RevocationList offered = list_stamped(c.offered_by, kListId, c.offered_at, c.revoked);
        const auto registered = registry.register_list(offered);
        if (c.refusal) {
            EXPECT_THAT(registered, ErrorIs(ErrorKind::OutOfBounds, *c.refusal));
            EXPECT_EQ(registry.get(kListId)->to_json(), before);
            EXPECT_THAT(registry.is_revoked(kListId, 3, "c"),
                        ErrorIs(ErrorKind::CredentialRevoked, "credential c has been revoked"));
        } else {
            EXPECT_THAT(registered, Succeeds());
            EXPECT_EQ(registry.get(kListId)->to_json(), offered.to_json());
            EXPECT_EQ(registry.get(kListId)->issuer(), c.offered_by.did());
            for (std::uint64_t index = 0; index < 8; ++index) {
                EXPECT_EQ(registry.is_revoked(kListId, index, "c").has_value(), !*offered.is_revoked(index)) << index;
            }
        }
    }
}

// `updated` is signed to the whole second: a list of the held list's second
// may be the one published just before a revocation, so it replaces the held
// list only when it revokes every entry the held list revokes.
TEST(RevocationRegistry, AListOfTheSameSecondReplacesOnlyWhenItKeepsEveryRevocation) {
    const TrustAnchor issuer = did_key_anchor();
    struct Case {
        const char* name;
        std::uint64_t held_size;
        std::vector<std::uint64_t> held;
        std::uint64_t offered_size;
        std::vector<std::uint64_t> offered;
        std::uint32_t offered_nanos;
        std::optional<std::uint64_t> dropped;  // none: the offered list replaces the held one
    };
    const Case cases[] = {
        {"identical", 8, {3}, 8, {3}, 500'000'000, std::nullopt},
        {"adds a revocation", 8, {3}, 8, {3, 5}, 500'000'000, std::nullopt},
        {"neither revokes anything", 8, {}, 8, {}, 500'000'000, std::nullopt},
        {"drops one of two", 8, {3, 5}, 8, {5}, 500'000'000, 3},
        {"drops the later of two", 8, {3, 5}, 8, {3}, 500'000'000, 5},
        {"drops all", 8, {3, 5}, 8, {}, 500'000'000, 3},
        {"drops one and adds another", 8, {3}, 8, {4}, 500'000'000, 3},
        {"shorter, keeping every revocation", 16, {3}, 8, {3}, 500'000'000, std::nullopt},
        {"shorter, the held revocation beyond its size", 16, {3, 12}, 8, {3}, 500'000'000, 12},
        {"longer, adding beyond the held size", 8, {3}, 16, {3, 12}, 500'000'000, std::nullopt},
        {"longer, dropping", 8, {7}, 16, {12}, 500'000'000, 7},
        {"earlier within the second, dropping", 8, {3}, 8, {}, 0, 3},
        {"later within the second, dropping", 8, {3}, 8, {}, 999'999'999, 3},
        {"earlier within the second, adding", 8, {3}, 8, {3, 6}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RevocationRegistry registry;
        ASSERT_TRUE(registry.register_list(list_stamped(issuer, kListId, {kSigned, 500'000'000}, c.held, c.held_size)));
        const std::string before = registry.get(kListId)->to_json();
        const std::vector<std::string> answered = answers(registry, kListId, c.held_size);

        const RevocationList offered =
            list_stamped(issuer, kListId, {kSigned, c.offered_nanos}, c.offered, c.offered_size);
        const auto registered = registry.register_list(offered);
        if (c.dropped) {
            EXPECT_THAT(registered, ErrorIs(ErrorKind::OutOfBounds, same_second_refusal(*c.dropped)));
            EXPECT_EQ(registry.get(kListId)->to_json(), before);
            EXPECT_EQ(answers(registry, kListId, c.held_size), answered);
        } else {
            EXPECT_THAT(registered, Succeeds());
            EXPECT_EQ(registry.get(kListId)->to_json(), offered.to_json());
        }
    }
}

// Bits that cannot be read cannot be shown to keep a revocation; a later
// list is taken without reading them, as before.
TEST(RevocationRegistry, ListsOfTheSameSecondWhoseBitsCannotBeReadAreRefused) {
    const TrustAnchor issuer = did_key_anchor();
    const auto corrupt = [&](base::Instant at) {
        nlohmann::json edited = nlohmann::json::parse(list_stamped(issuer, kListId, at, {}).to_json());
        edited["encoded_list"] = base64url_text("not deflate");
        auto read = RevocationList::from_json(edited.dump());
        EXPECT_THAT(read, Succeeds());
        return std::move(*read);
    };
    const std::string unreadable = "cryptographic operation failed: corrupt deflate stream";
    struct Case {
        const char* name;
        RevocationList held;
        RevocationList offered;
        bool replaces;
    };
    const Case cases[] = {
        {"the offered list, same second", list_stamped(issuer, kListId, {kSigned, 0}, {3}), corrupt({kSigned, 0}),
         false},
        {"the held list, same second", corrupt({kSigned, 0}), list_stamped(issuer, kListId, {kSigned, 0}, {3}), false},
        {"the offered list, a second later", list_stamped(issuer, kListId, {kSigned, 0}, {3}),
         corrupt({kSigned + 1, 0}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RevocationRegistry registry;
        ASSERT_TRUE(registry.register_list(c.held));
        const auto registered = registry.register_list(c.offered);
        if (c.replaces) {
            EXPECT_THAT(registered, Succeeds());
            EXPECT_EQ(registry.get(kListId)->to_json(), c.offered.to_json());
        } else {
            EXPECT_THAT(registered, ErrorIs(ErrorKind::Crypto, unreadable));
            EXPECT_EQ(registry.get(kListId)->to_json(), c.held.to_json());
        }
    }
}

}  // namespace
}  // namespace orvane::core
