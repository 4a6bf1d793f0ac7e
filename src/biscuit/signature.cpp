/*
 * Builds the byte strings that block, external and sealing signatures are computed over, by
 * concatenating the signed data with optional signatures and an encoded public key. Each key is
 * written as its algorithm in four bytes followed by its raw key bytes.
 */
#include "biscuit/signature.hpp"

namespace biscuit {

namespace {

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void append_key(Bytes& out, const PublicKey& key) {
    const auto alg = static_cast<std::uint32_t>(key.algorithm());
    // Least significant byte first: an algorithm value of 1 is written as 01 00 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(alg >> shift));
    }
    append(out, key.bytes());
}

}  // namespace

Bytes block_signature_payload(ByteView data, std::optional<ByteView> external_signature, const PublicKey& next_key) {
    Bytes out;
    // The 4 is the algorithm prefix that append_key writes before the key bytes.
    out.reserve(data.size() + 4 + next_key.bytes().size() + (external_signature ? external_signature->size() : 0));
    append(out, data);
    if (external_signature) {
        append(out, *external_signature);
    }
    append_key(out, next_key);
    return out;
}

Bytes external_signature_payload(ByteView data, const PublicKey& previous_key) {
    Bytes out;
    out.reserve(data.size() + 4 + previous_key.bytes().size());
    append(out, data);
    append_key(out, previous_key);
    return out;
}

Bytes seal_signature_payload(ByteView data, const PublicKey& next_key, ByteView block_signature) {
    // Reuses the block layout without an external signature, then appends the block's own
    // signature.
    Bytes out = block_signature_payload(data, std::nullopt, next_key);
    append(out, block_signature);
    return out;
}

}  // namespace biscuit
