#pragma once

// The organisation's sealed list of approvers whose own keys may sign
// approval evidence, and the relying party's record of approvals already
// relied on.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/keyed_hash.hpp"
#include "base/record/record.hpp"
#include "base/rfc3339.hpp"
#include "base/sha256.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"

namespace orvane::core {

struct ApproverEntry {
    std::string approver_id;
    std::string approver_did;  // a did:key whose key signs the approver's evidence
    std::vector<std::string> roles;
    std::optional<base::Instant> not_after;  // none: the entry does not expire

    friend bool operator==(const ApproverEntry&, const ApproverEntry&) = default;
};

struct ApproverDirectory {
    std::uint64_t version = 0;
    base::Instant generated_at;
    std::string issuer_did;
    std::vector<ApproverEntry> entries;  // ascending approver_id as sealed
    std::optional<base::Instant> not_after;
    std::string signature;  // standard Base64 of the anchor's signature over digest()

    // Sorts the entries by approver_id (stable, by bytes) and signs.
    static std::expected<ApproverDirectory, Error> seal(std::vector<ApproverEntry> entries, std::uint64_t version,
                                                        base::Instant generated_at,
                                                        std::optional<base::Instant> not_after,
                                                        const TrustAnchor& anchor);
    // What the seal signs: every field but the signature, instants to the
    // whole second.
    base::Sha256Digest digest() const;
    // Issuer, seal and expiry (not_after itself still passes); VcProof texts
    // led by "approver directory".
    std::expected<void, Error> verify_current(const TrustAnchor& anchor, base::Instant now) const;
    // The first entry for the DID that is current at `at`.
    const ApproverEntry* find_entry(std::string_view approver_did, base::Instant at) const;

    std::string to_json() const;
    static std::expected<ApproverDirectory, Error> from_json(std::string_view text);

    friend bool operator==(const ApproverDirectory&, const ApproverDirectory&) = default;
};

// A directory whose issuer, seal and currency were checked at one instant,
// with its entries current then found by DID, so that many pieces of
// evidence are held to it at the cost of one check. It refers into the
// directory, which must outlive it unchanged.
class CurrentApprovers {
public:
    // "invalid timestamp" for a now_unix no instant holds, else the failure
    // of verify_current at that second, unchanged.
    static std::expected<CurrentApprovers, Error> check(const ApproverDirectory& directory, const TrustAnchor& anchor,
                                                        std::int64_t now_unix);
    static std::expected<CurrentApprovers, Error> check(const ApproverDirectory&& directory, const TrustAnchor& anchor,
                                                        std::int64_t now_unix) = delete;

    base::Instant at() const { return at_; }
    // What the directory's find_entry gives for the DID at at().
    const ApproverEntry* find(std::string_view approver_did) const;

private:
    CurrentApprovers(const ApproverDirectory& directory, base::Instant at);

    base::Instant at_;
    std::unordered_map<std::string_view, const ApproverEntry*, base::KeyedTextHash, std::equal_to<>> by_did_;
};

std::string approver_entry_to_json(const ApproverEntry& entry);
std::expected<ApproverEntry, Error> approver_entry_from_json(std::string_view text);

// Approval identifiers already relied on. Only grows.
class ConsumedApprovals {
public:
    // True when the identifier was new; false (and nothing changes) when it
    // had been consumed before.
    bool try_consume(std::string_view approval_id);
    bool contains(std::string_view approval_id) const;
    std::size_t size() const { return ids_.size(); }

private:
    std::unordered_set<std::string, base::KeyedTextHash, std::equal_to<>> ids_;
};

}  // namespace orvane::core

namespace orvane::base {

template <>
struct Record<core::ApproverEntry> {
    using E = core::ApproverEntry;
    static constexpr std::string_view name = "ApproverEntry";
    static constexpr auto fields =
        std::make_tuple(required("approver_id", &E::approver_id), required("approver_did", &E::approver_did),
                        defaulted("roles", &E::roles), defaulted("not_after", &E::not_after));
};

template <>
struct Record<core::ApproverDirectory> {
    using D = core::ApproverDirectory;
    static constexpr std::string_view name = "ApproverDirectory";
    static constexpr auto fields =
        std::make_tuple(required("version", &D::version), required("generated_at", &D::generated_at),
                        required("issuer_did", &D::issuer_did), required("entries", &D::entries),
                        optional("not_after", &D::not_after), required("signature", &D::signature));
};

}  // namespace orvane::base
