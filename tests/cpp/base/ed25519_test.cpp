#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/ed25519.hpp"
#include "base/edwards25519.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"
#include "support/ed25519_defective_keys.hpp"

namespace orvane::base::ed25519 {
namespace {

Bytes unhex(std::string_view text) { return *hex_decode(text); }

struct Rfc8032Case {
    const char* name;
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
};

// RFC 8032 section 7.1, TEST 1 to 3.
const Rfc8032Case kRfc8032[] = {
    {"test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
     "24655141438e7a100b"},
    {"test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
     "eeb00d291612bb0c00"},
    {"test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
     "8dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032Vectors) {
    for (const auto& c : kRfc8032) {
        SCOPED_TRACE(c.name);
        const Bytes seed = unhex(c.seed);
        const KeyPair pair = KeyPair::from_seed(std::span<const std::uint8_t, kSeedSize>(seed.data(), kSeedSize));
        EXPECT_EQ(hex_encode(pair.public_key()), c.public_key);
        const Bytes message = unhex(c.message);
        const auto signature = pair.sign(message);
        EXPECT_EQ(hex_encode(signature), c.signature);
        EXPECT_TRUE(verify(pair.public_key(), message, signature));
        EXPECT_TRUE(verify_exact(pair.public_key(), message, signature));
    }
}

// A signer whose secret scalar is known, to build signatures that libsodium
// refuses but the rule accepts.
struct KnownScalarSigner {
    KnownScalarSigner() {
        const std::array<std::uint8_t, 32> seed{7};
        std::array<std::uint8_t, 64> expanded{};
        crypto_hash_sha512(expanded.data(), seed.data(), seed.size());
        expanded[0] &= 248;
        expanded[31] &= 127;
        expanded[31] |= 64;
        std::array<std::uint8_t, 64> wide{};
        std::memcpy(wide.data(), expanded.data(), 32);
        crypto_core_ed25519_scalar_reduce(scalar.data(), wide.data());
        crypto_scalarmult_ed25519_base_noclamp(public_key.data(), scalar.data());
    }

    // k = SHA-512(R || A || M) mod L
    std::array<std::uint8_t, 32> challenge(ByteView r, ByteView message) const {
        std::array<std::uint8_t, 64> digest{};
        crypto_hash_sha512_state state;
        crypto_hash_sha512_init(&state);
        crypto_hash_sha512_update(&state, r.data(), r.size());
        crypto_hash_sha512_update(&state, public_key.data(), public_key.size());
        crypto_hash_sha512_update(&state, message.data(), message.size());
        crypto_hash_sha512_final(&state, digest.data());
        std::array<std::uint8_t, 32> k{};
        crypto_core_ed25519_scalar_reduce(k.data(), digest.data());
        return k;
    }

    std::array<std::uint8_t, 32> scalar{};
    std::array<std::uint8_t, 32> public_key{};
};

Bytes encoding_of_y(std::uint8_t low_byte, bool sign, std::uint8_t fill = 0, std::uint8_t top = 0) {
    Bytes out(32, fill);
    out[0] = low_byte;
    out[31] = static_cast<std::uint8_t>(top | (sign ? 0x80 : 0));
    return out;
}

TEST(Ed25519, RuleDecidesWhatLibsodiumRefuses) {
    const Bytes message = {'h', 'i'};
    const Bytes identity = encoding_of_y(1, false);
    const Bytes identity_sign_bit = encoding_of_y(1, true);
    const Bytes identity_non_canonical = encoding_of_y(0xee, false, 0xff, 0x7f);  // y = p + 1
    const Bytes no_point = encoding_of_y(2, false);                               // y = 2 has no x
    Bytes r_identity_s_zero = identity;
    r_identity_s_zero.resize(64, 0);

    // A signature with the identity as R made by a real key: S = k * a.
    const KnownScalarSigner signer;
    Bytes small_r_signature = identity;
    const auto k = signer.challenge(identity, message);
    std::array<std::uint8_t, 32> s{};
    crypto_core_ed25519_scalar_mul(s.data(), k.data(), signer.scalar.data());
    small_r_signature.insert(small_r_signature.end(), s.begin(), s.end());

    Bytes high_s_signature = small_r_signature;
    high_s_signature[63] |= 0x10;  // S + a multiple of 2^252, beyond L
    Bytes wrong_s = small_r_signature;
    wrong_s[32] ^= 1;

    struct Case {
        const char* name;
        Bytes key;
        Bytes signature;
        std::optional<VerifyFailure> failure;
    };
    const Case cases[] = {
        {"identity key, identity R, zero S", identity, r_identity_s_zero, VerifyFailure::KeySmallOrder},
        {"identity key with the sign bit set", identity_sign_bit, r_identity_s_zero, VerifyFailure::KeyNotCanonical},
        {"non-canonical identity key", identity_non_canonical, r_identity_s_zero, VerifyFailure::KeyNotCanonical},
        {"small-order R from a real key", Bytes(signer.public_key.begin(), signer.public_key.end()), small_r_signature,
         std::nullopt},
        {"small-order R, wrong S", Bytes(signer.public_key.begin(), signer.public_key.end()), wrong_s,
         VerifyFailure::Equation},
        {"small-order R, S beyond the order", Bytes(signer.public_key.begin(), signer.public_key.end()),
         high_s_signature, VerifyFailure::ScalarNotCanonical},
        {"key without a point", no_point, r_identity_s_zero, VerifyFailure::PointDecompression},
        {"key without a point beats a short signature", no_point, Bytes(63, 0), VerifyFailure::PointDecompression},
        {"short key beats everything", Bytes(31, 0), Bytes(3, 0), VerifyFailure::KeyLength},
        {"small-order key beats a long signature", identity, Bytes(65, 0), VerifyFailure::KeySmallOrder},
        {"long signature", Bytes(signer.public_key.begin(), signer.public_key.end()), Bytes(65, 0),
         VerifyFailure::SignatureLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto* check : {&verify, &verify_exact}) {
            const auto result = check(c.key, message, c.signature);
            if (c.failure) {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error(), *c.failure);
            } else {
                EXPECT_TRUE(result);
            }
        }
    }
}

// Under the order-two key (y = p - 1), R = identity and S = 0 satisfy the
// equation exactly when k is even: anyone could sign half of all messages.
// Messages are searched until both parities have been seen; the key is
// refused either way.
TEST(Ed25519, OrderTwoKeyIsRefusedWhereTheEquationHolds) {
    const Bytes key = encoding_of_y(0xec, false, 0xff, 0x7f);
    Bytes signature(32, 0);
    signature[0] = 1;
    signature.resize(64, 0);
    bool saw_even = false, saw_odd = false;
    for (std::uint8_t m = 0; m < 32 && !(saw_even && saw_odd); ++m) {
        const Bytes message{m};
        std::array<std::uint8_t, 64> digest{};
        crypto_hash_sha512_state state;
        crypto_hash_sha512_init(&state);
        crypto_hash_sha512_update(&state, signature.data(), 32);
        crypto_hash_sha512_update(&state, key.data(), key.size());
        crypto_hash_sha512_update(&state, message.data(), message.size());
        crypto_hash_sha512_final(&state, digest.data());
        std::array<std::uint8_t, 32> k{};
        crypto_core_ed25519_scalar_reduce(k.data(), digest.data());
        const bool even = (k[0] & 1) == 0;
        (even ? saw_even : saw_odd) = true;
        for (auto* check : {&verify, &verify_exact}) {
            const auto result = check(key, message, signature);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), VerifyFailure::KeySmallOrder);
        }
        EXPECT_FALSE(verify_strict(key, message, signature));
    }
    EXPECT_TRUE(saw_even && saw_odd);
}

// The small-order keys are found by their bytes; the table they are checked
// against here is built by group arithmetic instead: the multiples of one
// point of order 8.
TEST(Ed25519, KeyDefectFindsEveryTorsionPoint) {
    namespace ed = edwards25519;
    const auto generator = ed::decompress(unhex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"));
    ASSERT_TRUE(generator);
    std::vector<std::string> torsion;
    ed::Point multiple = ed::identity();
    for (int i = 0; i < 8; ++i) {
        const ed::Encoding encoded = ed::compress(multiple);
        torsion.push_back(hex_encode(encoded));
        EXPECT_EQ(key_defect(encoded), KeyDefect::SmallOrder) << i;
        multiple = ed::add(multiple, *generator);
    }
    EXPECT_EQ(hex_encode(ed::compress(multiple)), torsion.front());  // order 8: back to the neutral point
    std::ranges::sort(torsion);
    EXPECT_EQ(std::set<std::string>(torsion.begin(), torsion.end()).size(), 8u);

    std::vector<std::string> listed;
    for (const auto& key : fixtures::kDefectiveEd25519Keys) {
        if (key.defect == KeyDefect::SmallOrder) listed.push_back(key.hex);
    }
    std::ranges::sort(listed);
    EXPECT_EQ(listed, torsion);
}

// Each defective key names a point, libsodium refuses it as a key, and the
// rule refuses it for its defect on both paths, so the signature that verifies
// for every message under a small-order key (R the neutral point, S = 0)
// forges nothing.
TEST(Ed25519, DefectiveKeysAreRefusedWhereverTheyAreChecked) {
    Bytes neutral_r_zero_s = encoding_of_y(1, false);
    neutral_r_zero_s.resize(64, 0);
    for (const auto& key : fixtures::kDefectiveEd25519Keys) {
        SCOPED_TRACE(key.name);
        const Bytes bytes = unhex(key.hex);
        ASSERT_TRUE(edwards25519::decompress(bytes));
        EXPECT_EQ(crypto_core_ed25519_is_valid_point(bytes.data()), 0);
        EXPECT_EQ(key_defect(bytes), key.defect);
        const VerifyFailure expected =
            key.defect == KeyDefect::SmallOrder ? VerifyFailure::KeySmallOrder : VerifyFailure::KeyNotCanonical;
        for (const std::uint8_t m : {0, 1, 2, 3}) {
            const Bytes message{m};
            for (auto* check : {&verify, &verify_exact}) {
                const auto result = check(bytes, message, neutral_r_zero_s);
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error(), expected);
            }
            EXPECT_FALSE(verify_strict(bytes, message, neutral_r_zero_s));
        }
    }
    EXPECT_EQ(key_defect_text(KeyDefect::SmallOrder), "Ed25519 public key has small order");
    EXPECT_EQ(key_defect_text(KeyDefect::NotCanonical), "Ed25519 public key is not canonically encoded");
}

TEST(Ed25519, HonestKeysHaveNoDefect) {
    for (int round = 0; round < 200; ++round) {
        auto pair = KeyPair::generate();
        ASSERT_TRUE(pair);
        Bytes key(pair->public_key().begin(), pair->public_key().end());
        EXPECT_EQ(key_defect(key), std::nullopt) << hex_encode(key);
        key[31] ^= 0x80;  // the negated point: as sound
        EXPECT_EQ(key_defect(key), std::nullopt) << hex_encode(key);
    }
    EXPECT_EQ(key_defect(unhex("5866666666666666666666666666666666666666666666666666666666666666")), std::nullopt);
    EXPECT_EQ(key_defect(Bytes(31, 0)), std::nullopt);  // the length is the verifier's to report
    EXPECT_EQ(key_defect(Bytes(33, 0)), std::nullopt);
}

// Where libsodium's stricter checks do not apply, the exact path must decide
// exactly as libsodium does.
TEST(Ed25519, ExactPathAgreesWithLibsodium) {
    for (int round = 0; round < 200; ++round) {
        auto pair = KeyPair::generate();
        ASSERT_TRUE(pair);
        Bytes message(static_cast<std::size_t>(round % 37));
        ASSERT_TRUE(orvane::base::fill_random(message));
        auto signature_array = pair->sign(message);
        Bytes signature(signature_array.begin(), signature_array.end());
        if (round % 2 == 1)
            signature[static_cast<std::size_t>(round) % 64] ^= static_cast<std::uint8_t>(1 << (round % 8));
        const bool strict = verify_strict(pair->public_key(), message, signature);
        EXPECT_EQ(static_cast<bool>(verify_exact(pair->public_key(), message, signature)), strict);
        EXPECT_EQ(static_cast<bool>(verify(pair->public_key(), message, signature)), strict);
    }
}

// The fast path trusts a libsodium refusal unless libsodium's extra
// strictness may explain it. Over keys and R values of every awkward kind
// (small order with either sign bit, non-canonical y, no point, large order)
// it must decide exactly as the exact path does.
TEST(Ed25519, FastPathAgreesWithExactPathOnAwkwardPoints) {
    const char* encodings[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",  // y = 0, order 4
        "0100000000000000000000000000000000000000000000000000000000000000",  // identity
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = -1, order 2
        "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p, i.e. 0
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1, i.e. 1
        "f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 3: large order, non-canonical
        "0200000000000000000000000000000000000000000000000000000000000000",  // no point
        "5866666666666666666666666666666666666666666666666666666666666666",  // the base point
    };
    std::vector<Bytes> points;
    for (const char* hex : encodings) {
        Bytes point = unhex(hex);
        points.push_back(point);
        point[31] ^= 0x80;
        points.push_back(point);
    }
    for (std::size_t i = 0; i < 14; i += 2) {  // the seven small-order encodings
        const auto point = edwards25519::decompress(points[i]);
        ASSERT_TRUE(point) << i;
        EXPECT_TRUE(edwards25519::has_small_order(*point)) << i;
    }
    const Bytes scalars[] = {Bytes(32, 0), unhex("0100000000000000000000000000000000000000000000000000000000000000"),
                             unhex("0800000000000000000000000000000000000000000000000000000000000000")};
    int accepted = 0;
    for (const auto& key : points) {
        for (const auto& r : points) {
            for (const auto& s : scalars) {
                Bytes signature = r;
                signature.insert(signature.end(), s.begin(), s.end());
                for (const std::uint8_t m : {0, 1}) {
                    const Bytes message{m};
                    const auto fast = verify(key, message, signature);
                    const auto exact = verify_exact(key, message, signature);
                    ASSERT_EQ(static_cast<bool>(fast), static_cast<bool>(exact));
                    if (!fast) {
                        ASSERT_EQ(fast.error(), exact.error());
                    }
                    accepted += fast ? 1 : 0;
                }
            }
        }
    }
    // The keys that these signatures could forge for are all refused, and no
    // sound key among them is forged.
    EXPECT_EQ(accepted, 0);
}

TEST(Edwards25519, CompressIsCanonical) {
    namespace ed = edwards25519;
    EXPECT_EQ(hex_encode(ed::compress(ed::base_point())),
              "5866666666666666666666666666666666666666666666666666666666666666");
    EXPECT_EQ(hex_encode(ed::compress(ed::identity())),
              "0100000000000000000000000000000000000000000000000000000000000000");
    // y = p + 1 decodes to the identity and re-encodes canonically.
    const auto non_canonical = ed::decompress(encoding_of_y(0xee, false, 0xff, 0x7f));
    ASSERT_TRUE(non_canonical);
    EXPECT_EQ(ed::compress(*non_canonical), ed::compress(ed::identity()));
    EXPECT_FALSE(ed::y_is_canonical(encoding_of_y(0xee, false, 0xff, 0x7f)));
    EXPECT_TRUE(ed::y_is_canonical(encoding_of_y(0xec, true, 0xff, 0x7f)));
    EXPECT_TRUE(ed::has_small_order(*ed::decompress(encoding_of_y(0xec, false, 0xff, 0x7f))));
    EXPECT_FALSE(ed::has_small_order(ed::base_point()));
}

}  // namespace
}  // namespace orvane::base::ed25519
