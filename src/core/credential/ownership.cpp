/*
 * Creates ownership records and derives their commitment. create checks the inputs, then sorts and
 * deduplicates the members. commitment hashes the framed fields under a fixed tag. matches
 * recomputes the commitment and compares a case-folded candidate against it in constant time.
 */
#include "core/credential/ownership.hpp"

#include <sodium.h>

#include <algorithm>

#include "base/framed_digest.hpp"
#include "base/hex.hpp"
#include "base/unicode_text.hpp"

namespace orvane::core {

std::expected<OwnershipRecord, Error> OwnershipRecord::create(std::string party_id, std::uint64_t version,
                                                              std::vector<std::string> members, std::string_view salt) {
    // The party is checked before the salt, so a record with both problems reports the party.
    if (base::is_blank(party_id)) {
        return std::unexpected(Error::out_of_bounds("party_id", "an ownership record must name a party"));
    }
    if (salt.size() < kMinOwnershipSaltBytes) {
        return std::unexpected(Error::out_of_bounds(
            "salt", "ownership salt must be at least " + std::to_string(kMinOwnershipSaltBytes) +
                        " chars - a short salt makes the commitment a membership oracle over a guessable list"));
    }
    // std::string orders by unsigned bytes, which is the order of UTF-8 code points.
    std::sort(members.begin(), members.end());
    // unique only drops adjacent repeats; the sort above puts every duplicate next to its twin.
    members.erase(std::unique(members.begin(), members.end()), members.end());
    return OwnershipRecord(std::move(party_id), version, std::move(members), base::SecretBytes(base::as_bytes(salt)));
}

std::string OwnershipRecord::commitment() const {
    base::FramedDigest digest("orvane-ownership-commitment-v1");
    // The member count is framed before the members, so lists that split the same text differently
    // hash differently.
    digest.text(party_id_).u64(version_).bytes(salt_.view()).count(members_.size());
    for (const std::string& member : members_) digest.text(member);
    return base::hex_encode(digest.finish());
}

bool OwnershipRecord::matches(std::string_view candidate) const {
    const std::string expected = commitment();
    // The commitment always has one fixed length, so rejecting on length reveals nothing about its
    // digits.
    if (candidate.size() != expected.size()) return false;
    // Fold ASCII upper case without branching on the candidate's characters,
    // then compare in constant time.
    std::string folded(candidate);
    for (char& c : folded) {
        const auto byte = static_cast<unsigned char>(c);
        // For 'A' (65), 65-65 is 0, under 26, so bit 5 is set and the byte becomes 'a' (97). For
        // 'a' or '0' the unsigned difference is 26 or more, and the byte is left unchanged.
        const unsigned upper = static_cast<unsigned>(static_cast<unsigned>(byte - 'A') < 26u);
        c = static_cast<char>(byte | (upper << 5));
    }
    // sodium_memcmp takes time independent of where the bytes differ.
    return sodium_memcmp(folded.data(), expected.data(), expected.size()) == 0;
}

}  // namespace orvane::core
