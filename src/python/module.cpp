// The module's entry point and its registration table: every public name, in
// the order it is added to the module and to `__all__`.

#include <pybind11/pybind11.h>

#include <string_view>

#include "python/bindings.hpp"
#include "python/errors.hpp"

namespace orvane::python {
namespace {

// A fixed str is built fresh on each call, and the registration loop calls it once.
py::object make_version(py::module_&) { return py::str("0.1.0"); }

struct Row {
    std::string_view name;
    RowMaker make;  // nullptr: not built yet, so not registered
};

// Rows 1 to 64 of the module's names; the exception classes follow them.
constexpr Row kRows[] = {
    {"__version__", make_version},
    {"PublicKey", make_public_key_class},
    {"VerificationMethod", make_verification_method_class},
    {"DidDocument", make_did_document_class},
    {"AgentIdentity", make_agent_identity_class},
    {"TrustAnchor", make_trust_anchor_class},
    {"InMemoryResolver", make_in_memory_resolver_class},
    {"CapabilityClaims", make_capability_claims_class},
    {"CredentialStatus", make_credential_status_class},
    {"LinkedDataProof", make_linked_data_proof_class},
    {"CapabilityCredential", make_capability_credential_class},
    {"HumanAuthorization", make_human_authorization_class},
    {"OwnershipRecord", make_ownership_record_class},
    {"HumanIdentity", make_human_identity_class},
    {"Scope", make_scope_class},
    {"Action", make_action_class},
    {"ChainEntry", make_chain_entry_class},
    {"DelegationChain", make_delegation_chain_class},
    {"DelegationToken", make_delegation_token_class},
    {"Gate", make_gate_class},
    {"ApprovalEvidence", make_approval_evidence_class},
    {"ConsumedApprovals", make_consumed_approvals_class},
    {"ApproverEntry", make_approver_entry_class},
    {"ApproverDirectory", make_approver_directory_class},
    {"PopChallenge", make_pop_challenge_class},
    {"ProofOfPossession", make_proof_of_possession_class},
    {"Presentation", make_presentation_class},
    {"SdJwt", make_sd_jwt_class},
    {"DisclosedCredential", make_disclosed_credential_class},
    {"RevocationList", make_revocation_list_class},
    {"RevocationRegistry", make_revocation_registry_class},
    {"default_list_size", make_default_list_size},
    {"TrustEntry", make_trust_entry_class},
    {"TrustRegistry", make_trust_registry_class},
    {"SignedTrustConfig", make_signed_trust_config_class},
    {"SpiffeId", make_spiffe_id_class},
    {"ValidatedSvid", make_validated_svid_class},
    {"SpiffeTrustBundle", make_spiffe_trust_bundle_class},
    {"issue_from_svid", make_issue_from_svid},
    {"OidcProvider", make_oidc_provider_class},
    {"VerifiedHumanPrincipal", make_verified_human_principal_class},
    {"issue_on_behalf_of", make_issue_on_behalf_of},
    {"JCS_PROFILE", make_jcs_profile},
    {"JCS_MAX_SAFE_INTEGER", make_jcs_max_safe_integer},
    {"jcs_canonicalize", make_jcs_canonicalize},
    {"jcs_serialize_float", make_jcs_serialize_float},
    {"jcs_precision_hazards", make_jcs_precision_hazards},
    {"MockOrg", make_mock_org_class},
    {"MockAgent", make_mock_agent_class},
    {"FederationBridge", make_federation_bridge_class},
    {"FederatedIdentity", make_federated_identity_class},
    {"AuditLog", make_audit_log_class},
    {"AuditCompositor", make_audit_compositor_class},
    {"AuthzDecision", make_authz_decision_class},
    {"AdrStream", make_adr_stream_class},
    {"AdrCheckpoint", make_adr_checkpoint_class},
    {"EvidenceBundle", make_evidence_bundle_class},
    {"EvidenceReport", make_evidence_report_class},
    {"RotationStatement", make_rotation_statement_class},
    {"KeyHistory", make_key_history_class},
    {"IdentityConfig", make_identity_config_class},
    {"DelegationConfig", make_delegation_config_class},
    {"TrustConfig", make_trust_config_class},
    {"OrvaneConfig", make_orvane_config_class},
};
// Adding or dropping a row without changing this count fails to compile; the exception classes are
// not counted.
static_assert(std::size(kRows) == 64);

// One registration step: the name goes into `__all__`, then the attribute is set.
void add_name(py::module_& module, std::string_view name, const py::object& value) {
    const py::str key(name.data(), name.size());
    // The first call creates __all__; later calls append, so __all__ keeps registration order,
    // rows first and exceptions last.
    if (!py::hasattr(module, "__all__")) module.attr("__all__") = py::list();
    py::list all = module.attr("__all__");
    all.append(key);
    module.attr(key) = value;
}

void register_all(py::module_& module) {
    for (const Row& row : kRows) {
        // Each maker gets the module and returns the object to publish; a row with no maker is
        // skipped and never enters __all__.
        if (row.make != nullptr) add_name(module, row.name, row.make(module));
    }
    for (int i = 0; i < kExceptionCount; ++i) {
        // reinterpret_borrow takes a reference of its own, so the attribute keeps the class alive
        // without taking over the caller's reference.
        add_name(module, exception_name(i), py::reinterpret_borrow<py::object>(exception_class(i)));
    }
}

// Set once the first initialisation succeeded; never cleared.
PyObject* g_module = nullptr;

// The definition must outlive the module, so it sits at namespace scope; it lists no methods
// because register_all adds every name.
PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "orvane",
    "",
    0,  // no per-module state; not -1, so that a re-import reaches the guard below
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* initialise() {
    // A second import in the same process finds g_module set and fails with ImportError instead of
    // building another module.
    if (g_module != nullptr) {
        PyErr_SetString(PyExc_ImportError, "orvane may only be initialized once per interpreter process");
        return nullptr;
    }
    py::detail::get_internals();
    // The translator is local, so it applies only to exceptions thrown through this module's
    // bindings.
    py::register_local_exception_translator(translate_exception);
    py::options options;
    // Each binding supplies its own signature text. py::options restores the previous setting when
    // destroyed at the end of this function, so the change covers only the definitions made during
    // register_all.
    options.disable_function_signatures();

    // PyModule_Create returns a new reference, which the steal takes over; null means an error is
    // already set.
    auto module = py::reinterpret_steal<py::module_>(PyModule_Create(&g_definition));
    if (!module) throw py::error_already_set();
    register_all(module);
    // An extra reference is kept in g_module, so the guard stays armed. It is set only after
    // register_all succeeded, so a failed first import can be retried.
    g_module = module.inc_ref().ptr();
    return module.release().ptr();
}

}  // namespace
}  // namespace orvane::python

// No C++ exception may cross into the interpreter's C code, so each is caught and passed to
// restore_current_exception before null reports the failed import.
extern "C" PYBIND11_EXPORT PyObject* PyInit_orvane() {
    try {
        return orvane::python::initialise();
    } catch (...) {
        orvane::python::restore_current_exception();
    }
    return nullptr;
}
