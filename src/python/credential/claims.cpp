/*
 * Binds the core CapabilityClaims record as the Python CapabilityClaims class, held in
 * kit::Borrowed because require_approval changes it in place. The constructor converts each
 * argument through the shared readers. Getters, validate and repr are registered wrapped in
 * kit::reading and each turns one field or check into a new Python value. require_approval appends
 * a gate through change(). copy_claims and wrap_claims let other bindings take a record out of
 * such an object or put one into a new one.
 */
#include "python/credential/claims.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "core/credential/gate.hpp"
#include "python/bindings.hpp"
#include "python/credential/gate.hpp"
#include "python/errors.hpp"
#include "python/principal/human_authorization.hpp"

namespace orvane::python {
namespace {

using core::CapabilityClaims;

// Arguments are converted one by one in parameter order; the first failure
// raises before a record exists. Nothing is validated: validate() and
// issuance judge the values.
ClaimsValue construct(py::handle tools, py::handle max_delegation_depth, py::handle valid_for_secs,
                      py::handle budget_usd, py::handle autonomy_level, py::handle model_version,
                      py::handle artifact_hash, py::handle authorized_by, py::handle accountable_party,
                      py::handle on_behalf_of, py::handle resources, py::handle party_version,
                      py::handle party_commitment) {
    // accountability_source and required_gates are not set from arguments and keep the record's
    // defaults; gates are added later by require_approval.
    CapabilityClaims claims;
    claims.tools = to_text_list(tools, "tools");
    // A value past 32 bits raises OverflowError from to_unsigned; a negative value raises it
    // earlier, in to_u64.
    claims.max_delegation_depth = to_unsigned<std::uint32_t>(max_delegation_depth, "max_delegation_depth");
    // valid_for_secs takes the full unsigned 64-bit range, so only a negative value or one beyond
    // 2^64 - 1 overflows.
    claims.valid_for_secs = to_u64(valid_for_secs, "valid_for_secs");
    // None leaves the budget absent, while 0 is a budget that is present and zero.
    claims.budget_usd = to_unsigned_or_none<std::uint32_t>(budget_usd, "budget_usd");
    // autonomy_level is 8 bits wide: 255 is kept, while 256 raises OverflowError.
    claims.autonomy_level = to_unsigned<std::uint8_t>(autonomy_level, "autonomy_level");
    claims.model_version = to_text_or_none(model_version, "model_version");
    claims.artifact_hash = to_text_or_none(artifact_hash, "artifact_hash");
    claims.authorized_by = to_text_or_none(authorized_by, "authorized_by");
    claims.accountable_party = to_text_or_none(accountable_party, "accountable_party");
    // None leaves on_behalf_of absent; any other value must convert to a human authorization.
    if (!on_behalf_of.is_none()) claims.on_behalf_of = to_human_authorization(on_behalf_of, "on_behalf_of");
    // None and an empty list differ: None leaves resources absent, while [] sets an empty list.
    if (!resources.is_none()) claims.resources = to_text_list(resources, "resources");
    claims.party_version = to_unsigned_or_none<std::uint64_t>(party_version, "party_version");
    claims.party_commitment = to_text_or_none(party_commitment, "party_commitment");
    return ClaimsValue(std::move(claims));
}

// Shared by the optional integer getters: absent gives None and present gives a new int, so a
// stored 0 is never confused with None.
template <class T>
py::object optional_int(const std::optional<T>& value) {
    if (!value) return py::none();
    return py::int_(*value);
}

std::string repr(const CapabilityClaims& claims) {
    // The budget is shown as Some(n) or None; for example, 50 shows as Some(50).
    const std::string budget =
        claims.budget_usd ? "Some(" + std::to_string(*claims.budget_usd) + ")" : std::string("None");
    // Only tools, budget, depth and validity appear in the repr; the other fields are left out.
    return "CapabilityClaims(tools=" + base::quoted_literal_list(claims.tools) + ", budget_usd=" + budget +
           ", max_delegation_depth=" + std::to_string(claims.max_delegation_depth) +
           ", valid_for_secs=" + std::to_string(claims.valid_for_secs) + ")";
}

py::str claims_repr(const CapabilityClaims& claims) { return from_text(repr(claims)); }

// Only reads the record; whatever the core check reports goes through unwrap, and nothing is
// changed.
void validate(const CapabilityClaims& claims) { unwrap(claims.validate()); }

void require_approval(ClaimsValue& self, py::handle tool) {
    // The tool is converted before the record is touched, so a non-str argument leaves the gates
    // as they were.
    std::string tool_text = to_text(tool, "tool");
    // Gates are appended without checking for duplicates, so requiring the same tool twice gives
    // two approval gates.
    self.change()->required_gates.push_back(core::Gate::approval(std::move(tool_text)));
}

py::list tools(const CapabilityClaims& k) { return from_text_list(k.tools); }

// Absent resources give None, which differs from an empty list.
py::object resources(const CapabilityClaims& k) {
    if (!k.resources) return py::none();
    return from_text_list(*k.resources);
}

py::object budget_usd(const CapabilityClaims& k) { return optional_int(k.budget_usd); }
py::int_ max_delegation_depth(const CapabilityClaims& k) { return py::int_(k.max_delegation_depth); }
py::int_ valid_for_secs(const CapabilityClaims& k) { return py::int_(k.valid_for_secs); }
py::int_ autonomy_level(const CapabilityClaims& k) { return py::int_(k.autonomy_level); }
py::object model_version(const CapabilityClaims& k) { return from_optional_text(k.model_version); }
py::object artifact_hash(const CapabilityClaims& k) { return from_optional_text(k.artifact_hash); }
py::object authorized_by(const CapabilityClaims& k) { return from_optional_text(k.authorized_by); }
py::object accountable_party(const CapabilityClaims& k) { return from_optional_text(k.accountable_party); }
py::object party_commitment(const CapabilityClaims& k) { return from_optional_text(k.party_commitment); }
py::object party_version(const CapabilityClaims& k) { return optional_int(k.party_version); }

py::str accountability_source(const CapabilityClaims& k) {
    return from_text(core::authority_source_text(k.accountability_source));
}

// The authorization and the gates are handed out as copies.
py::object on_behalf_of(const CapabilityClaims& k) {
    if (!k.on_behalf_of) return py::none();
    return kit::wrap(*k.on_behalf_of);
}

// The list is new on each call, so appending to it or removing from it does not change the claims.
py::list required_gates(const CapabilityClaims& k) {
    py::list out;
    for (const core::Gate& gate : k.required_gates) out.append(kit::wrap(gate));
    return out;
}

}  // namespace

core::CapabilityClaims copy_claims(py::handle value, const char* name) {
    // The return is a value, so the caller gets a record independent of the Python object and of
    // any later require_approval on it.
    return *kit::argument<ClaimsValue>(value, name).read();
}

// The by-value record is moved into the new object rather than copied a second time.
py::object wrap_claims(core::CapabilityClaims claims) { return kit::wrap(ClaimsValue(std::move(claims))); }

template <>
void kit::define<ClaimsValue>(kit::ClassBuilder<ClaimsValue>& c) {
    c.describe("CapabilityClaims", "");
    // The signature text only documents defaults; construct receives every argument, None
    // included, and decides absence itself.
    c.constructor<&construct>(
        "(tools, max_delegation_depth, valid_for_secs, budget_usd=None, autonomy_level=0, model_version=None, "
        "artifact_hash=None, authorized_by=None, accountable_party=None, on_behalf_of=None, resources=None, "
        "party_version=None, party_commitment=None)");
    c.method<kit::reading<&validate>>("validate", "(self)",
                                      "Raises ValidationError or ConsentViolationError for claims that issuance "
                                      "would refuse; changes nothing.");
    c.method<&require_approval>("require_approval", "(self, tool)",
                                "Adds an \"approval\" gate for the tool: using it will need approval evidence "
                                "signed by the trust anchor.");
    c.property<kit::reading<&tools>>("tools", "");
    c.property<kit::reading<&resources>>("resources", "");
    c.property<kit::reading<&budget_usd>>("budget_usd", "");
    c.property<kit::reading<&max_delegation_depth>>("max_delegation_depth", "");
    c.property<kit::reading<&valid_for_secs>>("valid_for_secs", "");
    c.property<kit::reading<&autonomy_level>>("autonomy_level", "");
    c.property<kit::reading<&model_version>>("model_version", "");
    c.property<kit::reading<&artifact_hash>>("artifact_hash", "");
    c.property<kit::reading<&authorized_by>>("authorized_by", "");
    c.property<kit::reading<&accountable_party>>("accountable_party", "");
    c.property<kit::reading<&party_commitment>>("party_commitment", "");
    c.property<kit::reading<&party_version>>("party_version", "");
    c.property<kit::reading<&accountability_source>>("accountability_source", "");
    c.property<kit::reading<&on_behalf_of>>("on_behalf_of", "");
    c.property<kit::reading<&required_gates>>("required_gates", "");
    c.repr<kit::reading<&claims_repr>>();
}

py::object make_capability_claims_class(py::module_&) { return kit::class_object<ClaimsValue>(); }

}  // namespace orvane::python
