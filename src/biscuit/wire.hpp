#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "biscuit/datalog.hpp"
#include "biscuit/symbols.hpp"

namespace biscuit {

// The block versions this library reads: 3 (base), 4 (check all, !=, bitwise
// operators, scopes) and 5 (third-party blocks with their own tables).
inline constexpr std::uint32_t kMinBlockVersion = 3;
inline constexpr std::uint32_t kMaxBlockVersion = 5;
inline constexpr std::uint32_t kThirdPartyBlockVersion = 5;

struct DecodedBlock {
    BlockContent content;
    std::uint32_t version = 0;
    std::vector<std::string> symbols;    // the block's own symbol list, as stored
    std::vector<PublicKey> public_keys;  // the block's own key list, as stored
};

// Reads a serialized block. The block's own symbols and keys are appended to
// the tables first, then its indexes are resolved against them; a
// third-party block must be given fresh tables.
std::expected<DecodedBlock, Error> decode_block(ByteView data, SymbolTable& symbols, KeyTable& keys, bool third_party);

// Writes a block. Strings and keys missing from the tables are appended to
// them and listed in the block, in order of first use.
Bytes encode_block(const BlockContent& content, SymbolTable& symbols, KeyTable& keys, std::uint32_t version);

}  // namespace biscuit
