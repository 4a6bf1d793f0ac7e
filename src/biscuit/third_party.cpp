/*
 * Serializes, parses and creates the two messages exchanged with a third party: the request
 * carrying the key the next block will be verified with, and the signed block sent back. A request
 * is read with unknown fields refused and without a key list. The third party answers it by
 * encoding its block with fresh symbol and key tables and signing that payload together with the
 * request's key. Reading a block here only parses it; its external signature is checked when it is
 * appended to a token.
 */
#include "biscuit/third_party.hpp"

#include "biscuit/base64.hpp"
#include "biscuit/proto_util.hpp"
#include "biscuit/schema.pb.h"
#include "biscuit/signature.hpp"

namespace biscuit {

namespace schema = format::schema;

namespace {

// Third-party messages are small; this bounds what a peer can make us decode.
constexpr std::size_t kMaxMessageSize = 1 << 20;

// Goes through PublicKey::from_bytes with the algorithm number cast as it stands.
std::expected<PublicKey, Error> read_key(const schema::PublicKey& key) {
    return PublicKey::from_bytes(static_cast<Algorithm>(key.algorithm()), as_view(key.key()));
}

void write_key(const PublicKey& key, schema::PublicKey& out) {
    out.set_algorithm(static_cast<schema::PublicKey::Algorithm>(key.algorithm()));
    out.set_key(std::string(key.bytes().begin(), key.bytes().end()));
}

}  // namespace

std::expected<ThirdPartyRequest, Error> ThirdPartyRequest::from_bytes(ByteView bytes) {
    // Checked before parsing, so an oversized message is never decoded.
    if (bytes.size() > kMaxMessageSize) {
        return std::unexpected(Error(ErrorKind::TooLarge, "third-party request"));
    }
    schema::ThirdPartyBlockRequest request;
    if (auto ok = parse_known_message(request, bytes); !ok) {
        return std::unexpected(ok.error());
    }
    // A key list comes from writers that let the holder choose the third
    // party's key table; such requests are refused.
    if (request.legacypublickeys_size() != 0) {
        return std::unexpected(Error(ErrorKind::Deserialization, "the request carries a public key list"));
    }
    auto key = read_key(request.previouskey());
    if (!key) {
        return std::unexpected(key.error());
    }
    // A valid request reduces to its one previous key.
    return ThirdPartyRequest(std::move(*key));
}

std::expected<ThirdPartyRequest, Error> ThirdPartyRequest::from_base64(std::string_view text) {
    // The same bound is handed to the base64 decoder before the bytes reach from_bytes.
    auto bytes = decode_base64(text, kMaxMessageSize);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return from_bytes(*bytes);
}

Bytes ThirdPartyRequest::to_bytes() const {
    schema::ThirdPartyBlockRequest request;
    // Only the previous key is written, so a request made here never carries a key list.
    write_key(previous_key_, *request.mutable_previouskey());
    return serialize_message(request);
}

std::string ThirdPartyRequest::to_base64() const { return encode_base64(to_bytes()); }

std::expected<ThirdPartyBlock, Error> ThirdPartyRequest::create_block(const BlockContent& content,
                                                                      const KeyPair& external_key) const {
    // Content is validated before any encoding or signing.
    if (auto ok = validate_block(content); !ok) {
        return std::unexpected(ok.error());
    }
    // Fresh tables give the payload the symbol and key indexes of the third party's own block, not
    // those of the token it will join; the token decodes it against fresh tables as well.
    SymbolTable symbols;
    KeyTable keys;
    Bytes payload = encode_block(content, symbols, keys, kThirdPartyBlockVersion);
    // The signed bytes are the payload followed by the request's key, so the signature only checks
    // at the position whose previous key matches.
    auto signature = external_key.sign(external_signature_payload(payload, previous_key_));
    if (!signature) {
        return std::unexpected(signature.error());
    }
    return ThirdPartyBlock(std::move(payload), ExternalSignature{external_key.public_key(), std::move(*signature)});
}

std::expected<ThirdPartyBlock, Error> ThirdPartyBlock::from_bytes(ByteView bytes) {
    if (bytes.size() > kMaxMessageSize) {
        return std::unexpected(Error(ErrorKind::TooLarge, "third-party block"));
    }
    schema::ThirdPartyBlockContents contents;
    if (auto ok = parse_known_message(contents, bytes); !ok) {
        return std::unexpected(ok.error());
    }
    // The external key's bytes are parsed here, but the signature itself is not verified until
    // Biscuit::append_third_party.
    auto key = read_key(contents.externalsignature().publickey());
    if (!key) {
        return std::unexpected(key.error());
    }
    const std::string& payload = contents.payload();
    const std::string& signature = contents.externalsignature().signature();
    // Payload and signature are copied out of the message, which is freed when this returns.
    return ThirdPartyBlock(Bytes(payload.begin(), payload.end()),
                           ExternalSignature{std::move(*key), Bytes(signature.begin(), signature.end())});
}

std::expected<ThirdPartyBlock, Error> ThirdPartyBlock::from_base64(std::string_view text) {
    auto bytes = decode_base64(text, kMaxMessageSize);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return from_bytes(*bytes);
}

Bytes ThirdPartyBlock::to_bytes() const {
    schema::ThirdPartyBlockContents contents;
    contents.set_payload(std::string(payload_.begin(), payload_.end()));
    auto* external = contents.mutable_externalsignature();
    external->set_signature(std::string(signature_.signature.begin(), signature_.signature.end()));
    write_key(signature_.public_key, *external->mutable_publickey());
    return serialize_message(contents);
}

std::string ThirdPartyBlock::to_base64() const { return encode_base64(to_bytes()); }

}  // namespace biscuit
