#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "core/error.hpp"

namespace orvane::core {

// Shorter salts let anyone confirm a guessed member list by recomputing the
// commitment.
inline constexpr std::size_t kMinOwnershipSaltBytes = 16;

// One revision of an accountable party: who belongs to it, bound by a salted
// commitment. The members never leave the organisation; the version and the
// commitment travel in credentials and decision records, and an audit later
// shows that a stored record is the one committed to. The salt is held in
// wiped memory and no accessor returns it.
class OwnershipRecord {
public:
    // Fails with OutOfBounds for a blank party or a salt under 16 UTF-8
    // bytes (the party is checked first). Members are sorted by their bytes
    // and deduplicated, so the commitment ignores order and repetition;
    // party_id and salt are kept exactly as given.
    static std::expected<OwnershipRecord, Error> create(std::string party_id, std::uint64_t version,
                                                        std::vector<std::string> members, std::string_view salt);

    const std::string& party_id() const { return party_id_; }
    std::uint64_t version() const { return version_; }
    const std::vector<std::string>& members() const { return members_; }

    // SHA-256 over the tag "orvane-ownership-commitment-v1", the framed
    // party, version, salt and member list, as 64 lowercase hex digits.
    std::string commitment() const;

    // Whether `candidate` is this record's commitment, hex digits in either
    // case. Anything else (another length, spaces, non-hex text) is false.
    bool matches(std::string_view candidate) const;

private:
    OwnershipRecord(std::string party_id, std::uint64_t version, std::vector<std::string> members,
                    base::SecretBytes salt)
        : party_id_(std::move(party_id)), version_(version), members_(std::move(members)), salt_(std::move(salt)) {}

    std::string party_id_;
    std::uint64_t version_;
    std::vector<std::string> members_;
    base::SecretBytes salt_;
};

}  // namespace orvane::core
