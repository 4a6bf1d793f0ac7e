#pragma once

// The makers of the module's public names, one per registration row. Each
// returns the object to set on the module: a class object (created on first
// need and kept for the life of the process), a function or a constant.

#include <pybind11/pybind11.h>

namespace orvane::python {

namespace py = pybind11;

using RowMaker = py::object (*)(py::module_& module);

// Canonical JSON.
py::object make_jcs_profile(py::module_& module);
py::object make_jcs_max_safe_integer(py::module_& module);
py::object make_jcs_canonicalize(py::module_& module);
py::object make_jcs_serialize_float(py::module_& module);
py::object make_jcs_precision_hazards(py::module_& module);

// Identities, keys, DID documents and the in-memory resolver.
py::object make_public_key_class(py::module_& module);
py::object make_verification_method_class(py::module_& module);
py::object make_did_document_class(py::module_& module);
py::object make_agent_identity_class(py::module_& module);
py::object make_trust_anchor_class(py::module_& module);
py::object make_in_memory_resolver_class(py::module_& module);

// Ownership commitments.
py::object make_ownership_record_class(py::module_& module);

// Credential records.
py::object make_capability_claims_class(py::module_& module);
py::object make_linked_data_proof_class(py::module_& module);
py::object make_capability_credential_class(py::module_& module);
py::object make_human_authorization_class(py::module_& module);
py::object make_gate_class(py::module_& module);
py::object make_credential_status_class(py::module_& module);

// SD-JWT credentials.
py::object make_sd_jwt_class(py::module_& module);
py::object make_disclosed_credential_class(py::module_& module);

// Revocation status lists.
py::object make_revocation_list_class(py::module_& module);
py::object make_revocation_registry_class(py::module_& module);
py::object make_default_list_size(py::module_& module);

// Principals.
py::object make_human_identity_class(py::module_& module);

// Delegation scopes and actions.
py::object make_scope_class(py::module_& module);
py::object make_action_class(py::module_& module);

// Delegation tokens and their audit view.
py::object make_chain_entry_class(py::module_& module);
py::object make_delegation_chain_class(py::module_& module);
py::object make_delegation_token_class(py::module_& module);

// Human approval: evidence, consumed approvals, approver entries and directories.
py::object make_approval_evidence_class(py::module_& module);
py::object make_consumed_approvals_class(py::module_& module);
py::object make_approver_entry_class(py::module_& module);
py::object make_approver_directory_class(py::module_& module);

// Proof of possession and presentations.
py::object make_pop_challenge_class(py::module_& module);
py::object make_proof_of_possession_class(py::module_& module);
py::object make_presentation_class(py::module_& module);

// Trust between organisations: entries, the registry, signed configuration,
// rotation statements and key histories.
py::object make_trust_entry_class(py::module_& module);
py::object make_trust_registry_class(py::module_& module);
py::object make_signed_trust_config_class(py::module_& module);
py::object make_rotation_statement_class(py::module_& module);
py::object make_key_history_class(py::module_& module);

// SPIFFE IDs, trust bundles, JWT-SVIDs and the federation bridge.
py::object make_spiffe_id_class(py::module_& module);
py::object make_validated_svid_class(py::module_& module);
py::object make_spiffe_trust_bundle_class(py::module_& module);
py::object make_issue_from_svid(py::module_& module);
py::object make_federation_bridge_class(py::module_& module);
py::object make_federated_identity_class(py::module_& module);

// OpenID Connect: providers, the principals their ID tokens verify, and
// credentials issued on a principal's behalf.
py::object make_oidc_provider_class(py::module_& module);
py::object make_verified_human_principal_class(py::module_& module);
py::object make_issue_on_behalf_of(py::module_& module);

// Decision records: the record, the stream that chains them, its checkpoints.
py::object make_authz_decision_class(py::module_& module);
py::object make_adr_stream_class(py::module_& module);
py::object make_adr_checkpoint_class(py::module_& module);

// Audit logs and the compositor of several organisations' commitments.
py::object make_audit_log_class(py::module_& module);
py::object make_audit_compositor_class(py::module_& module);

// Evidence bundles and the reports of their verification.
py::object make_evidence_bundle_class(py::module_& module);
py::object make_evidence_report_class(py::module_& module);

// Configuration: the identity, delegation and trust sections, and the whole.
py::object make_identity_config_class(py::module_& module);
py::object make_delegation_config_class(py::module_& module);
py::object make_trust_config_class(py::module_& module);
py::object make_orvane_config_class(py::module_& module);

// The test kit: mock organisations and their agents.
py::object make_mock_org_class(py::module_& module);
py::object make_mock_agent_class(py::module_& module);

}  // namespace orvane::python
