#include "python/credential/claims.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "core/credential/gate.hpp"
#include "python/bindings.hpp"
#include "python/credential/human_authorization.hpp"
#include "python/errors.hpp"
#include "python/record_values.hpp"

namespace orvane::python {
namespace {

using core::CapabilityClaims;

std::optional<std::string> to_optional_text(py::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return to_text(value, name);
}

template <class T>
std::optional<T> to_optional_unsigned(py::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return to_unsigned<T>(value, name);
}

// Arguments are converted one by one in parameter order; the first failure
// raises before a record exists. Nothing is validated: validate() and
// issuance judge the values.
ClaimsObject construct(const py::object& tools, const py::object& max_delegation_depth,
                       const py::object& valid_for_secs, const py::object& budget_usd, const py::object& autonomy_level,
                       const py::object& model_version, const py::object& artifact_hash,
                       const py::object& authorized_by, const py::object& accountable_party,
                       const py::object& on_behalf_of, const py::object& resources, const py::object& party_version,
                       const py::object& party_commitment) {
    CapabilityClaims claims;
    claims.tools = to_text_list(tools, "tools");
    claims.max_delegation_depth = to_unsigned<std::uint32_t>(max_delegation_depth, "max_delegation_depth");
    claims.valid_for_secs = to_u64(valid_for_secs, "valid_for_secs");
    claims.budget_usd = to_optional_unsigned<std::uint32_t>(budget_usd, "budget_usd");
    claims.autonomy_level = to_unsigned<std::uint8_t>(autonomy_level, "autonomy_level");
    claims.model_version = to_optional_text(model_version, "model_version");
    claims.artifact_hash = to_optional_text(artifact_hash, "artifact_hash");
    claims.authorized_by = to_optional_text(authorized_by, "authorized_by");
    claims.accountable_party = to_optional_text(accountable_party, "accountable_party");
    if (!on_behalf_of.is_none()) claims.on_behalf_of = to_human_authorization(on_behalf_of, "on_behalf_of");
    if (!resources.is_none()) claims.resources = to_text_list(resources, "resources");
    claims.party_version = to_optional_unsigned<std::uint64_t>(party_version, "party_version");
    claims.party_commitment = to_optional_text(party_commitment, "party_commitment");
    return ClaimsObject{BorrowFlag{}, std::move(claims)};
}

py::object optional_text(const std::optional<std::string>& text) {
    if (!text) return py::none();
    return from_text(*text);
}

template <class T>
py::object optional_int(const std::optional<T>& value) {
    if (!value) return py::none();
    return py::int_(*value);
}

// The repr's tools: each one a quoted literal, as debug output writes texts,
// so that a tool holding a quote or a control character cannot forge the
// list's shape.
std::string tools_text(const std::vector<std::string>& tools) {
    std::string out = "[";
    for (std::size_t i = 0; i < tools.size(); ++i) {
        if (i != 0) out += ", ";
        out += base::quoted_literal(tools[i]);
    }
    return out + "]";
}

std::string repr(const CapabilityClaims& claims) {
    const std::string budget =
        claims.budget_usd ? "Some(" + std::to_string(*claims.budget_usd) + ")" : std::string("None");
    return "CapabilityClaims(tools=" + tools_text(claims.tools) + ", budget_usd=" + budget +
           ", max_delegation_depth=" + std::to_string(claims.max_delegation_depth) +
           ", valid_for_secs=" + std::to_string(claims.valid_for_secs) + ")";
}

// A read-only member: a shared borrow while the record is read.
template <class F>
auto reading(F read) {
    return [read](ClaimsObject& self) {
        const auto guard = self.flag.borrow();
        return read(self.claims);
    };
}

void require_approval(ClaimsObject& self, const py::object& tool) {
    std::string tool_text = to_text(tool, "tool");
    const auto guard = self.flag.borrow_mut();
    self.claims.required_gates.push_back(core::Gate::approval(std::move(tool_text)));
}

}  // namespace

core::CapabilityClaims copy_claims(py::handle value, const char* name) {
    ClaimsObject& object = to_bound_value<ClaimsObject>(value, name, "CapabilityClaims");
    const auto guard = object.flag.borrow();
    return object.claims;
}

py::object wrap_claims(core::CapabilityClaims claims) {
    return py::cast(ClaimsObject{BorrowFlag{}, std::move(claims)});
}

py::object make_capability_claims_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    if (!cls) {
        auto c = define_class<ClaimsObject>(module, "CapabilityClaims", "");
        c.def(py::init(&construct), py::arg("tools"), py::arg("max_delegation_depth"), py::arg("valid_for_secs"),
              py::arg("budget_usd") = py::none(), py::arg("autonomy_level") = 0, py::arg("model_version") = py::none(),
              py::arg("artifact_hash") = py::none(), py::arg("authorized_by") = py::none(),
              py::arg("accountable_party") = py::none(), py::arg("on_behalf_of") = py::none(),
              py::arg("resources") = py::none(), py::arg("party_version") = py::none(),
              py::arg("party_commitment") = py::none(),
              signature_doc("__init__",
                            "(self, tools, max_delegation_depth, valid_for_secs, budget_usd=None, "
                            "autonomy_level=0, model_version=None, artifact_hash=None, authorized_by=None, "
                            "accountable_party=None, on_behalf_of=None, resources=None, party_version=None, "
                            "party_commitment=None)",
                            "What a credential grants. Built as given; validate() and issuance check it.")
                  .c_str());
        c.def(
            "validate",
            [](ClaimsObject& self) {
                const auto guard = self.flag.borrow();
                unwrap(self.claims.validate());
            },
            signature_doc("validate", "(self)",
                          "Raises ValidationError or ConsentViolationError for claims that issuance would "
                          "refuse; changes nothing.")
                .c_str());
        c.def("require_approval", &require_approval, py::arg("tool"),
              signature_doc("require_approval", "(self, tool)",
                            "Adds an \"approval\" gate for the tool: using it will need approval evidence signed "
                            "by the trust anchor.")
                  .c_str());
        c.def_property_readonly("tools", reading([](const CapabilityClaims& k) { return from_text_list(k.tools); }));
        c.def_property_readonly("resources", reading([](const CapabilityClaims& k) -> py::object {
                                    if (!k.resources) return py::none();
                                    return from_text_list(*k.resources);
                                }));
        c.def_property_readonly("budget_usd",
                                reading([](const CapabilityClaims& k) { return optional_int(k.budget_usd); }));
        c.def_property_readonly("max_delegation_depth",
                                reading([](const CapabilityClaims& k) { return py::int_(k.max_delegation_depth); }));
        c.def_property_readonly("valid_for_secs",
                                reading([](const CapabilityClaims& k) { return py::int_(k.valid_for_secs); }));
        c.def_property_readonly("autonomy_level",
                                reading([](const CapabilityClaims& k) { return py::int_(k.autonomy_level); }));
        c.def_property_readonly("model_version",
                                reading([](const CapabilityClaims& k) { return optional_text(k.model_version); }));
        c.def_property_readonly("artifact_hash",
                                reading([](const CapabilityClaims& k) { return optional_text(k.artifact_hash); }));
        c.def_property_readonly("authorized_by",
                                reading([](const CapabilityClaims& k) { return optional_text(k.authorized_by); }));
        c.def_property_readonly("accountable_party",
                                reading([](const CapabilityClaims& k) { return optional_text(k.accountable_party); }));
        c.def_property_readonly("party_commitment",
                                reading([](const CapabilityClaims& k) { return optional_text(k.party_commitment); }));
        c.def_property_readonly("party_version",
                                reading([](const CapabilityClaims& k) { return optional_int(k.party_version); }));
        c.def_property_readonly("accountability_source", reading([](const CapabilityClaims& k) {
                                    return from_text(core::authority_source_text(k.accountability_source));
                                }));
        c.def_property_readonly("on_behalf_of", reading([](const CapabilityClaims& k) -> py::object {
                                    if (!k.on_behalf_of) return py::none();
                                    return py::cast(*k.on_behalf_of);
                                }));
        c.def_property_readonly("required_gates", reading([](const CapabilityClaims& k) {
                                    py::list out;
                                    for (const core::Gate& gate : k.required_gates) out.append(py::cast(gate));
                                    return out;
                                }));
        c.def("__repr__", reading([](const CapabilityClaims& k) { return from_text(repr(k)); }));
        seal_class(c, /*has_constructor=*/true);
        cls = c.release();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

}  // namespace orvane::python
