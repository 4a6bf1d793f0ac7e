/*
 * Reads, verifies, builds, extends, seals and serializes tokens made of signed blocks. Reading
 * checks the input size, parses the bytes into an arena, reads every block's envelope, fetches the
 * root key, and checks the whole signature chain and the proof; only then does it decode block
 * contents into the token's symbol and key tables. Building starts with create, which signs the
 * authority block with the root key; append and append_third_party add blocks through
 * append_signed, which signs with the held next secret and gives the token a fresh one, and seal
 * replaces that secret with a final signature. Each extending operation is const and returns a new
 * Biscuit, which holds either a next secret or a final signature.
 */
#include "biscuit/token.hpp"

#include <array>
#include <cstddef>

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

// A token's envelope keys (each block's next key and external key) are read
// without decoding their points: before a token is handed out, each of them
// has verified a signature or matched the key of the proof's secret, which
// only a point can. Only when reading fails are the points looked at, so
// that a key that is no key is reported as one.
std::expected<PublicKey, Error> read_envelope_key(const schema::PublicKey& key) {
    return PublicKey::from_bytes_unchecked_point(static_cast<Algorithm>(key.algorithm()), as_view(key.key()));
}

// The first envelope key, in reading order, that is no key; else `failure`.
Error envelope_failure(const std::vector<TokenBlock>& blocks, Error failure) {
    for (const TokenBlock& block : blocks) {
        // Blocks are walked authority first, and each block's next key before its external key, so
        // the key reported is the earliest bad one in the token.
        if (auto ok = block.next_key.check_point(); !ok) {
            return ok.error();
        }
        if (block.external) {
            if (auto ok = block.external->public_key.check_point(); !ok) {
                return ok.error();
            }
        }
    }
    return failure;
}

void write_key(const PublicKey& key, schema::PublicKey& out) {
    out.set_algorithm(static_cast<schema::PublicKey::Algorithm>(key.algorithm()));
    out.set_key(std::string(key.bytes().begin(), key.bytes().end()));
}

Bytes copy_bytes(const std::string& s) {
    const ByteView bytes = as_view(s);
    return Bytes(bytes.begin(), bytes.end());
}

// Compared against the binary size; from_base64 applies the same max_size to the decoded bytes as
// well.
std::expected<void, Error> check_size(ByteView bytes, const ParseLimits& limits) {
    if (bytes.size() > limits.max_size) {
        return std::unexpected(Error(ErrorKind::TooLarge, "the token has " + std::to_string(bytes.size()) +
                                                              " bytes, the limit is " +
                                                              std::to_string(limits.max_size)));
    }
    return {};
}

// The next secret travels in the proof; its copy in the parsed message is
// wiped however reading ends, or the arena would free it as it is.
class ProofSecretWipe {
public:
    explicit ProofSecretWipe(schema::Biscuit& token) : token_(token) {}
    ProofSecretWipe(const ProofSecretWipe&) = delete;
    ProofSecretWipe& operator=(const ProofSecretWipe&) = delete;
    // In from_bytes the guard is declared after the arena, so it is destroyed first and wipes the
    // secret while the arena still owns that memory; it runs on every return path, failed parses
    // included.
    ~ProofSecretWipe() {
        if (token_.proof().has_nextsecret()) {
            std::string* secret = token_.mutable_proof()->mutable_nextsecret();
            orvane::base::secure_wipe(secret->data(), secret->size());
        }
    }

private:
    schema::Biscuit& token_;
};

std::expected<void, Error> check_block_count(std::size_t blocks, const ParseLimits& limits) {
    if (blocks > limits.max_blocks) {
        return std::unexpected(Error(ErrorKind::TooLarge, "the token has more blocks than the limit allows"));
    }
    return {};
}

std::expected<void, Error> parse_token(ByteView bytes, const ParseLimits& limits, schema::Biscuit& token) {
    if (auto parsed = parse_known_message(token, bytes); !parsed) {
        return parsed;
    }
    // The + 1 counts the authority block, which is held apart from the blocks list: a token with
    // three appended blocks is measured as 4.
    return check_block_count(static_cast<std::size_t>(token.blocks_size()) + 1, limits);
}

// One block's envelope, read but not yet trusted: its content stays
// undecoded until its signature is checked.
std::expected<TokenBlock, Error> read_envelope(const schema::SignedBlock& block) {
    // An absent version and version 0 both mean the only signature format read here.
    if (block.has_version() && block.version() != 0) {
        return std::unexpected(
            Error(ErrorKind::UnsupportedVersion, "signature format " + std::to_string(block.version())));
    }
    auto next_key = read_envelope_key(block.nextkey());
    if (!next_key) {
        return std::unexpected(next_key.error());
    }
    // In order: the block bytes, the next key, the block signature, no external signature yet, and
    // an empty decoded block that decode_blocks fills after verification.
    TokenBlock out{copy_bytes(block.block()), std::move(*next_key), copy_bytes(block.signature()), std::nullopt, {}};
    if (block.has_externalsignature()) {
        auto key = read_envelope_key(block.externalsignature().publickey());
        if (!key) {
            return std::unexpected(key.error());
        }
        out.external = ExternalSignature{std::move(*key), copy_bytes(block.externalsignature().signature())};
    }
    return out;
}

// Authority first.
std::expected<std::vector<TokenBlock>, Error> read_envelopes(const schema::Biscuit& token) {
    std::vector<TokenBlock> out;
    out.reserve(static_cast<std::size_t>(token.blocks_size()) + 1);
    // Index -1 stands for the authority, so out[0] is the authority and out[i] for i of 1 or more
    // is token.blocks(i - 1); verify_block and decode_blocks report blocks by this numbering.
    for (int i = -1; i < token.blocks_size(); ++i) {
        auto envelope = read_envelope(i < 0 ? token.authority() : token.blocks(i));
        if (!envelope) {
            return std::unexpected(envelope.error());
        }
        out.push_back(std::move(*envelope));
    }
    return out;
}

// A refused signature is reported with what it was meant to prove; any
// other failure (a malformed signature) keeps its own kind.
Error signature_failure(const Error& error, std::string what) {
    // Only the message of a refusal is replaced; errors of other kinds pass through unchanged.
    return error.kind() == ErrorKind::InvalidSignature ? Error(ErrorKind::InvalidSignature, std::move(what)) : error;
}

// Block `index`'s signatures: the third party's first, since the block's own
// signature covers it.
std::expected<void, Error> verify_block(const TokenBlock& block, std::size_t index, const PublicKey& verifying_key) {
    std::optional<ByteView> external_signature;
    if (block.external) {
        // Block 0 is the authority, signed directly by the root key; an external signature on it
        // is refused as malformed.
        if (index == 0) {
            return std::unexpected(
                Error(ErrorKind::Deserialization, "the authority block cannot carry an external signature"));
        }
        // The third party signed the block together with the key that verifies this block, which
        // is the previous block's next key.
        const Bytes payload = external_signature_payload(block.data, verifying_key);
        if (auto ok = block.external->public_key.verify(payload, block.external->signature); !ok) {
            return std::unexpected(
                signature_failure(ok.error(), "external signature of block " + std::to_string(index)));
        }
        external_signature = ByteView(block.external->signature);
    }
    // The external signature, when present, is part of what the block's own signature covers, so
    // it cannot be removed or replaced without breaking that signature.
    const Bytes payload = block_signature_payload(block.data, external_signature, block.next_key);
    if (auto ok = verifying_key.verify(payload, block.signature); !ok) {
        return std::unexpected(signature_failure(ok.error(), "signature of block " + std::to_string(index)));
    }
    return {};
}

// Each block is signed by the key the previous one names, the first by the root.
std::expected<void, Error> verify_chain(const std::vector<TokenBlock>& blocks, const PublicKey& root) {
    const PublicKey* verifying_key = &root;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (auto ok = verify_block(blocks[i], i, *verifying_key); !ok) {
            return ok;
        }
        // With blocks 0, 1 and 2, block 0 is checked against the root, block 1 against block 0's
        // next key, and block 2 against block 1's next key; the pointer stays valid because blocks
        // is not modified in the loop.
        verifying_key = &blocks[i].next_key;
    }
    return {};
}

// A sealed token's final signature, made with the last block's next key.
std::expected<void, Error> verify_seal(const TokenBlock& last, ByteView final_signature) {
    // The same layout that seal() signs, rebuilt from the last block.
    const Bytes payload = seal_signature_payload(last.data, last.next_key, last.signature);
    if (auto ok = last.next_key.verify(payload, final_signature); !ok) {
        return std::unexpected(signature_failure(ok.error(), "final signature"));
    }
    return {};
}

// What a valid proof leaves: the secret that extends the token, or the
// signature that sealed it.
struct Proof {
    std::optional<KeyPair> next_secret;
    Bytes final_signature;
};

// The proof ties the token to its last block: without it, anyone could drop
// the trailing blocks.
std::expected<Proof, Error> check_proof(const schema::Proof& proof, const TokenBlock& last) {
    switch (proof.Content_case()) {
    case schema::Proof::kNextSecret: {
        // The secret is read with the algorithm of the last block's next key, and it is then
        // accepted only if its public half equals that key.
        auto key = KeyPair::from_private_key(last.next_key.algorithm(), as_view(proof.nextsecret()));
        if (!key) {
            // Any failure to read the secret is reported as an invalid proof, keeping its message.
            return std::unexpected(Error(ErrorKind::InvalidProof, key.error().message()));
        }
        if (key->public_key() != last.next_key) {
            return std::unexpected(Error(ErrorKind::InvalidProof, "the next secret does not match the last block"));
        }
        return Proof{std::move(*key), {}};
    }
    case schema::Proof::kFinalSignature: {
        if (auto ok = verify_seal(last, as_view(proof.finalsignature())); !ok) {
            return std::unexpected(ok.error());
        }
        // The final signature is kept so that to_bytes can write it back.
        return Proof{std::nullopt, copy_bytes(proof.finalsignature())};
    }
    case schema::Proof::CONTENT_NOT_SET: break;
    }
    return std::unexpected(Error(ErrorKind::Deserialization, "the token has no proof"));
}

// First-party blocks share the token's tables; a third-party block reads
// against tables of its own.
std::expected<void, Error> decode_blocks(std::vector<TokenBlock>& blocks, SymbolTable& symbols, KeyTable& keys) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        TokenBlock& block = blocks[i];
        std::expected<DecodedBlock, Error> decoded;
        // A third-party block's tables are discarded after decoding, so its symbols and keys never
        // enter the token's tables and later first-party blocks cannot refer to them.
        if (block.external) {
            SymbolTable own_symbols;
            KeyTable own_keys;
            decoded = decode_block(block.data, own_symbols, own_keys, true);
        } else {
            // First-party blocks are decoded in order into the shared tables, so each one sees the
            // symbols and keys of every earlier first-party block.
            decoded = decode_block(block.data, symbols, keys, false);
        }
        if (!decoded) {
            const Error& error = decoded.error();
            // Keeps the error kind and prefixes the block number, counted from 0 for the
            // authority.
            return std::unexpected(Error(error.kind(), "block " + std::to_string(i) + ": " + error.detail()));
        }
        block.decoded = std::move(*decoded);
    }
    return {};
}

}  // namespace

std::expected<Biscuit, Error> Biscuit::from_bytes(ByteView bytes, const PublicKey& root, const ParseLimits& limits) {
    // A provider that ignores the token's root key id and always yields this key.
    return from_bytes(
        bytes, [&root](std::optional<std::uint32_t>) { return std::optional<PublicKey>(root); }, limits);
}

std::expected<void, Error> Biscuit::check_limits(ByteView bytes, const ParseLimits& limits) const {
    if (auto ok = check_size(bytes, limits); !ok) {
        return ok;
    }
    // Checks a Biscuit that is already parsed: bytes is measured against max_size, and the held
    // blocks, authority included, against max_blocks.
    return check_block_count(blocks_.size(), limits);
}

std::expected<Biscuit, Error> Biscuit::from_base64(std::string_view text, const PublicKey& root,
                                                   const ParseLimits& limits) {
    auto bytes = decode_base64(text, limits.max_size);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    auto out = from_bytes(*bytes, root, limits);
    // The decoded bytes hold the next secret of an unsealed token.
    orvane::base::secure_wipe(bytes->data(), bytes->size());
    return out;
}

std::expected<Biscuit, Error> Biscuit::from_bytes(ByteView bytes, const RootKeyProvider& root_provider,
                                                  const ParseLimits& limits) {
    if (auto ok = check_size(bytes, limits); !ok) {
        return std::unexpected(ok.error());
    }
    // An arena frees the parsed message in one step, and a first block on
    // the stack holds the envelopes of an ordinary token.
    alignas(std::max_align_t) std::array<char, 4096> first_block;
    // The arena takes this buffer as its first block and allocates from the heap beyond it;
    // everything parsed lives in the arena and is released together when it goes out of scope.
    google::protobuf::Arena arena(first_block.data(), first_block.size());
    schema::Biscuit& token = *google::protobuf::Arena::CreateMessage<schema::Biscuit>(&arena);
    // Declared after the arena, so it is destroyed before it.
    const ProofSecretWipe wipe(token);
    if (auto ok = parse_token(bytes, limits, token); !ok) {
        return std::unexpected(ok.error());
    }
    auto blocks = read_envelopes(token);
    if (!blocks) {
        return std::unexpected(blocks.error());
    }
    Biscuit out;
    // The id stays empty when the token carries none, and the provider is then asked with that
    // empty value.
    if (token.has_rootkeyid()) {
        out.root_key_id_ = token.rootkeyid();
    }
    const std::optional<PublicKey> root = root_provider(out.root_key_id_);
    if (!root) {
        // Unchecked envelope keys are examined only on failure, so a malformed key is reported in
        // place of this error.
        return std::unexpected(
            envelope_failure(*blocks, Error(ErrorKind::InvalidSignature, "no root key for this token")));
    }
    // Every signature is checked before any block's content is decoded:
    // content is only looked at once it is known to be signed.
    if (auto ok = verify_chain(*blocks, *root); !ok) {
        return std::unexpected(envelope_failure(*blocks, ok.error()));
    }
    // The authority is always read first, so blocks is not empty here and back() is the last
    // block.
    auto proof = check_proof(token.proof(), blocks->back());
    if (!proof) {
        return std::unexpected(envelope_failure(*blocks, proof.error()));
    }
    out.next_secret_ = std::move(proof->next_secret);
    out.final_signature_ = std::move(proof->final_signature);
    // Decoding fills out's tables; its errors are not routed through envelope_failure, because by
    // now every envelope key has verified a signature or matched the secret.
    if (auto ok = decode_blocks(*blocks, out.symbols_, out.keys_); !ok) {
        return std::unexpected(ok.error());
    }
    // Blocks move into the token only once all of them are decoded, so a failed read returns no
    // partial token.
    out.blocks_ = std::move(*blocks);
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
    // The authority is never encoded below kMinBlockVersion, even when its content needs less.
    const std::uint32_t version = std::max(minimal_version(authority), kMinBlockVersion);
    // Encoding fills the new token's tables with the authority's symbols and keys.
    Bytes data = encode_block(authority, out.symbols_, out.keys_, version);
    SymbolTable scratch_symbols;
    KeyTable scratch_keys;
    // Decoding the fresh bytes against empty tables gives the DecodedBlock kept beside them and
    // confirms that the encoding reads back; the scratch tables are then thrown away.
    auto decoded = decode_block(data, scratch_symbols, scratch_keys, false);
    if (!decoded) {
        return std::unexpected(decoded.error());
    }
    // The root signs the block bytes and the new next public key; the authority has no external
    // signature.
    auto signature = root.sign(block_signature_payload(data, std::nullopt, next->public_key()));
    if (!signature) {
        return std::unexpected(signature.error());
    }
    out.blocks_.push_back(
        TokenBlock{std::move(data), next->public_key(), std::move(*signature), std::nullopt, std::move(*decoded)});
    // The generated key pair becomes the proof, and its public half is already in the block.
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
    // Signed by the secret that matches the current last block's next key, over the data, the
    // external signature if any, and the new next key; verify_block checks it the same way.
    auto signature = next_secret_->sign(block_signature_payload(data, external_signature, next->public_key()));
    if (!signature) {
        return std::unexpected(signature.error());
    }
    // The copy leaves this token unchanged; it starts with the current tables, which append
    // replaces after this returns.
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
    // The block is encoded into copies, so a failure leaves this token's tables as they are.
    SymbolTable symbols = symbols_;
    KeyTable keys = keys_;
    const std::uint32_t version = minimal_version(block);
    Bytes data = encode_block(block, symbols, keys, version);
    // A second copy of the tables as they were before this block, so the bytes are decoded the way
    // decode_blocks will read them when the token is read back.
    SymbolTable check_symbols = symbols_;
    KeyTable check_keys = keys_;
    auto decoded = decode_block(data, check_symbols, check_keys, false);
    if (!decoded) {
        return std::unexpected(decoded.error());
    }
    auto out = append_signed(std::move(data), std::move(*decoded), std::nullopt);
    if (out) {
        // The tables extended by encoding replace the new token's old ones only on success.
        out->symbols_ = std::move(symbols);
        out->keys_ = std::move(keys);
    }
    return out;
}

std::expected<void, Error> Biscuit::verify_signatures(const PublicKey& root) const {
    if (auto ok = verify_chain(blocks_, root); !ok) {
        return ok;
    }
    // A sealed token's final signature is also checked; an unsealed one has nothing more to verify
    // here.
    return sealed() ? verify_seal(blocks_.back(), final_signature_) : std::expected<void, Error>();
}

std::expected<Biscuit, Error> Biscuit::seal() const {
    if (!next_secret_) {
        return std::unexpected(Error(ErrorKind::SealedToken, "the token is already sealed"));
    }
    const TokenBlock& last = blocks_.back();
    // Signs the last block's bytes, next key and signature with the secret of that next key, the
    // payload that verify_seal rebuilds.
    auto signature = next_secret_->sign(seal_signature_payload(last.data, last.next_key, last.signature));
    if (!signature) {
        return std::unexpected(signature.error());
    }
    Biscuit out = *this;
    out.final_signature_ = std::move(*signature);
    // Dropping the secret is what makes the copy sealed: append, seal and third_party_request all
    // refuse it afterwards.
    out.next_secret_.reset();
    return out;
}

std::expected<ThirdPartyRequest, Error> Biscuit::third_party_request() const {
    if (!next_secret_) {
        return std::unexpected(Error(ErrorKind::SealedToken, "a sealed token cannot be extended"));
    }
    // The request carries the last block's next key, which is the key the third party's block will
    // be verified against once it is appended.
    return ThirdPartyRequest(blocks_.back().next_key);
}

std::expected<Biscuit, Error> Biscuit::append_third_party(const PublicKey& expected_signer,
                                                          const ThirdPartyBlock& block) const {
    // Comparing the signer before verifying refuses a block from an unexpected third party even
    // when its signature is valid.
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
    // The same payload that verify_block rebuilds when reading: the block's bytes and the current
    // last block's next key. A block made for another position or token fails here.
    const Bytes payload = external_signature_payload(block.payload(), blocks_.back().next_key);
    if (auto ok = external.public_key.verify(payload, external.signature); !ok) {
        return std::unexpected(ok.error());
    }
    SymbolTable own_symbols;
    KeyTable own_keys;
    // Decoded against fresh tables, as decode_blocks does for third-party blocks, so the token's
    // own tables are left as they are.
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
        // Block 0 goes to the authority field, and the rest go to blocks in order.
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
    // The proof holds the next secret for an unsealed token, and the final signature otherwise.
    if (next_secret_) {
        const ByteView secret = next_secret_->private_key();
        token.mutable_proof()->set_nextsecret(std::string(secret.begin(), secret.end()));
    } else {
        token.mutable_proof()->set_finalsignature(std::string(final_signature_.begin(), final_signature_.end()));
    }
    Bytes out = serialize_message(token);
    // The serialized message held a copy of the next secret.
    if (next_secret_) {
        // token is a local message, not in an arena, so this copy would be freed unwiped when it
        // goes out of scope; the returned bytes still hold the secret.
        std::string* secret = token.mutable_proof()->mutable_nextsecret();
        orvane::base::secure_wipe(secret->data(), secret->size());
    }
    return out;
}

std::string Biscuit::to_base64() const {
    Bytes bytes = to_bytes();
    std::string out = encode_base64(bytes);
    // The binary form holds the next secret of an unsealed token; the returned text still encodes
    // it.
    orvane::base::secure_wipe(bytes.data(), bytes.size());
    return out;
}

std::optional<PublicKey> Biscuit::external_key(std::size_t index) const {
    // at() throws std::out_of_range for an index past the last block.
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
        // One id per block, in order from the authority; each is that block's signature bytes.
        out.push_back(b.signature);
    }
    return out;
}

// Uses the same index bounds as external_key and prints the decoded content, not the signed bytes.
std::string Biscuit::print_block(std::size_t index) const { return to_text(blocks_.at(index).decoded.content); }

}  // namespace biscuit
