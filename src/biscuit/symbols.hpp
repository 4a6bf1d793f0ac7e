#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "biscuit/keys.hpp"
#include "biscuit/position_index.hpp"

namespace biscuit {

// Index of the first symbol a token defines; lower ones are the format's
// built-in list (of which only the first 28 exist).
inline constexpr std::uint64_t kFirstTokenSymbol = 1024;

// The strings a block's symbol indexes resolve against: the built-in list,
// then the symbols of the blocks read so far.
class SymbolTable {
public:
    std::optional<std::string_view> get(std::uint64_t index) const;
    std::optional<std::uint64_t> find(std::string_view text) const;
    // The index of the text, appended when it is new.
    std::uint64_t intern(std::string_view text);
    // Appends a text the table does not hold yet; false if it holds it.
    bool add(std::string_view text);
    // Room for `more` symbols beyond the current ones.
    void reserve(std::size_t more);
    std::size_t token_symbol_count() const { return symbols_.size(); }

private:
    std::vector<std::string> symbols_;
    PositionIndex index_;  // symbols_ by text
};

// The public keys a block's scope indexes resolve against.
class KeyTable {
public:
    const PublicKey* get(std::uint64_t index) const;
    std::optional<std::uint64_t> find(const PublicKey& key) const;
    std::uint64_t intern(const PublicKey& key);
    std::size_t size() const { return keys_.size(); }

private:
    std::vector<PublicKey> keys_;
};

}  // namespace biscuit
