#include "biscuit/token.hpp"

#include <google/protobuf/arena.h>

#include "base/secret.hpp"
#include "biscuit/base64.hpp"
#include "biscuit/printer.hpp"
#include "biscuit/proto_util.hpp"
#include "biscuit/schema.pb.h"
#include "biscuit/signature.hpp"
#include "biscuit/third_party.hpp"

namespace biscuit {

namespace schema = format::schema;

namespace {

std::expected<PublicKey, Error> read_key(const schema::PublicKey& key) {
    return PublicKey::from_bytes(static_cast<Algorithm>(key.algorithm()), as_view(key.key()));
}

void write_key(const PublicKey& key, schema::PublicKey& out) {
    out.set_algorithm(static_cast<schema::PublicKey::Algorithm>(key.algorithm()));
    out.set_key(std::string(key.bytes().begin(), key.bytes().end()));
}

Bytes copy_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The envelope of one block, read but not yet trusted.
struct Envelope {
    Bytes data;
    PublicKey next_key;
    Bytes signature;
    std::optional<ExternalSignature> external;
};

std::expected<Envelope, Error> read_envelope(const schema::SignedBlock& block) {
    if (block.has_version() && block.version() != 0) {
        return std::unexpected(
            Error(ErrorKind::UnsupportedVersion, "signature format " + std::to_string(block.version())));
    }
    auto next_key = read_key(block.nextkey());
    if (!next_key) {
        return std::unexpected(next_key.error());
    }
    Envelope out{copy_bytes(block.block()), std::move(*next_key), copy_bytes(block.signature()), std::nullopt};
    if (block.has_externalsignature()) {
        auto key = read_key(block.externalsignature().publickey());
        if (!key) {
            return std::unexpected(key.error());
        }
        out.external = ExternalSignature{std::move(*key), copy_bytes(block.externalsignature().signature())};
    }
    return out;
}

}  // namespace

std::expected<Biscuit, Error> Biscuit::from_bytes(ByteView bytes, const PublicKey& root, const ParseLimits& limits) {
    return from_bytes(
        bytes, [&root](std::optional<std::uint32_t>) { return std::optional<PublicKey>(root); }, limits);
}

std::expected<Biscuit, Error> Biscuit::from_base64(std::string_view text, const PublicKey& root,
                                                   const ParseLimits& limits) {
    auto bytes = decode_base64(text, limits.max_size);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return from_bytes(*bytes, root, limits);
}

std::expected<Biscuit, Error> Biscuit::from_bytes(ByteView bytes, const RootKeyProvider& root_provider,
                                                  const ParseLimits& limits) {
    if (bytes.size() > limits.max_size) {
        return std::unexpected(Error(ErrorKind::TooLarge, "the token has " + std::to_string(bytes.size()) +
                                                              " bytes, the limit is " +
                                                              std::to_string(limits.max_size)));
    }
    google::protobuf::Arena arena;
    schema::Biscuit& token = *google::protobuf::Arena::CreateMessage<schema::Biscuit>(&arena);
    if (auto parsed = parse_known_message(token, bytes); !parsed) {
        return std::unexpected(parsed.error());
    }
    if (static_cast<std::size_t>(token.blocks_size()) + 1 > limits.max_blocks) {
        return std::unexpected(Error(ErrorKind::TooLarge, "the token has more blocks than the limit allows"));
    }

    // Every envelope is read, and every signature checked, before any block's
    // content is decoded: content is only looked at once it is known to be signed.
    std::vector<Envelope> envelopes;
    envelopes.reserve(static_cast<std::size_t>(token.blocks_size()) + 1);
    for (int i = -1; i < token.blocks_size(); ++i) {
        auto envelope = read_envelope(i < 0 ? token.authority() : token.blocks(i));
        if (!envelope) {
            return std::unexpected(envelope.error());
        }
        envelopes.push_back(std::move(*envelope));
    }

    Biscuit out;
    if (token.has_rootkeyid()) {
        out.root_key_id_ = token.rootkeyid();
    }
    const std::optional<PublicKey> root = root_provider(out.root_key_id_);
    if (!root) {
        return std::unexpected(Error(ErrorKind::InvalidSignature, "no root key for this token"));
    }
    const PublicKey* verifying_key = &*root;
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        const Envelope& e = envelopes[i];
        std::optional<ByteView> external_signature;
        if (e.external) {
            if (i == 0) {
                return std::unexpected(
                    Error(ErrorKind::Deserialization, "the authority block cannot carry an external signature"));
            }
            const Bytes payload = external_signature_payload(e.data, *verifying_key);
            if (auto ok = e.external->public_key.verify(payload, e.external->signature); !ok) {
                Error error = ok.error();
                return std::unexpected(
                    error.kind() == ErrorKind::InvalidSignature
                        ? Error(ErrorKind::InvalidSignature, "external signature of block " + std::to_string(i))
                        : error);
            }
            external_signature = ByteView(e.external->signature);
        }
        const Bytes payload = block_signature_payload(e.data, external_signature, e.next_key);
        if (auto ok = verifying_key->verify(payload, e.signature); !ok) {
            Error error = ok.error();
            return std::unexpected(error.kind() == ErrorKind::InvalidSignature
                                       ? Error(ErrorKind::InvalidSignature, "signature of block " + std::to_string(i))
                                       : error);
        }
        verifying_key = &e.next_key;
    }

    // The proof: without it, anyone could drop the trailing blocks.
    const schema::Proof& proof = token.proof();
    const Envelope& last = envelopes.back();
    switch (proof.Content_case()) {
    case schema::Proof::kNextSecret: {
        auto key = KeyPair::from_private_key(last.next_key.algorithm(), as_view(proof.nextsecret()));
        std::string* secret = token.mutable_proof()->mutable_nextsecret();
        orvane::base::secure_wipe(secret->data(), secret->size());
        if (!key) {
            return std::unexpected(Error(ErrorKind::InvalidProof, key.error().message()));
        }
        if (key->public_key() != last.next_key) {
            return std::unexpected(Error(ErrorKind::InvalidProof, "the next secret does not match the last block"));
        }
        out.next_secret_ = std::move(*key);
        break;
    }
    case schema::Proof::kFinalSignature: {
        const Bytes payload = seal_signature_payload(last.data, last.next_key, last.signature);
        if (auto ok = last.next_key.verify(payload, as_view(proof.finalsignature())); !ok) {
            Error error = ok.error();
            return std::unexpected(error.kind() == ErrorKind::InvalidSignature
                                       ? Error(ErrorKind::InvalidSignature, "final signature")
                                       : error);
        }
        out.final_signature_ = copy_bytes(proof.finalsignature());
        break;
    }
    case schema::Proof::CONTENT_NOT_SET:
        return std::unexpected(Error(ErrorKind::Deserialization, "the token has no proof"));
    }

    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        Envelope& e = envelopes[i];
        std::expected<DecodedBlock, Error> decoded;
        if (e.external) {
            SymbolTable own_symbols;
            KeyTable own_keys;
            decoded = decode_block(e.data, own_symbols, own_keys, true);
        } else {
            decoded = decode_block(e.data, out.symbols_, out.keys_, false);
        }
        if (!decoded) {
            Error error = decoded.error();
            return std::unexpected(Error(error.kind(), "block " + std::to_string(i) + ": " + error.detail()));
        }
        out.blocks_.push_back(TokenBlock{std::move(e.data), std::move(e.next_key), std::move(e.signature),
                                         std::move(e.external), std::move(*decoded)});
    }
    return out;
}

std::expected<Biscuit, Error> Biscuit::create(const KeyPair& root, const BlockContent& authority,
                                              std::optional<std::uint32_t> root_key_id) {
    if (auto ok = validate_block(authority); !ok) {
        return std::unexpected(ok.error());
    }
    auto next = KeyPair::generate();
    if (!next) {
        return std::unexpected(next.error());
    }
    Biscuit out;
    out.root_key_id_ = root_key_id;
    const std::uint32_t version = std::max(minimal_version(authority), kMinBlockVersion);
    Bytes data = encode_block(authority, out.symbols_, out.keys_, version);
    SymbolTable scratch_symbols;
    KeyTable scratch_keys;
    auto decoded = decode_block(data, scratch_symbols, scratch_keys, false);
    if (!decoded) {
        return std::unexpected(decoded.error());
    }
    auto signature = root.sign(block_signature_payload(data, std::nullopt, next->public_key()));
    if (!signature) {
        return std::unexpected(signature.error());
    }
    out.blocks_.push_back(
        TokenBlock{std::move(data), next->public_key(), std::move(*signature), std::nullopt, std::move(*decoded)});
    out.next_secret_ = std::move(*next);
    return out;
}

std::expected<Biscuit, Error> Biscuit::append_signed(Bytes data, DecodedBlock decoded,
                                                     std::optional<ExternalSignature> external) const {
    if (!next_secret_) {
        return std::unexpected(Error(ErrorKind::SealedToken, "a sealed token cannot be extended"));
    }
    auto next = KeyPair::generate();
    if (!next) {
        return std::unexpected(next.error());
    }
    std::optional<ByteView> external_signature;
    if (external) {
        external_signature = ByteView(external->signature);
    }
    auto signature = next_secret_->sign(block_signature_payload(data, external_signature, next->public_key()));
    if (!signature) {
        return std::unexpected(signature.error());
    }
    Biscuit out = *this;
    out.blocks_.push_back(TokenBlock{std::move(data), next->public_key(), std::move(*signature), std::move(external),
                                     std::move(decoded)});
    out.next_secret_ = std::move(*next);
    return out;
}

std::expected<Biscuit, Error> Biscuit::append(const BlockContent& block) const {
    if (!next_secret_) {
        return std::unexpected(Error(ErrorKind::SealedToken, "a sealed token cannot be extended"));
    }
    if (auto ok = validate_block(block); !ok) {
        return std::unexpected(ok.error());
    }
    SymbolTable symbols = symbols_;
    KeyTable keys = keys_;
    const std::uint32_t version = minimal_version(block);
    Bytes data = encode_block(block, symbols, keys, version);
    SymbolTable check_symbols = symbols_;
    KeyTable check_keys = keys_;
    auto decoded = decode_block(data, check_symbols, check_keys, false);
    if (!decoded) {
        return std::unexpected(decoded.error());
    }
    auto out = append_signed(std::move(data), std::move(*decoded), std::nullopt);
    if (out) {
        out->symbols_ = std::move(symbols);
        out->keys_ = std::move(keys);
    }
    return out;
}

std::expected<Biscuit, Error> Biscuit::seal() const {
    if (!next_secret_) {
        return std::unexpected(Error(ErrorKind::SealedToken, "the token is already sealed"));
    }
    const TokenBlock& last = blocks_.back();
    auto signature = next_secret_->sign(seal_signature_payload(last.data, last.next_key, last.signature));
    if (!signature) {
        return std::unexpected(signature.error());
    }
    Biscuit out = *this;
    out.final_signature_ = std::move(*signature);
    out.next_secret_.reset();
    return out;
}

std::expected<ThirdPartyRequest, Error> Biscuit::third_party_request() const {
    if (!next_secret_) {
        return std::unexpected(Error(ErrorKind::SealedToken, "a sealed token cannot be extended"));
    }
    return ThirdPartyRequest(blocks_.back().next_key);
}

std::expected<Biscuit, Error> Biscuit::append_third_party(const PublicKey& expected_signer,
                                                          const ThirdPartyBlock& block) const {
    if (block.signature().public_key != expected_signer) {
        return std::unexpected(Error(ErrorKind::InvalidSignature, "the block is signed by another key"));
    }
    return append_third_party(block);
}

std::expected<Biscuit, Error> Biscuit::append_third_party(const ThirdPartyBlock& block) const {
    if (!next_secret_) {
        return std::unexpected(Error(ErrorKind::SealedToken, "a sealed token cannot be extended"));
    }
    const ExternalSignature& external = block.signature();
    const Bytes payload = external_signature_payload(block.payload(), blocks_.back().next_key);
    if (auto ok = external.public_key.verify(payload, external.signature); !ok) {
        return std::unexpected(ok.error());
    }
    SymbolTable own_symbols;
    KeyTable own_keys;
    auto decoded = decode_block(block.payload(), own_symbols, own_keys, true);
    if (!decoded) {
        return std::unexpected(decoded.error());
    }
    return append_signed(block.payload(), std::move(*decoded), external);
}

Bytes Biscuit::to_bytes() const {
    schema::Biscuit token;
    if (root_key_id_) {
        token.set_rootkeyid(*root_key_id_);
    }
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const TokenBlock& b = blocks_[i];
        schema::SignedBlock* out = i == 0 ? token.mutable_authority() : token.add_blocks();
        out->set_block(std::string(b.data.begin(), b.data.end()));
        write_key(b.next_key, *out->mutable_nextkey());
        out->set_signature(std::string(b.signature.begin(), b.signature.end()));
        if (b.external) {
            auto* external = out->mutable_externalsignature();
            external->set_signature(std::string(b.external->signature.begin(), b.external->signature.end()));
            write_key(b.external->public_key, *external->mutable_publickey());
        }
    }
    if (next_secret_) {
        const ByteView secret = next_secret_->private_key();
        token.mutable_proof()->set_nextsecret(std::string(secret.begin(), secret.end()));
    } else {
        token.mutable_proof()->set_finalsignature(std::string(final_signature_.begin(), final_signature_.end()));
    }
    Bytes out = serialize_message(token);
    // The serialized message held a copy of the next secret.
    if (next_secret_) {
        std::string* secret = token.mutable_proof()->mutable_nextsecret();
        orvane::base::secure_wipe(secret->data(), secret->size());
    }
    return out;
}

std::string Biscuit::to_base64() const {
    Bytes bytes = to_bytes();
    std::string out = encode_base64(bytes);
    orvane::base::secure_wipe(bytes.data(), bytes.size());
    return out;
}

std::optional<PublicKey> Biscuit::external_key(std::size_t index) const {
    const TokenBlock& b = blocks_.at(index);
    if (!b.external) {
        return std::nullopt;
    }
    return b.external->public_key;
}

std::vector<Bytes> Biscuit::revocation_ids() const {
    std::vector<Bytes> out;
    out.reserve(blocks_.size());
    for (const TokenBlock& b : blocks_) {
        out.push_back(b.signature);
    }
    return out;
}

std::string Biscuit::print_block(std::size_t index) const { return to_text(blocks_.at(index).decoded.content); }

}  // namespace biscuit
