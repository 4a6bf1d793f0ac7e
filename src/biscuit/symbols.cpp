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
    if (slots_.empty()) {
        return std::nullopt;
    }
    const std::size_t held = slots_[slot_of(text)];
    if (held == 0) {
        return std::nullopt;
    }
    return kFirstTokenSymbol + held - 1;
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
    if (2 * (symbols_.size() + 1) > slots_.size()) {
        reindex(2 * (symbols_.size() + 1));
    }
    // One probe decides whether the text is new and where it goes.
    const std::size_t slot = slot_of(text);
    if (slots_[slot] != 0) {
        return false;
    }
    symbols_.emplace_back(text);
    slots_[slot] = symbols_.size();
    return true;
}

void SymbolTable::reserve(std::size_t more) {
    symbols_.reserve(symbols_.size() + more);
    if (2 * (symbols_.size() + more) > slots_.size()) {
        reindex(symbols_.size() + more);
    }
}

std::size_t SymbolTable::slot_of(std::string_view text) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(text)&mask;; slot = (slot + 1) & mask) {
        const std::size_t held = slots_[slot];
        if (held == 0 || symbols_[held - 1] == text) {
            return slot;
        }
    }
}

void SymbolTable::reindex(std::size_t symbols) {
    // A power of two (so that a mask picks the slot) of at least twice the
    // symbols, which keeps probe sequences short and always ends them at an
    // empty slot.
    std::size_t size = 16;
    while (size < 2 * symbols) {
        size *= 2;
    }
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < symbols_.size(); ++i) {
        slots_[slot_of(symbols_[i])] = i + 1;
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
