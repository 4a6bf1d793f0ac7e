// Minting, attenuation, third-party blocks and sealing, and the verifier's
// refusal of every change to a token it did not sign.

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "biscuit/authorizer.hpp"
#include "biscuit/parser.hpp"
#include "biscuit/third_party.hpp"
#include "biscuit/token.hpp"
#include "unhurried.hpp"

namespace {

using biscuit::Biscuit;
using biscuit::BlockContent;
using biscuit::ErrorKind;
using biscuit::KeyPair;

KeyPair key_from_byte(std::uint8_t b) {
    const std::vector<std::uint8_t> seed(32, b);
    return *KeyPair::from_private_key(biscuit::Algorithm::Ed25519, seed);
}

BlockContent block(std::string_view code, const biscuit::Params& params = {}) {
    auto parsed = biscuit::parse_block(code, params);
    EXPECT_TRUE(parsed.has_value()) << parsed.error().message();
    return parsed.value_or(BlockContent{});
}

std::expected<std::size_t, biscuit::Error> authorize(const Biscuit& token, std::string_view code) {
    biscuit::Authorizer authorizer;
    authorizer.set_limits(biscuit_test::kUnhurried);
    if (auto ok = authorizer.add_code(code); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = authorizer.add_token(token); !ok) {
        return std::unexpected(ok.error());
    }
    return authorizer.authorize();
}

class TokenTest : public ::testing::Test {
protected:
    KeyPair root = key_from_byte(1);
    KeyPair third_party = key_from_byte(2);

    // Authority, a first-party block, a third-party block, then another
    // first-party block that uses a string only the third party declared.
    Biscuit chain() const {
        auto token = Biscuit::create(root, block(R"(right("file1", "read"); right("file2", "read");
            check if operation($op), ["read"].contains($op);)"));
        EXPECT_TRUE(token.has_value());
        auto attenuated = token->append(block(R"(check if resource($r), $r.starts_with("file");)"));
        EXPECT_TRUE(attenuated.has_value());
        auto request = attenuated->third_party_request();
        EXPECT_TRUE(request.has_value());
        auto request_back = biscuit::ThirdPartyRequest::from_base64(request->to_base64());
        EXPECT_TRUE(request_back.has_value());
        auto signed_block = request_back->create_block(
            block(R"(group("admins"); check if time($t), $t <= 2030-01-01T00:00:00Z;)"), third_party);
        EXPECT_TRUE(signed_block.has_value());
        auto contents = biscuit::ThirdPartyBlock::from_base64(signed_block->to_base64());
        EXPECT_TRUE(contents.has_value());
        auto with_third = attenuated->append_third_party(third_party.public_key(), *contents);
        EXPECT_TRUE(with_third.has_value()) << with_third.error().message();
        auto last =
            with_third->append(block(R"(check if group("admins") trusting {tp};)", {{"tp", third_party.public_key()}}));
        EXPECT_TRUE(last.has_value()) << last.error().message();
        return std::move(*last);
    }
};

constexpr std::string_view kAllowedRequest = R"(
    operation("read"); resource("file1"); time(2025-01-01T00:00:00Z);
    allow if true;
)";

TEST_F(TokenTest, ChainRoundTripsThroughBytesAndAuthorizes) {
    const Biscuit token = chain();
    auto parsed = Biscuit::from_bytes(token.to_bytes(), root.public_key());
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    ASSERT_EQ(parsed->block_count(), 4u);
    EXPECT_EQ(parsed->revocation_ids(), token.revocation_ids());
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(parsed->print_block(i), token.print_block(i));
    }
    EXPECT_FALSE(parsed->external_key(1).has_value());
    ASSERT_TRUE(parsed->external_key(2).has_value());
    EXPECT_EQ(*parsed->external_key(2), third_party.public_key());
    EXPECT_EQ(parsed->block(2).decoded.version, 5u);
    EXPECT_EQ(parsed->block(2).decoded.symbols, (std::vector<std::string>{"admins", "t"}));
    // The third party's symbols are its own: the next first-party block declares "admins" again.
    EXPECT_EQ(parsed->block(3).decoded.symbols, (std::vector<std::string>{"admins"}));

    auto allowed = authorize(*parsed, kAllowedRequest);
    EXPECT_TRUE(allowed.has_value()) << allowed.error().message();
    auto denied = authorize(*parsed, R"(operation("write"); resource("file1"); time(2025-01-01T00:00:00Z);
                                        allow if true;)");
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error().kind(), ErrorKind::Unauthorized);
    ASSERT_EQ(denied.error().failed_checks().size(), 1u);
    EXPECT_EQ(denied.error().failed_checks()[0].block_id, 0u);
}

TEST_F(TokenTest, Base64AcceptsPaddedAndUnpaddedText) {
    const Biscuit token = chain();
    std::string padded = token.to_base64();
    std::string unpadded = padded.substr(0, padded.find_last_not_of('=') + 1);
    for (const std::string& text : {padded, unpadded}) {
        auto parsed = Biscuit::from_base64(text, root.public_key());
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
        EXPECT_EQ(parsed->revocation_ids(), token.revocation_ids());
    }
    EXPECT_FALSE(Biscuit::from_base64("not base64!", root.public_key()).has_value());
}

TEST_F(TokenTest, SealingKeepsIdsAndEndsTheChain) {
    const Biscuit token = chain();
    auto sealed = token.seal();
    ASSERT_TRUE(sealed.has_value());
    auto parsed = Biscuit::from_bytes(sealed->to_bytes(), root.public_key());
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_TRUE(parsed->sealed());
    EXPECT_EQ(parsed->revocation_ids(), token.revocation_ids());
    EXPECT_EQ(parsed->append(block("check if true;")).error().kind(), ErrorKind::SealedToken);
    EXPECT_EQ(parsed->seal().error().kind(), ErrorKind::SealedToken);
    EXPECT_EQ(parsed->third_party_request().error().kind(), ErrorKind::SealedToken);
    EXPECT_TRUE(authorize(*parsed, kAllowedRequest).has_value());
}

TEST_F(TokenTest, SignaturesAreCheckedAgainUnderTheRootGiven) {
    const Biscuit token = chain();
    auto sealed = token.seal();
    ASSERT_TRUE(sealed.has_value());
    for (const Biscuit& value : {token, *sealed}) {
        EXPECT_TRUE(value.verify_signatures(root.public_key()).has_value());
        const auto other_root = value.verify_signatures(third_party.public_key());
        ASSERT_FALSE(other_root.has_value());
        EXPECT_EQ(other_root.error().kind(), ErrorKind::InvalidSignature);
    }
}

// A token cut short keeps valid signatures on the blocks that remain; only the
// proof betrays it. Rebuilt here by re-encoding the first blocks with the old proof.
TEST_F(TokenTest, ChangedTokensAreRefused) {
    const Biscuit token = chain();
    const biscuit::Bytes bytes = token.to_bytes();
    const biscuit::Bytes data = token.block(1).data;
    // Find block 1's bytes inside the serialized token and flip one bit there.
    const auto at = std::search(bytes.begin(), bytes.end(), data.begin(), data.end());
    ASSERT_NE(at, bytes.end());
    biscuit::Bytes flipped = bytes;
    flipped[static_cast<std::size_t>(at - bytes.begin()) + data.size() / 2] ^= 0x01;
    EXPECT_EQ(Biscuit::from_bytes(flipped, root.public_key()).error().kind(), ErrorKind::InvalidSignature);

    EXPECT_EQ(Biscuit::from_bytes(bytes, key_from_byte(9).public_key()).error().kind(), ErrorKind::InvalidSignature);

    // The authority block alone with the full token's proof.
    auto minted = Biscuit::create(root, block("right(1);"));
    auto longer = minted->append(block("check if false;"));
    auto shorter_bytes = minted->to_bytes();
    auto longer_bytes = longer->to_bytes();
    // Swap in the longer token's proof (the last 34 bytes: tag, length, secret).
    std::copy(longer_bytes.end() - 34, longer_bytes.end(), shorter_bytes.end() - 34);
    EXPECT_EQ(Biscuit::from_bytes(shorter_bytes, root.public_key()).error().kind(), ErrorKind::InvalidProof);
}

TEST_F(TokenTest, ThirdPartyBlocksAreBoundToTheirPosition) {
    auto token = Biscuit::create(root, block("right(1);"));
    auto other = Biscuit::create(root, block("right(2);"));
    auto request = token->third_party_request();
    auto signed_block = request->create_block(block("group(\"admins\");"), third_party);
    ASSERT_TRUE(signed_block.has_value());
    // Made for one token, refused by another.
    EXPECT_EQ(other->append_third_party(*signed_block).error().kind(), ErrorKind::InvalidSignature);
    // The holder may insist on the signer.
    EXPECT_EQ(token->append_third_party(key_from_byte(7).public_key(), *signed_block).error().kind(),
              ErrorKind::InvalidSignature);
    EXPECT_TRUE(token->append_third_party(*signed_block).has_value());
}

TEST_F(TokenTest, RequestsWithAKeyListAreRefused) {
    const std::string key(64, 'a');
    const auto k = *orvane::base::hex_decode(key);
    biscuit::Bytes request = {0x0a, 0x24, 0x08, 0x00, 0x12, 0x20};
    request.insert(request.end(), k.begin(), k.end());
    EXPECT_TRUE(biscuit::ThirdPartyRequest::from_bytes(request).has_value());
    request.insert(request.end(), {0x12, 0x24, 0x08, 0x00, 0x12, 0x20});
    request.insert(request.end(), k.begin(), k.end());
    EXPECT_EQ(biscuit::ThirdPartyRequest::from_bytes(request).error().kind(), ErrorKind::Deserialization);
}

TEST_F(TokenTest, RootKeyIdSelectsTheKey) {
    const KeyPair other = key_from_byte(5);
    auto token = Biscuit::create(other, block("right(1);"), 7);
    ASSERT_TRUE(token.has_value());
    const biscuit::RootKeyProvider provider =
        [&](std::optional<std::uint32_t> id) -> std::optional<biscuit::PublicKey> {
        if (id == 7u) {
            return other.public_key();
        }
        return root.public_key();
    };
    auto parsed = Biscuit::from_bytes(token->to_bytes(), provider);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->root_key_id(), 7u);
    const biscuit::RootKeyProvider none = [](std::optional<std::uint32_t>) { return std::nullopt; };
    EXPECT_EQ(Biscuit::from_bytes(token->to_bytes(), none).error().kind(), ErrorKind::InvalidSignature);
}

TEST_F(TokenTest, BlocksWithUnsafeRulesAreNotSigned) {
    EXPECT_EQ(
        Biscuit::create(root, BlockContent{{}, {biscuit::Rule{{"a", {biscuit::var("x")}}, {}, {}, {}}}, {}, {}, {}})
            .error()
            .kind(),
        ErrorKind::InvalidRule);
}

TEST_F(TokenTest, WrittenVersionIsTheLowestThatHoldsTheBlock) {
    const struct {
        const char* code;
        std::uint32_t version;
    } cases[] = {
        {"right(1); check if right($x), $x > 0;", 3},
        {"check all right($x), $x > 0;", 4},
        {"check if 1 != 2;", 4},
        {"check if (1 | 2) == 3;", 4},
        {"check if right(1) trusting authority;", 4},
        {"trusting previous; check if right(1);", 4},
    };
    for (const auto& c : cases) {
        auto token = Biscuit::create(root, block(c.code));
        ASSERT_TRUE(token.has_value()) << c.code;
        auto parsed = Biscuit::from_bytes(token->to_bytes(), root.public_key());
        ASSERT_TRUE(parsed.has_value()) << c.code << ": " << parsed.error().message();
        EXPECT_EQ(parsed->block(0).decoded.version, c.version) << c.code;
    }
}

TEST_F(TokenTest, TooManyBlocksAreRefusedBeforeVerification) {
    auto token = Biscuit::create(root, block("right(1);"));
    for (int i = 0; i < 4; ++i) {
        token = token->append(block("check if true;"));
        ASSERT_TRUE(token.has_value());
    }
    biscuit::ParseLimits limits;
    limits.max_blocks = 3;
    EXPECT_EQ(Biscuit::from_bytes(token->to_bytes(), root.public_key(), limits).error().kind(), ErrorKind::TooLarge);
    limits.max_blocks = 256;
    limits.max_size = 100;
    EXPECT_EQ(Biscuit::from_bytes(token->to_bytes(), root.public_key(), limits).error().kind(), ErrorKind::TooLarge);
}

}  // namespace

namespace {

// P-256 keys can stand wherever Ed25519 keys do: root, third party, trust.
TEST(P256Keys, SignVerifyAndTrust) {
    auto root = KeyPair::generate(biscuit::Algorithm::Secp256r1);
    auto signer = KeyPair::generate(biscuit::Algorithm::Secp256r1);
    ASSERT_TRUE(root.has_value() && signer.has_value());
    EXPECT_EQ(root->public_key().bytes().size(), 33u);
    auto text = biscuit::PublicKey::from_text(signer->public_key().to_text());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, signer->public_key());
    EXPECT_TRUE(signer->public_key().to_text().starts_with("secp256r1/"));

    auto token =
        Biscuit::create(*root, block("right(1); check if group(\"a\") trusting {k};", {{"k", signer->public_key()}}));
    ASSERT_TRUE(token.has_value()) << token.error().message();
    auto request = token->third_party_request();
    auto signed_block = request->create_block(block("group(\"a\");"), *signer);
    ASSERT_TRUE(signed_block.has_value());
    auto full = token->append_third_party(*signed_block);
    ASSERT_TRUE(full.has_value()) << full.error().message();

    auto parsed = Biscuit::from_bytes(full->to_bytes(), root->public_key());
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(*parsed->external_key(1), signer->public_key());
    EXPECT_TRUE(authorize(*parsed, "allow if true;").has_value());
    auto other = KeyPair::generate(biscuit::Algorithm::Secp256r1);
    EXPECT_EQ(Biscuit::from_bytes(full->to_bytes(), other->public_key()).error().kind(), ErrorKind::InvalidSignature);

    // Imported from its scalar, the key signs as before.
    auto imported = KeyPair::from_private_key(biscuit::Algorithm::Secp256r1, root->private_key());
    ASSERT_TRUE(imported.has_value());
    EXPECT_EQ(imported->public_key(), root->public_key());
}

TEST(P256Keys, MalformedKeysAreRefused) {
    const struct {
        const char* text;
        ErrorKind kind;
    } cases[] = {
        {"secp256r1/04", ErrorKind::InvalidKey},
        {"secp256r1/0400000000000000000000000000000000000000000000000000000000000000000", ErrorKind::InvalidKey},
        {"secp256r1/040000000000000000000000000000000000000000000000000000000000000000", ErrorKind::InvalidKey},
        {"ed25519/00", ErrorKind::InvalidKey},
        {"rsa/00", ErrorKind::UnsupportedAlgorithm},
        {"ed25519", ErrorKind::InvalidKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto key = biscuit::PublicKey::from_text(c.text);
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error().kind(), c.kind);
    }
    EXPECT_EQ(KeyPair::from_private_key(biscuit::Algorithm::Secp256r1, biscuit::Bytes(32, 0)).error().kind(),
              ErrorKind::InvalidKey);
    EXPECT_EQ(KeyPair::from_private_key(biscuit::Algorithm::Secp256r1, biscuit::Bytes(32, 0xff)).error().kind(),
              ErrorKind::InvalidKey);
}

}  // namespace

#include "biscuit/biscuit.hpp"

namespace {

// The example at the top of biscuit.hpp, as written there.
TEST(UmbrellaHeader, ExampleRuns) {
    using namespace biscuit;
    KeyPair root = *KeyPair::generate();
    auto token = Biscuit::create(root, *parse_block(R"(right("file1", "read");)"));
    auto narrower = token->append(*parse_block("check if resource($r), $r == {file};", {{"file", string("file1")}}));
    std::string wire = narrower->to_base64();

    auto received = Biscuit::from_base64(wire, root.public_key());
    ASSERT_TRUE(received.has_value());
    Authorizer authorizer;
    authorizer.set_limits(biscuit_test::kUnhurried);
    ASSERT_TRUE(
        authorizer
            .add_code("resource({r}); operation(\"read\"); allow if right({r}, \"read\");", {{"r", string("file1")}})
            .has_value());
    ASSERT_TRUE(authorizer.add_token(std::move(*received)).has_value());
    auto decision = authorizer.authorize();
    ASSERT_TRUE(decision.has_value()) << decision.error().message();
    EXPECT_EQ(*decision, 0u);
}

}  // namespace
