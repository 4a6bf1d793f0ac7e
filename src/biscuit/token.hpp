#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "biscuit/datalog.hpp"
#include "biscuit/keys.hpp"
#include "biscuit/wire.hpp"

namespace biscuit {

// A third party's signature over a block, bound to the token position it
// was made for.
struct ExternalSignature {
    PublicKey public_key;
    Bytes signature;
};

// One verified block of a token.
struct TokenBlock {
    Bytes data;  // the signed bytes, kept verbatim
    PublicKey next_key;
    Bytes signature;
    std::optional<ExternalSignature> external;
    DecodedBlock decoded;
};

// Caps applied before and while reading a token, so that hostile input is
// refused before it costs much.
struct ParseLimits {
    std::size_t max_size = 1 << 20;  // bytes of the serialized token
    std::size_t max_blocks = 256;    // authority block included
};

// Asked for the root public key, with the token's unsigned key id hint.
using RootKeyProvider = std::function<std::optional<PublicKey>(std::optional<std::uint32_t> root_key_id)>;

class ThirdPartyRequest;
class ThirdPartyBlock;

// A Biscuit token whose signatures and proof have been verified (or that was
// made here). A value: every operation that extends it returns a new token.
class Biscuit {
public:
    // A root whose point was left unchecked (PublicKey::from_bytes_unchecked_point)
    // and is none fails as the authority block's signature does.
    static std::expected<Biscuit, Error> from_bytes(ByteView bytes, const PublicKey& root,
                                                    const ParseLimits& limits = {});
    static std::expected<Biscuit, Error> from_bytes(ByteView bytes, const RootKeyProvider& root,
                                                    const ParseLimits& limits = {});
    // URL-safe Base64, with or without padding.
    static std::expected<Biscuit, Error> from_base64(std::string_view text, const PublicKey& root,
                                                     const ParseLimits& limits = {});

    // Mints a token: the authority block signed by the root key, and a fresh
    // next key from the random source.
    static std::expected<Biscuit, Error> create(const KeyPair& root, const BlockContent& authority,
                                                std::optional<std::uint32_t> root_key_id = std::nullopt);

    Bytes to_bytes() const;
    std::string to_base64() const;  // URL-safe, padded

    // Appends a first-party block signed with the token's next secret.
    std::expected<Biscuit, Error> append(const BlockContent& block) const;
    // Replaces the next secret with a final signature; no block can follow.
    std::expected<Biscuit, Error> seal() const;
    bool sealed() const { return !next_secret_; }

    // What a third party needs to sign a block for this token's next position.
    std::expected<ThirdPartyRequest, Error> third_party_request() const;
    // Appends a block signed by a third party, after checking its external
    // signature against this token's next position.
    std::expected<Biscuit, Error> append_third_party(const ThirdPartyBlock& block) const;
    // The same, and also requires that the block be signed by `expected_signer`.
    std::expected<Biscuit, Error> append_third_party(const PublicKey& expected_signer,
                                                     const ThirdPartyBlock& block) const;

    // Whether this token, serialized as `bytes`, is within `limits`: the
    // caps from_bytes applies before it reads a token, with the same errors.
    std::expected<void, Error> check_limits(ByteView bytes, const ParseLimits& limits = {}) const;

    // Checks every signature again under `root`, the seal's included. The
    // proof of an unsealed token is a property of the value, checked when it
    // was read or made.
    std::expected<void, Error> verify_signatures(const PublicKey& root) const;

    std::size_t block_count() const { return blocks_.size(); }
    const TokenBlock& block(std::size_t index) const { return blocks_.at(index); }
    // The third party that signed block `index`, if any.
    std::optional<PublicKey> external_key(std::size_t index) const;
    // One per block, authority first: the bytes of each block's signature.
    std::vector<Bytes> revocation_ids() const;
    std::string print_block(std::size_t index) const;
    std::optional<std::uint32_t> root_key_id() const { return root_key_id_; }

private:
    Biscuit() = default;
    std::expected<Biscuit, Error> append_signed(Bytes data, DecodedBlock decoded,
                                                std::optional<ExternalSignature> external) const;

    std::optional<std::uint32_t> root_key_id_;
    std::vector<TokenBlock> blocks_;
    std::optional<KeyPair> next_secret_;  // absent once sealed
    Bytes final_signature_;
    // The tables the next first-party block resolves against.
    SymbolTable symbols_;
    KeyTable keys_;
};

}  // namespace biscuit
