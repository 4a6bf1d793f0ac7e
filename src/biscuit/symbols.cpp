/*
 * Resolves symbol indexes to strings and key indexes to public keys for a token's blocks. Symbol
 * indexes below 28 name the built-in list, and indexes from kFirstTokenSymbol on name the token's
 * own symbols in the order they were added. Both lookups hash a text once and confirm each
 * candidate by comparing the text. Keys are kept in a plain vector and looked up by linear search.
 */
#include "biscuit/symbols.hpp"

#include <algorithm>
#include <array>
#include <functional>

namespace biscuit {

namespace {

constexpr std::array<std::string_view, 28> kDefaultSymbols = {
    "read",   "write", "resource", "operation", "right", "time",     "role",   "owner",      "tenant", "namespace",
    "user",   "team",  "service",  "admin",     "email", "group",    "member", "ip_address", "client", "client_ip",
    "domain", "path",  "version",  "cluster",   "node",  "hostname", "nonce",  "query",
};

std::size_t hash_text(std::string_view text) { return std::hash<std::string_view>{}(text); }

// Looking a text up hashes it once, for the built-in list and the token's
// symbols alike.
std::optional<std::uint64_t> default_index(std::string_view text, std::size_t hash) {
    // Built once on first use, mapping each built-in symbol's hash to its position in the list.
    static const PositionIndex index = [] {
        PositionIndex out;
        for (std::size_t i = 0; i < kDefaultSymbols.size(); ++i) {
            out.insert(hash_text(kDefaultSymbols[i]), i);
        }
        return out;
    }();
    // The predicate compares the stored text, so a hash match alone is not taken as the text.
    return index.find(hash, [text](std::size_t i) { return kDefaultSymbols[i] == text; });
}

}  // namespace

std::optional<std::string_view> SymbolTable::get(std::uint64_t index) const {
    if (index < kDefaultSymbols.size()) {
        return kDefaultSymbols[index];
    }
    // Indexes 28 to 1023 resolve to nothing; for example, 1026 is the third token symbol,
    // symbols_[2], and is nothing if fewer than three are held.
    if (index < kFirstTokenSymbol || index - kFirstTokenSymbol >= symbols_.size()) {
        return std::nullopt;
    }
    return symbols_[index - kFirstTokenSymbol];
}

std::optional<std::uint64_t> SymbolTable::find(std::string_view text) const {
    const std::size_t hash = hash_text(text);
    // Built-in names win, so a text on the built-in list never gets a token index.
    if (auto d = default_index(text, hash)) {
        return d;
    }
    const auto position = index_.find(hash, [&](std::size_t i) { return symbols_[i] == text; });
    if (!position) {
        return std::nullopt;
    }
    return kFirstTokenSymbol + *position;
}

std::uint64_t SymbolTable::intern(std::string_view text) {
    if (auto existing = find(text)) {
        return *existing;
    }
    add(text);
    // add appended the text at the end, so its index is the last position offset by
    // kFirstTokenSymbol: the first new text of an empty table gets 1024.
    return kFirstTokenSymbol + symbols_.size() - 1;
}

bool SymbolTable::add(std::string_view text) {
    const std::size_t hash = hash_text(text);
    // A text already on the built-in list or among the token symbols is refused, which keeps each
    // text at one index.
    if (default_index(text, hash) || index_.find(hash, [&](std::size_t i) { return symbols_[i] == text; })) {
        return false;
    }
    symbols_.emplace_back(text);
    index_.insert(hash, symbols_.size() - 1);
    return true;
}

void SymbolTable::reserve(std::size_t more) {
    symbols_.reserve(symbols_.size() + more);
    index_.reserve(symbols_.size() + more);
}

const PublicKey* KeyTable::get(std::uint64_t index) const { return index < keys_.size() ? &keys_[index] : nullptr; }

std::optional<std::uint64_t> KeyTable::find(const PublicKey& key) const {
    // Keys are compared by value; the position of the first equal key is its index.
    const auto it = std::find(keys_.begin(), keys_.end(), key);
    if (it == keys_.end()) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(it - keys_.begin());
}

std::uint64_t KeyTable::intern(const PublicKey& key) {
    if (auto existing = find(key)) {
        return *existing;
    }
    keys_.push_back(key);
    return keys_.size() - 1;
}

}  // namespace biscuit
