#pragma once

// The exact byte strings the format signs. Internal to the library.

#include <optional>

#include "base/bytes.hpp"
#include "biscuit/keys.hpp"

namespace biscuit {

// A block's own signature covers its bytes, the third party's signature when
// there is one (so that it cannot be stripped or swapped), and the next key.
Bytes block_signature_payload(ByteView data, std::optional<ByteView> external_signature, const PublicKey& next_key);

// A third party's signature covers the block and the key that verifies it,
// which ties it to one position in one token.
Bytes external_signature_payload(ByteView data, const PublicKey& previous_key);

// The sealing signature covers the last block, its next key and its signature.
Bytes seal_signature_payload(ByteView data, const PublicKey& next_key, ByteView block_signature);

}  // namespace biscuit
