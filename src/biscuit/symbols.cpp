#include "biscuit/symbols.hpp"

#include <algorithm>
#include <array>

namespace biscuit {

namespace {

constexpr std::array<std::string_view, 28> kDefaultSymbols = {
    "read",   "write", "resource", "operation", "right", "time",     "role",   "owner",      "tenant", "namespace",
    "user",   "team",  "service",  "admin",     "email", "group",    "member", "ip_address", "client", "client_ip",
    "domain", "path",  "version",  "cluster",   "node",  "hostname", "nonce",  "query",
};

constexpr std::size_t kLongestDefaultSymbol =
    std::max_element(kDefaultSymbols.begin(), kDefaultSymbols.end(), [](std::string_view a, std::string_view b) {
        return a.size() < b.size();
    })->size();

std::optional<std::uint64_t> default_index(std::string_view text) {
    // Most of a token's own symbols are longer than any built-in one.
    if (text.size() > kLongestDefaultSymbol) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kDefaultSymbols.size(); ++i) {
        if (kDefaultSymbols[i] == text) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> SymbolTable::get(std::uint64_t index) const {
    if (index < kDefaultSymbols.size()) {
        return kDefaultSymbols[index];
    }
    if (index < kFirstTokenSymbol || index - kFirstTokenSymbol >= symbols_.size()) {
        return std::nullopt;
    }
    return symbols_[index - kFirstTokenSymbol];
}

std::optional<std::uint64_t> SymbolTable::find(std::string_view text) const {
    if (auto d = default_index(text)) {
        return d;
    }
    const auto it = index_.find(text);
    if (it == index_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::uint64_t SymbolTable::intern(std::string_view text) {
    if (auto existing = find(text)) {
        return *existing;
    }
    add(text);
    return kFirstTokenSymbol + symbols_.size() - 1;
}

bool SymbolTable::add(std::string_view text) {
    if (default_index(text)) {
        return false;
    }
    // Stored first, so that the index keys on the table's own copy; one
    // lookup then decides and inserts.
    symbols_.emplace_back(text);
    if (!index_.try_emplace(symbols_.back(), kFirstTokenSymbol + symbols_.size() - 1).second) {
        symbols_.pop_back();
        return false;
    }
    return true;
}

SymbolTable::SymbolTable(const SymbolTable& other) : symbols_(other.symbols_) { rebuild_index(); }

SymbolTable& SymbolTable::operator=(const SymbolTable& other) {
    if (this != &other) {
        symbols_ = other.symbols_;
        rebuild_index();
    }
    return *this;
}

void SymbolTable::rebuild_index() {
    index_.clear();
    index_.reserve(symbols_.size());
    for (std::size_t i = 0; i < symbols_.size(); ++i) {
        index_.emplace(symbols_[i], kFirstTokenSymbol + i);
    }
}

const PublicKey* KeyTable::get(std::uint64_t index) const { return index < keys_.size() ? &keys_[index] : nullptr; }

std::optional<std::uint64_t> KeyTable::find(const PublicKey& key) const {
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
