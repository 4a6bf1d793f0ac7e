#pragma once

// What a capability credential grants. Claims are plain values: building
// them (by code, from JSON or CBOR) never checks them; validate() is the one
// consistency check, applied at issuance and on request.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/record/record.hpp"
#include "core/credential/gate.hpp"
#include "core/error.hpp"
#include "core/principal/authority_source.hpp"
#include "core/principal/principal_authorization.hpp"

namespace orvane::core {

inline constexpr std::uint32_t kMaxDelegationDepth = 10;
inline constexpr std::uint64_t kMaxValidForSecs = 3'153'600'000;  // 100 years of 365 days
inline constexpr std::uint8_t kMaxAutonomyLevel = 3;

struct CapabilityClaims {
    std::vector<std::string> tools;                     // duplicates are kept
    std::optional<std::vector<std::string>> resources;  // absent: no resource bound stated
    std::optional<std::uint32_t> budget_usd;
    std::uint32_t max_delegation_depth = 0;
    std::uint64_t valid_for_secs = 0;  // requested lifetime of an issued credential
    std::uint8_t autonomy_level = 0;
    std::optional<std::string> model_version;
    std::optional<std::string> artifact_hash;  // as the issuer states it; not interpreted
    std::optional<std::string> authorized_by;
    std::optional<std::string> accountable_party;
    AuthoritySource accountability_source = AuthoritySource::Asserted;
    std::optional<std::uint64_t> party_version;  // absent: no ownership record, not revision 0
    std::optional<std::string> party_commitment;
    std::optional<PrincipalAuthorization> on_behalf_of;
    std::vector<Gate> required_gates;

    // The first failing check, in this order: tools present; valid_for_secs
    // in 1..kMaxValidForSecs; max_delegation_depth and autonomy_level within
    // their limits; on_behalf_of expiring after it was granted; every tool
    // consented to. MissingField, OutOfBounds or ConsentViolation.
    std::expected<void, Error> validate() const;

    friend bool operator==(const CapabilityClaims&, const CapabilityClaims&) = default;
};

}  // namespace orvane::core

namespace orvane::base {

// The claims' members, in field order, as they stand flattened in a
// credential subject. Four optional claims are written as null when absent,
// the others left out; the source only when not "asserted", the gates only
// when there are some.
template <>
struct Record<core::CapabilityClaims> {
    using C = core::CapabilityClaims;
    static constexpr std::string_view name = "CapabilityClaims";
    static constexpr auto fields = std::make_tuple(
        required("tools", &C::tools), optional("resources", &C::resources).omit_when_absent(),
        optional("budget_usd", &C::budget_usd), required("max_delegation_depth", &C::max_delegation_depth),
        required("valid_for_secs", &C::valid_for_secs), required("autonomy_level", &C::autonomy_level),
        optional("model_version", &C::model_version), optional("artifact_hash", &C::artifact_hash),
        optional("authorized_by", &C::authorized_by),
        optional("accountable_party", &C::accountable_party).omit_when_absent(),
        defaulted("accountability_source", &C::accountability_source).omit_when_default(),
        optional("party_version", &C::party_version).omit_when_absent(),
        optional("party_commitment", &C::party_commitment).omit_when_absent(),
        optional("on_behalf_of", &C::on_behalf_of).omit_when_absent(),
        defaulted("required_gates", &C::required_gates).skip_if([](const std::vector<core::Gate>& gates) {
            return gates.empty();
        }));
};

}  // namespace orvane::base
