/*
 * Exposes the core delegation token to Python as a class whose methods are free functions taking
 * the token by const reference. Each function converts its Python arguments in parameter order
 * with the kit and convert helpers, so the first bad argument raises before any core call is made.
 * Core results pass through unwrap, which either returns the value for kit::wrap to box or raises
 * the exception class of the error's kind. define registers these functions with their Python
 * signatures and docstrings, and make_delegation_token_class hands the finished class object to
 * the module.
 */
#include "python/delegation/token.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/rfc3339.hpp"
#include "base/unicode_text.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/credential/credential.hpp"
#include "python/credential/gate.hpp"
#include "python/delegation/action.hpp"
#include "python/delegation/chain.hpp"
#include "python/delegation/pop.hpp"
#include "python/delegation/scope.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"
#include "python/token_gates.hpp"

namespace orvane::python {
namespace {

using core::DelegationToken;

// Boxes each gate as its own Python object, in the vector's order, so an empty vector gives an
// empty list. Both gates and required_gates build their lists here.
py::list wrap_gates(const std::vector<core::Gate>& gates) {
    py::list out;
    for (const core::Gate& gate : gates) out.append(kit::wrap(gate));
    return out;
}

// Arguments are converted in signature order and the first failure raises
// before anything is signed. The scope is copied, since minting consumes it;
// the other objects are read in place for the call.
py::object mint(py::handle vc, py::handle scope, py::handle ttl_secs, py::handle agent) {
    // The credential is read by reference because the core mint uses it in place; only the scope
    // is handed over.
    const core::CapabilityCredential& credential = to_credential(vc, "vc");
    core::Scope requested = kit::argument<core::Scope>(scope, "scope");
    // ttl_secs is read as an unsigned 64-bit count of seconds, and it is converted before the
    // agent, so a bad ttl raises ahead of a bad agent.
    const std::uint64_t ttl = to_u64(ttl_secs, "ttl_secs");
    const core::AgentIdentity& minter = to_agent_identity(agent, "agent");
    // unwrap either yields the new token, which kit::wrap boxes as a fresh DelegationToken, or
    // raises the core error's class, so a failed mint returns nothing to Python.
    return kit::wrap(unwrap(DelegationToken::mint(credential, std::move(requested), ttl, minter)));
}

// The token is taken as const, so attenuating never alters this object. The narrowed token comes
// back as a new Python object, and the old one stays usable.
py::object attenuate(const DelegationToken& self, py::handle narrow, py::handle ttl_secs, py::handle agent) {
    // Unlike in mint, the narrowed scope is held as a const local and passed as an lvalue rather
    // than moved.
    const core::Scope narrowed = kit::argument<core::Scope>(narrow, "narrow");
    const std::uint64_t ttl = to_u64(ttl_secs, "ttl_secs");
    const core::AgentIdentity& receiver = to_agent_identity(agent, "agent");
    // A narrow scope that widens the leaf's scope fails with the ScopeWidening kind, which
    // class_of in the error bindings maps to ScopeWideningError.
    return kit::wrap(unwrap(self.attenuate(narrowed, ttl, receiver)));
}

// Returns None on success. Every failure comes out of unwrap as an exception: for example,
// TokenExpired becomes TokenExpiredError and ActionDenied becomes ActionDeniedError.
void verify(const DelegationToken& self, py::handle action) {
    unwrap(self.verify(kit::argument<core::Action>(action, "action")));
}

// Arguments are converted in the Python order action, vc, anchor, and each reaches the core call
// as a reference.
void verify_rooted(const DelegationToken& self, py::handle action, py::handle vc, py::handle anchor) {
    const core::Action& request = kit::argument<core::Action>(action, "action");
    const core::CapabilityCredential& credential = to_credential(vc, "vc");
    const core::TrustAnchor& trusted = to_trust_anchor(anchor, "anchor");
    unwrap(self.verify_rooted(request, credential, trusted));
}

void verify_rooted_at(const DelegationToken& self, py::handle action, py::handle vc, py::handle anchor,
                      py::handle epoch_seconds) {
    const core::Action& request = kit::argument<core::Action>(action, "action");
    const core::CapabilityCredential& credential = to_credential(vc, "vc");
    const core::TrustAnchor& trusted = to_trust_anchor(anchor, "anchor");
    // This is the only difference from verify_rooted: the instant built from epoch_seconds is
    // passed to the core in place of the clock.
    const base::Instant at = to_epoch_instant(epoch_seconds, "epoch_seconds");
    unwrap(self.verify_rooted_at(request, credential, trusted, at));
}

// Every gate the token carries, whatever the action.
py::list gates(const DelegationToken& self) { return wrap_gates(self.gates); }

py::list required_gates(const DelegationToken& self, py::handle action) {
    // Only the action's tool reaches the core, so two actions with the same tool get the same
    // gates.
    return wrap_gates(self.required_gates(kit::argument<core::Action>(action, "action").tool));
}

// The challenge and the identity are read in place for the call.
py::object prove_possession(const DelegationToken& self, py::handle challenge, py::handle leaf_agent) {
    const core::PopChallenge& issued = kit::argument<core::PopChallenge>(challenge, "challenge");
    const core::AgentIdentity& leaf = to_agent_identity(leaf_agent, "leaf_agent");
    // On success the proof is wrapped as a new Python object. A ProofOfPossessionFailed error is
    // raised as ProofOfPossessionError.
    return kit::wrap(unwrap(core::prove_possession(self, issued, leaf)));
}

// There are six arguments after self, converted in order. The first failing conversion names its
// parameter, and no verification starts.
void verify_presentation(const DelegationToken& self, py::handle action, py::handle vc, py::handle anchor,
                         py::handle proof, py::handle expected_challenge, py::handle max_age_secs) {
    const core::Action& request = kit::argument<core::Action>(action, "action");
    const core::CapabilityCredential& credential = to_credential(vc, "vc");
    const core::TrustAnchor& trusted = to_trust_anchor(anchor, "anchor");
    const core::ProofOfPossession& answer = kit::argument<core::ProofOfPossession>(proof, "proof");
    const core::PopChallenge& issued = kit::argument<core::PopChallenge>(expected_challenge, "expected_challenge");
    // max_age_secs is read as a signed 64-bit count, unlike the unsigned ttl_secs of mint and
    // attenuate.
    const std::int64_t max_age = to_i64(max_age_secs, "max_age_secs");
    // The anchor-rooted check and the possession check run inside this one core call. It returns
    // nothing, so success is None in Python.
    unwrap(core::verify_presentation(self, request, credential, trusted, answer, issued, max_age));
}

// The core's serialized bytes are returned as a Python bytes object; from_cbor reads the same form
// back.
py::bytes to_cbor(const DelegationToken& self) { return from_bytes(self.to_cbor()); }

// Only `bytes`: a mutable buffer could change under the reader.
py::object from_cbor(py::handle bytes) {
    // A decoding failure of the Cbor kind raises SerializationError, and a decoded token is boxed
    // the same way as a minted one.
    return kit::wrap(unwrap(DelegationToken::from_cbor(bytes_view(bytes, "bytes"))));
}

py::str vc_id(const DelegationToken& self) { return from_text(self.vc_id); }
py::str issuer_did(const DelegationToken& self) { return from_text(self.issuer); }

// principal is optional, so a token with no human principal reports None rather than an empty
// string.
py::object principal_did(const DelegationToken& self) {
    if (!self.principal) return py::none();
    return from_text(*self.principal);
}

py::list root_resources(const DelegationToken& self) { return from_text_list(self.root_resources); }
py::int_ depth(const DelegationToken& self) { return py::int_(self.depth()); }
// The core chain value is boxed as one Python object each time the method is called.
py::object chain(const DelegationToken& self) { return kit::wrap(self.chain()); }

// The identifier as a quoted literal: a token read from outside may name
// any text, whose quotes or line breaks must not forge what the repr shows.
py::str repr(const DelegationToken& self) {
    // For depth 2 the text ends with ", depth=2)". It follows the vc_id as quoted_literal writes
    // it, with a single quote as the delimiter.
    return from_text("DelegationToken(vc_id=" + base::quoted_literal(self.vc_id, '\'') +
                     ", depth=" + std::to_string(self.depth()) + ")");
}

}  // namespace

// mint and from_cbor are registered as static methods and take no self. Every other entry receives
// the token as its first argument.
template <>
void kit::define<DelegationToken>(kit::ClassBuilder<DelegationToken>& c) {
    c.describe("DelegationToken");
    c.static_method<&mint>("mint", "(vc, scope, ttl_secs, agent)",
                           "Mint a new delegation token from a capability credential. `scope` must\n"
                           "be a subset of `vc`'s claims; `ttl_secs` is capped at the VC's expiry.");
    c.method<&attenuate>("attenuate", "(self, narrow, ttl_secs, agent)",
                         "Attenuate this token for a sub-agent. `narrow` must be a subset of the\n"
                         "current leaf block's scope; widening raises `ScopeWideningError`.");
    c.method<&verify>("verify", "(self, action)",
                      "Verify the chain's integrity and authenticity (every block signature,\n"
                      "expiry, hash linkage, monotonic scope narrowing) and that `action` is\n"
                      "permitted by the leaf block.\n"
                      "\n"
                      "NOTE: this proves the chain is authentic but not that its root authority\n"
                      "came from a trusted anchor. Use `verify_rooted` (or independently verify\n"
                      "the backing credential) to establish anchor-rooted authority.");
    c.method<&verify_rooted>("verify_rooted", "(self, action, vc, anchor)",
                             "Verify `action` against this token **and** bind its root to an\n"
                             "anchor-issued credential: verifies `vc` against `anchor`, confirms the\n"
                             "token was derived from `vc`, that the root was minted by the credential\n"
                             "subject, and that the root scope is within the credential's claims.\n"
                             "This is the complete check a relying party should use.");
    c.method<&verify_rooted_at>("verify_rooted_at", "(self, action, vc, anchor, epoch_seconds)",
                                "`verify_rooted`, evaluated **as of** `epoch_seconds` instead of the wall clock.\n"
                                "\n"
                                "One instant governs the credential's expiry, every hop's expiry and the Datalog\n"
                                "time check, so the answer cannot straddle two clocks. For audit re-verification\n"
                                "(\"was this authorized when it happened?\") and for conformance vectors that must\n"
                                "outlive the token lifetimes the autonomy ladder permits.\n"
                                "\n"
                                "**Not the enforcement path** - a relying party deciding in real time calls\n"
                                "`verify_rooted`. Revocation is not covered: a historical answer also needs the\n"
                                "status list as it stood then.");
    c.method<&gates>("gates", "(self)", "The execution-time gate designations carried by this token (R10).");
    c.method<&required_gates>("required_gates", "(self, action)",
                              "The gates designating `action.tool` - the human-authorization requirements\n"
                              "to satisfy before executing it (R10).");
    c.method<&verify_rooted_gated>("verify_rooted_gated",
                                   "(self, action, vc, anchor, evidence, recognized_kinds, now_unix)",
                                   "The complete relying-party check **including R10**: everything\n"
                                   "`verify_rooted` checks, plus, for every gate designating the requested\n"
                                   "tool, that carried, anchor-verified, principal-bound `evidence` satisfies\n"
                                   "it. `recognized_kinds` are the gate kinds this party can satisfy (an\n"
                                   "unrecognized kind -> denied). Returns the `approval_id`s relied upon - record\n"
                                   "them in a `ConsumedApprovals` and refuse a second reliance (one-time).");
    c.method<&verify_rooted_gated_with_directory>(
        "verify_rooted_gated_with_directory",
        "(self, action, vc, anchor, evidence, directory, recognized_kinds, now_unix)",
        "Like `verify_rooted_gated`, but also accepts the hybrid `approval-key` gate\n"
        "kind, whose evidence is verified against an org-anchor-signed `directory`\n"
        "(per-approver keys, single trust root). Pass `directory=None` for anchor-only.");
    c.method<&prove_possession>("prove_possession", "(self, challenge, leaf_agent)",
                                "Produce a proof of possession for `challenge`, signed by the token's\n"
                                "leaf agent. Only the leaf agent can do this.");
    c.method<&verify_presentation>("verify_presentation",
                                   "(self, action, vc, anchor, proof, expected_challenge, max_age_secs)",
                                   "The complete presentation check: anchor-rooted verification plus proof\n"
                                   "of possession of the leaf key for `expected_challenge`.");
    c.method<&to_cbor>("to_cbor", "(self)", "Serialize to CBOR bytes for compact wire transport.");
    c.static_method<&from_cbor>("from_cbor", "(bytes)", "Deserialise a token from CBOR bytes.");
    // vc_id and issuer_did are properties with empty docstrings, read on each access from the core
    // token's fields.
    c.property<&vc_id>("vc_id", "");
    c.property<&issuer_did>("issuer_did", "");
    c.property<&principal_did>("principal_did",
                               "The human principal DID this token is bound to (on-behalf-of), or None.");
    // root_resources, depth and chain are methods, not properties, so Python calls them with
    // parentheses, unlike vc_id or principal_did.
    c.method<&root_resources>("root_resources", "(self)", "The root resource allow-list this token was minted with.");
    c.method<&depth>("depth", "(self)", "Current delegation depth (0 = not delegated).");
    c.method<&chain>("chain", "(self)",
                     "Extract the full delegation chain as audit entries.\n"
                     "\n"
                     "Reading a token holds each entry to the block that signs it: tools,\n"
                     "resources, expiry (to the whole second) and depth, and the first entry's\n"
                     "budget. An entry's `issued_at`, the fraction of a second of its expiry,\n"
                     "and the budget of every entry after the first, no block signs: anyone who\n"
                     "carries the token can change them, and no verdict rests on them.");
    c.repr<&repr>();
}

// The module argument is not used; the class object comes from kit::class_object and is built by
// the specialization above.
py::object make_delegation_token_class(py::module_&) { return kit::class_object<DelegationToken>(); }

}  // namespace orvane::python
