#include "python/delegation/pop.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/unicode_text.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/delegation/token.hpp"
#include "python/errors.hpp"

namespace orvane::python {
namespace {

using core::PopChallenge;
using core::ProofOfPossession;

constexpr const char* kToCborDoc = "Serialize to CBOR for wire transport.";

PopChallenge construct_challenge(py::handle audience) {
    return unwrap(PopChallenge::create(to_text_or_none(audience, "audience")));
}

py::bytes challenge_nonce(const PopChallenge& challenge) { return from_bytes(challenge.nonce); }

py::object challenge_audience(const PopChallenge& challenge) {
    if (!challenge.audience) return py::none();
    return from_text(*challenge.audience);
}

py::object challenge_issued_at(const PopChallenge& challenge) { return from_instant(challenge.issued_at); }

py::object with_request_binding(const PopChallenge& challenge, py::handle binding) {
    return kit::wrap(challenge.with_request_binding(to_text(binding, "binding")));
}

py::bytes challenge_to_cbor(const PopChallenge& challenge) { return from_bytes(challenge.to_cbor()); }

// Only `bytes`: a mutable buffer could change under the reader.
py::object challenge_from_cbor(py::handle bytes) {
    return kit::wrap(unwrap(PopChallenge::from_cbor(bytes_view(bytes, "bytes"))));
}

// The audience is escaped: a challenge read from the wire may hold quotes or
// control characters, which must not forge the repr's shape.
py::str challenge_repr(const PopChallenge& challenge) {
    const std::string audience =
        challenge.audience ? "Some(" + base::quoted_literal(*challenge.audience) + ")" : std::string("None");
    return from_text("PopChallenge(audience=" + audience + ")");
}

py::str proof_leaf_did(const ProofOfPossession& proof) { return from_text(proof.leaf_did); }

// Arguments are converted in signature order and the first failure raises
// before anything is checked; the token and challenge are read in place.
void proof_verify(const ProofOfPossession& proof, py::handle token, py::handle challenge, py::handle max_age_secs) {
    const core::DelegationToken& presented = kit::argument<core::DelegationToken>(token, "token");
    const PopChallenge& issued = kit::argument<PopChallenge>(challenge, "challenge");
    const std::int64_t max_age = to_i64(max_age_secs, "max_age_secs");
    unwrap(proof.verify(presented, issued, max_age));
}

py::bytes proof_to_cbor(const ProofOfPossession& proof) { return from_bytes(proof.to_cbor()); }

py::object proof_from_cbor(py::handle bytes) {
    return kit::wrap(unwrap(ProofOfPossession::from_cbor(bytes_view(bytes, "bytes"))));
}

// The DID as a quoted literal: a proof read from a presentation or an A2A
// header may name any text, which must not forge what the repr shows.
py::str proof_repr(const ProofOfPossession& proof) {
    return from_text("ProofOfPossession(leaf_did=" + base::quoted_literal(proof.leaf_did, '\'') + ")");
}

}  // namespace

template <>
void kit::define<PopChallenge>(kit::ClassBuilder<PopChallenge>& c) {
    c.describe("PopChallenge");
    c.property<&challenge_nonce>("nonce", "");
    c.property<&challenge_audience>("audience", "");
    c.property<&challenge_issued_at>("issued_at", "");
    c.method<&with_request_binding>("with_request_binding", "(self, binding)",
                                    "Return a copy of this challenge bound to a specific request (pass\n"
                                    "`Action.request_binding`). The holder signs the bound challenge, so the\n"
                                    "resulting presentation is valid only for that exact action.");
    c.method<&challenge_to_cbor>("to_cbor", "(self)", kToCborDoc);
    c.static_method<&challenge_from_cbor>("from_cbor", "(bytes)", "Deserialise a challenge from CBOR bytes.");
    c.constructor<&construct_challenge>("(audience=None)");
    c.repr<&challenge_repr>();
}

template <>
void kit::define<ProofOfPossession>(kit::ClassBuilder<ProofOfPossession>& c) {
    c.describe("ProofOfPossession");
    c.property<&proof_leaf_did>("leaf_did", "");
    c.method<&proof_verify>("verify", "(self, token, challenge, max_age_secs)",
                            "Verify this proof against `token` and the `challenge` the verifier\n"
                            "issued, within `max_age_secs`. Raises on failure.");
    c.method<&proof_to_cbor>("to_cbor", "(self)", kToCborDoc);
    c.static_method<&proof_from_cbor>("from_cbor", "(bytes)", "Deserialise a proof from CBOR bytes.");
    c.repr<&proof_repr>();
}

py::object make_pop_challenge_class(py::module_&) { return kit::class_object<PopChallenge>(); }

py::object make_proof_of_possession_class(py::module_&) { return kit::class_object<ProofOfPossession>(); }

}  // namespace orvane::python
