// Ed25519 public keys from outside: 32 bytes that do not decode to a curve
// point, or decode to one of small order, or are a second encoding of a
// point, are refused as keys by every reader, never reported as a signature
// that does not verify.

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "support/ed25519_defective_keys.hpp"
#include "biscuit/parser.hpp"
#include "biscuit/third_party.hpp"
#include "biscuit/token.hpp"
#include "biscuit/wire.hpp"

namespace {

using biscuit::Algorithm;
using biscuit::Biscuit;
using biscuit::Bytes;
using biscuit::ByteView;
using biscuit::Error;
using biscuit::ErrorKind;
using biscuit::KeyPair;
using biscuit::PublicKey;

// Encodings whose y coordinate has no x on the curve, worked out apart from
// this library with plain modular arithmetic.
struct Encoding {
    const char* what;
    const char* hex;
};
constexpr Encoding kNonPoints[] = {
    {"y = 2", "0200000000000000000000000000000000000000000000000000000000000000"},
    {"y = 7, sign bit set", "0700000000000000000000000000000000000000000000000000000000000080"},
    {"y = p + 2, read as 2", "efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
    {"random-looking bytes", "1be99dc3bbffe930f3a4daaf899b62c22dd6ac74bdb58793016955f25181cad2"},
};

Bytes bytes_of(const char* hex) { return *orvane::base::hex_decode(hex); }

KeyPair key_from_byte(std::uint8_t b) { return *KeyPair::from_private_key(Algorithm::Ed25519, Bytes(32, b)); }

biscuit::BlockContent block(std::string_view code, const biscuit::Params& params = {}) {
    return *biscuit::parse_block(code, params);
}

// `message` with every copy of `key`'s bytes replaced by `replacement`; a
// fixture that does not carry the key at all is a broken fixture.
Bytes with_key_replaced(Bytes message, const PublicKey& key, ByteView replacement) {
    const ByteView old = key.bytes();
    std::size_t copies = 0;
    for (auto at = std::ranges::search(message, old).begin(); at != message.end();
         at = std::ranges::search(at + 1, message.end(), old.begin(), old.end()).begin()) {
        std::ranges::copy(replacement, at);
        ++copies;
    }
    EXPECT_GT(copies, 0u) << "the message does not carry the key";
    return message;
}

// The outcome of one reader given 32 key bytes; only its error matters.
using Reader = std::function<std::expected<void, Error>(ByteView key)>;

template <typename T>
std::expected<void, Error> outcome(const std::expected<T, Error>& read) {
    if (!read) return std::unexpected(read.error());
    return {};
}

struct KeyReader {
    const char* what;
    ErrorKind kind;     // the parser reports every refusal as a parse error
    PublicKey written;  // the key the reader's input was written with
    Reader read;
};

// Reading `token` with one of its envelope keys replaced.
Reader token_reader(const Biscuit& token, const PublicKey& root, const PublicKey& replaced) {
    return [bytes = token.to_bytes(), root, replaced](ByteView key) {
        return outcome(Biscuit::from_bytes(with_key_replaced(bytes, replaced, key), root));
    };
}

std::vector<KeyReader> key_readers() {
    const KeyPair root = key_from_byte(1);
    const KeyPair third_party = key_from_byte(2);
    const Biscuit token = *Biscuit::create(root, block("right(1);"));
    const Biscuit two_blocks = *token.append(block("check if true;"));
    const biscuit::ThirdPartyRequest request = *token.third_party_request();
    const biscuit::ThirdPartyBlock signed_block = *request.create_block(block("group(\"a\");"), third_party);
    const Biscuit with_third = *token.append_third_party(signed_block);
    const PublicKey trusted = key_from_byte(3).public_key();
    const PublicKey& next_key = token.block(0).next_key;

    return {
        {"PublicKey::from_bytes", ErrorKind::InvalidKey, trusted,
         [](ByteView key) { return outcome(PublicKey::from_bytes(Algorithm::Ed25519, key)); }},
        {"PublicKey::from_text", ErrorKind::InvalidKey, trusted,
         [](ByteView key) { return outcome(PublicKey::from_text("ed25519/" + orvane::base::hex_encode(key))); }},
        {"a trusting clause in Datalog text", ErrorKind::Parse, trusted,
         [](ByteView key) {
             return outcome(
                 biscuit::parse_block("check if right(1) trusting ed25519/" + orvane::base::hex_encode(key) + ";"));
         }},
        {"a block's public key table", ErrorKind::InvalidKey, trusted,
         [trusted](ByteView key) {
             biscuit::SymbolTable symbols;
             biscuit::KeyTable keys;
             const Bytes written =
                 biscuit::encode_block(block("check if right(1) trusting {k};", {{"k", trusted}}), symbols, keys, 4);
             biscuit::SymbolTable read_symbols;
             biscuit::KeyTable read_keys;
             return outcome(
                 biscuit::decode_block(with_key_replaced(written, trusted, key), read_symbols, read_keys, false));
         }},
        // A token's keys are each settled by a different check: the next
        // block's signature, the proof's secret, the seal, an external
        // signature.
        {"the next key of a block that signs another", ErrorKind::InvalidKey, next_key,
         token_reader(two_blocks, root.public_key(), next_key)},
        {"the next key of the last block", ErrorKind::InvalidKey, next_key,
         token_reader(token, root.public_key(), next_key)},
        {"the next key of a sealed token's last block", ErrorKind::InvalidKey, next_key,
         token_reader(*token.seal(), root.public_key(), next_key)},
        {"a third-party block's external key in a token", ErrorKind::InvalidKey, third_party.public_key(),
         token_reader(with_third, root.public_key(), third_party.public_key())},
        {"a third-party request's previous key", ErrorKind::InvalidKey, next_key,
         [request, next_key](ByteView key) {
             return outcome(
                 biscuit::ThirdPartyRequest::from_bytes(with_key_replaced(request.to_bytes(), next_key, key)));
         }},
        {"a third-party block's external key", ErrorKind::InvalidKey, third_party.public_key(),
         [signed_block, third_party](ByteView key) {
             return outcome(biscuit::ThirdPartyBlock::from_bytes(
                 with_key_replaced(signed_block.to_bytes(), third_party.public_key(), key)));
         }},
    };
}

TEST(Ed25519Keys, BytesThatAreNoCurvePointAreRefusedByEveryReader) {
    for (const KeyReader& reader : key_readers()) {
        SCOPED_TRACE(reader.what);
        // The input reads as it was written.
        const auto control = reader.read(reader.written.bytes());
        EXPECT_TRUE(control.has_value()) << control.error().message();
        for (const Encoding& c : kNonPoints) {
            SCOPED_TRACE(c.what);
            const auto read = reader.read(bytes_of(c.hex));
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().kind(), reader.kind);
            EXPECT_NE(read.error().message().find("Ed25519 public key is not a curve point"), std::string::npos)
                << read.error().message();
        }
    }
}

// A key anyone could sign for (small order), and a second encoding of a
// point, are refused as keys by the same readers, with the defect named.
TEST(Ed25519Keys, DefectiveKeysAreRefusedByEveryReader) {
    for (const KeyReader& reader : key_readers()) {
        SCOPED_TRACE(reader.what);
        for (const auto& c : orvane::fixtures::kDefectiveEd25519Keys) {
            SCOPED_TRACE(c.name);
            const auto read = reader.read(bytes_of(c.hex));
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().kind(), reader.kind);
            EXPECT_NE(read.error().message().find(orvane::base::ed25519::key_defect_text(c.defect)),
                      std::string::npos)
                << read.error().message();
        }
    }
}

// Both encodings of a sound point, x even and x odd, are keys, and read back
// as written.
TEST(Ed25519Keys, EitherSignOfASoundPointIsAKey) {
    for (const char* hex : {"5866666666666666666666666666666666666666666666666666666666666666",
                            "58666666666666666666666666666666666666666666666666666666666666e6"}) {
        const auto key = PublicKey::from_bytes(Algorithm::Ed25519, bytes_of(hex));
        ASSERT_TRUE(key.has_value()) << hex << ": " << key.error().message();
        EXPECT_EQ(key->to_text(), std::string("ed25519/") + hex);
    }
}

}  // namespace
