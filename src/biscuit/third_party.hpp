#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "biscuit/datalog.hpp"
#include "biscuit/keys.hpp"
#include "biscuit/token.hpp"

namespace biscuit {

// Sent by a token holder to a third party: the key the next block will be
// verified with, which the third party's signature binds its block to.
class ThirdPartyRequest {
public:
    explicit ThirdPartyRequest(PublicKey previous_key) : previous_key_(std::move(previous_key)) {}

    static std::expected<ThirdPartyRequest, Error> from_bytes(ByteView bytes);
    static std::expected<ThirdPartyRequest, Error> from_base64(std::string_view text);
    Bytes to_bytes() const;
    std::string to_base64() const;

    const PublicKey& previous_key() const { return previous_key_; }

    // The third party's side: writes the block in its own isolated tables and
    // signs it with its key.
    std::expected<ThirdPartyBlock, Error> create_block(const BlockContent& content, const KeyPair& external_key) const;

private:
    PublicKey previous_key_;
};

// The third party's answer: the serialized block and its external signature.
class ThirdPartyBlock {
public:
    ThirdPartyBlock(Bytes payload, ExternalSignature signature)
        : payload_(std::move(payload)), signature_(std::move(signature)) {}

    static std::expected<ThirdPartyBlock, Error> from_bytes(ByteView bytes);
    static std::expected<ThirdPartyBlock, Error> from_base64(std::string_view text);
    Bytes to_bytes() const;
    std::string to_base64() const;

    const Bytes& payload() const { return payload_; }
    const ExternalSignature& signature() const { return signature_; }

private:
    Bytes payload_;
    ExternalSignature signature_;
};

}  // namespace biscuit
